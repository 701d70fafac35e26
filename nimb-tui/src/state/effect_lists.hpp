// The short effect lists most reducer handlers answer with: a redraw, a status text and a redraw,
// a send and a redraw.
#pragma once

#include <string>
#include <utility>

#include "nimb/protocol/generated/commands.hpp"
#include "state/effect.hpp"

namespace nimb::tui::reducer {

inline Effects redraw() {
  Effects effects;
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

inline Effects status_and_redraw(std::string text) {
  Effects effects;
  effects.emplace_back(Effect::SetStatus{std::move(text)});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

inline Effects send_and_redraw(protocol::NimbTypedClientRpcCommands command) {
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(command)});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// Moves every effect of `more` to the end of `effects`.
inline void append_effects(Effects& effects, Effects&& more) {
  for (Effect& effect : more) effects.push_back(std::move(effect));
}

}  // namespace nimb::tui::reducer
