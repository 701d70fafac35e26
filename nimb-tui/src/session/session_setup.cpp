// The session's settings from the environment and the preferences file, and the count of what a
// fatal error abandons.
#include "session/session_setup.hpp"

#include <cstdlib>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "overlays/theme_preferences.hpp"
#include "runtime/diagnostic_text.hpp"
#include "runtime/framing.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui::lib {

// An absent variable counts as on; a present one is trimmed first, so " ON " is on, while "yes",
// "0" and an empty or all-space value are off.
bool env_flag_enabled(std::optional<std::string_view> text) {
  if (!text) return true;
  const std::string_view value = trim_white_space(*text);
  return equal_ignoring_ascii_case(value, "true") || equal_ignoring_ascii_case(value, "on") ||
         value == "1";
}

// Starts from the default themes and overwrites them only when a preferences path exists; a read
// failure adds a notice but the theme and startup logo are still taken from the loaders.
SessionSettings read_session_settings(std::chrono::system_clock::time_point started) {
  SessionSettings settings;
  settings.preferences_path = theme_preferences::preferences_path();
  settings.theme = theme::default_themes();
  if (settings.preferences_path) {
    settings.theme = theme_preferences::load_theme_selection(*settings.preferences_path);
    settings.startup_logo = theme_preferences::load_startup_logo(*settings.preferences_path);
    if (auto read = theme_preferences::read_preferences(*settings.preferences_path); !read) {
      settings.preferences_notice =
          theme_preferences::unreadable_notice(*settings.preferences_path, read.error());
    }
  }
  // The run's logo comes from `started` every time, but it is shown only when the preference is
  // Random; any other choice is used as it stands.
  settings.run_logo = startup_logo::logo_at(started);
  settings.effective_logo =
      settings.startup_logo == StartupLogo::Random ? settings.run_logo : settings.startup_logo;
  // Only presence counts, so NO_COLOR set to an empty value still turns colour off.
  settings.monochrome = std::getenv(kNoColorVariable) != nullptr;
  std::optional<std::string_view> mouse;
  if (const char* value = std::getenv(kMouseVariable)) {
    const std::string_view text(value);
    // A value that is not valid UTF-8 is treated as unset, which leaves the mouse on.
    if (nimb::term::to_valid_utf8(text) == text) mouse = text;
  }
  settings.mouse_enabled = env_flag_enabled(mouse);
  return settings;
}

AbandonedEvents abandon_events(ChannelReceiver<InboundEvent>& events,
                               std::optional<InboundEvent>& held) {
  AbandonedEvents abandoned;
  const auto count = [&abandoned](const InboundEvent& event) {
    ++abandoned.count;
    abandoned.wire_bytes = framing::saturating_add(abandoned.wire_bytes, event.permit.count());
  };
  // The channel is closed before the drain; the loop below then stops at the first failed
  // try_recv.
  events.close();
  if (held) {
    // The held event is counted first and cleared, so it is never counted twice or handed on.
    count(*held);
    held.reset();
  }
  for (;;) {
    auto event = events.try_recv();
    if (!event) break;
    count(*event);
  }
  return abandoned;
}

// With 3 events and 120 bytes this gives the fatal line followed by "; abandoned queued events=3,
// wire_bytes=120".
std::string abandoned_events_notice(const FrontendError& error, AbandonedEvents abandoned) {
  std::string notice = format_fatal_error(error);
  notice += "; abandoned queued events=";
  notice += std::to_string(abandoned.count);
  notice += ", wire_bytes=";
  notice += std::to_string(abandoned.wire_bytes);
  return notice;
}

}  // namespace nimb::tui::lib
