// The per-user preferences file (.nimb/tui.json under HOME): read as one JSON object whose members
// are kept as raw text, the client's three members changed, everything else written back as found,
// and the file replaced atomically through a fresh temporary file in its directory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/json_reader.hpp"
#include "overlays/theme.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui {

// Member name to the member's value as it stood in the text, without the white space around it.
using PreferenceMap = std::map<std::string, std::string>;

enum class PreferencesErrorKind : std::uint8_t {
  // An open, status, read, create, write, flush or rename failed; `text` is the system's message.
  System,
  NotRegularFile,
  ReadLimit,
  NotUtf8,
  // The text is not one JSON object; `text` is the reader's message.
  Json,
  WriteLimit,
  MissingDirectory,
  Staging,
};

struct PreferencesError {
  PreferencesErrorKind kind = PreferencesErrorKind::System;
  std::string text;
  // The errno of a System failure, else 0.
  int error_number = 0;
  // The file itself did not read, so a save wrote nothing.
  bool unreadable = false;
};

// The value of `text` when it is exactly one JSON string with only JSON white space around it.
std::expected<std::string, protocol::JsonReadError> parse_json_string(std::string_view text);

namespace theme_preferences {

inline constexpr std::size_t kMaxFileBytes = 65536;
// Temporary names a save tries before giving up.
inline constexpr int kStagingAttempts = 16;

inline constexpr std::string_view kNotRegularFile = "theme preferences are not a regular file";
inline constexpr std::string_view kReadLimit = "theme preferences exceed the read limit";
inline constexpr std::string_view kNotUtf8 = "theme preferences are not UTF-8";
inline constexpr std::string_view kWriteLimit = "theme preferences exceed the write limit";
inline constexpr std::string_view kMissingDirectory = "missing preference directory";
inline constexpr std::string_view kStagingFailed = "could not stage theme preferences";
// After the failure in the start-up's notice.
inline constexpr std::string_view kDefaultsInUse = " (defaults in use; changes are not saved)";

inline constexpr std::string_view kThemeMember = "theme";
inline constexpr std::string_view kLastDarkMember = "last_dark_theme";
inline constexpr std::string_view kStartupLogoMember = "startup_logo";

// The file calls a save makes, replaceable so that tests can fail each one.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
const FileCalls& system_file_calls() noexcept;

// The file under `home`: none unless `home` is an absolute path.
std::optional<std::filesystem::path> preferences_path_under(const char* home);
// The file under the environment's HOME.
std::optional<std::filesystem::path> preferences_path();

// Reads a whole text as one JSON object into raw member values; a member named twice keeps its
// later value. Nesting deeper than the JSON reader allows is an error, not deeper recursion.
std::expected<PreferenceMap, PreferencesError> parse_json(std::string_view text);

// An absent file reads as an empty map; anything but a regular file of at most 65536 bytes of
// UTF-8 holding one JSON object is an error, marked unreadable. Never blocks on a FIFO or device.
std::expected<PreferenceMap, PreferencesError> read_preferences(const std::filesystem::path& path);

// The stored theme and last dark theme, each falling back on its own; never fails.
ThemeSelection load_theme_selection(const std::filesystem::path& path);
// The stored logo choice, `Random` when there is none that reads.
StartupLogo load_startup_logo(const std::filesystem::path& path);

// Each reads the file again, sets its members and writes it; a file that does not read is left as
// it is and its error returned.
std::expected<void, PreferencesError> save_theme(const std::filesystem::path& path,
                                                 std::string_view current_name,
                                                 std::string_view last_dark_name);
std::expected<void, PreferencesError> save_startup_logo(const std::filesystem::path& path,
                                                        StartupLogo logo);

// `path` as a user would type it: under the home directory `home`, with "~" in its place.
std::string shown_path(const std::filesystem::path& path, const char* home);
// What a failure tells the user, the file first, as a narrow status line shows only the start:
// "<file>: <reason>", the file under HOME written with "~".
std::string failure_text(const std::filesystem::path& path, const PreferencesError& error);
// The start-up's notice of a file that does not read: the failure, and that the defaults apply.
std::string unreadable_notice(const std::filesystem::path& path, const PreferencesError& error);

// The map as the file's text: one member per line in name order, two spaces in, a final line feed.
std::string serialize(const PreferenceMap& map);

// Replaces the file with the map's text: the old file or the whole new one, never a mix, and no
// temporary file left behind.
std::expected<void, PreferencesError> write_preferences(
    const std::filesystem::path& path, const PreferenceMap& map,
    const FileCalls& calls = system_file_calls());

}  // namespace theme_preferences
}  // namespace nimb::tui
