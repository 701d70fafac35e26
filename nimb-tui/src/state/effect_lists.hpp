// The short effect lists most reducer handlers answer with: a redraw, a status text and a redraw,
// a send and a redraw.
#pragma once

#include <string>
#include <utility>

#include "nimb/protocol/generated/commands.hpp"
#include "state/effect.hpp"

namespace nimb::tui::reducer {

// The effects in the order given. The list is allocated at its final size up front, so no path
// that grows it is compiled in.
template <class... Kinds>
Effects effects_of(Kinds&&... kinds) {
  Effects effects;
  effects.reserve(sizeof...(Kinds));
  (effects.emplace_back(std::forward<Kinds>(kinds)), ...);
  return effects;
}

inline Effects redraw() { return effects_of(Effect::Redraw{}); }

inline Effects status_and_redraw(std::string text) {
  return effects_of(Effect::SetStatus{std::move(text)}, Effect::Redraw{});
}

inline Effects send_and_redraw(protocol::NimbTypedClientRpcCommands command) {
  return effects_of(Effect::Send{std::move(command)}, Effect::Redraw{});
}

// The project-file snapshot changed: the file picker syncs with it.
inline Effects file_snapshot_changed() {
  return effects_of(Effect::SyncFileSnapshot{}, Effect::Redraw{});
}

// Moves every effect of `more` to the end of `effects`.
inline void append_effects(Effects& effects, Effects&& more) {
  for (Effect& effect : more) effects.push_back(std::move(effect));
}

}  // namespace nimb::tui::reducer
