// Reading, changing and atomically replacing the preferences file.
#include "overlays/theme_preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/unique_fd.hpp"

namespace nimb::tui {
namespace {

using theme_preferences::FileCalls;

// Only these four bytes count as JSON whitespace; other Unicode spaces are not skipped.
bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns `text.size()` when only whitespace remains.
std::size_t skip_space(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
  return pos;
}

// Line and 1-based byte column of the byte at `pos`, or of the last byte when the text ended there.
protocol::JsonReadError json_error(std::string_view text, std::string_view message,
                                   std::size_t pos) {
  // `consumed` counts the bytes through `pos`, capped at the text's length. For "{\n  x" with
  // `pos` 4 it is 5, the newline at index 1 sets `line_start` to 2, and the column is 5 - 2 = 3,
  // the 1-based column of 'x'.
  const std::size_t consumed = std::min(pos + 1, text.size());
  protocol::JsonReadError error;
  error.message = std::string(message);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = consumed - line_start;
  return error;
}

PreferencesError json_failure(const protocol::JsonReadError& error) {
  return PreferencesError{PreferencesErrorKind::Json, error.text(), 0};
}

PreferencesError fixed_failure(PreferencesErrorKind kind, std::string_view text) {
  return PreferencesError{kind, std::string(text), 0};
}

// Keeps the errno value next to the system's message for it.
PreferencesError system_failure(int error_number) {
  return PreferencesError{PreferencesErrorKind::System,
                          std::system_category().message(error_number), error_number};
}

// The scanner behind `parse_json`: it checks the whole text with a stack of its own (so nesting
// costs heap, bounded by the reader's limit, never call depth), hands scalars to the strict reader,
// and records where each member of the outer object begins and ends.
class PreferenceScanner {
 public:
  explicit PreferenceScanner(std::string_view text) : text_(text) {}

  // Runs as a state machine: the first `value()` opens the outer object, then the loop alternates
  // between values and separators until every container has closed. Finally `check_json_end`
  // rejects anything but whitespace after the closing brace.
  std::expected<PreferenceMap, protocol::JsonReadError> scan() {
    pos_ = skip_space(text_, 0);
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // A top-level array or scalar is rejected here, before any of it is read.
    if (text_[pos_] != '{') return fail("invalid type: expected a JSON object");
    if (auto step = value(); !step) return std::unexpected(step.error());
    // `expect_value_` chooses the next step: reading a value, or reading the comma or bracket that
    // must follow one.
    while (!open_.empty()) {
      auto step = expect_value_ ? value() : after_value();
      if (!step) return std::unexpected(step.error());
    }
    if (auto end = protocol::check_json_end(text_, pos_); !end) {
      return std::unexpected(end.error());
    }
    return std::move(map_);
  }

 private:
  using Step = std::expected<void, protocol::JsonReadError>;

  std::unexpected<protocol::JsonReadError> fail(std::string_view message) const {
    return std::unexpected(json_error(text_, message, pos_));
  }

  std::string_view eof_in_container() const {
    // Requires at least one open container.
    return open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
  }

  // Ends the value that began at `value_start_` when it is a member of the outer object.
  void end_value() {
    // A depth of 1 means the value that just ended is a direct member of the outer object. Called
    // from `close()` after the pop, a nested container closing back to depth 1 is recorded whole,
    // while the outer object closing to depth 0 records nothing. A repeated name keeps its last
    // value.
    if (open_.size() == 1) {
      map_[name_] = std::string(text_.substr(value_start_, pos_ - value_start_));
    }
  }

  // A member name and its colon; the value comes next.
  Step member_name() {
    // The quote is checked first so the strict reader is only asked to read a string.
    if (text_[pos_] != '"') return fail("key must be a string");
    auto key = protocol::read_strict_json_value(text_, pos_);
    if (!key) return std::unexpected(key.error());
    // Only outer-object names are kept; nested keys are checked and then dropped.
    if (open_.size() == 1) name_ = key->get<std::string>();
    pos_ = skip_space(text_, pos_);
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != ':') return fail("expected `:`");
    pos_ = skip_space(text_, pos_ + 1);
    expect_value_ = true;
    return {};
  }

  // One value: a scalar is read whole, a container opened (and closed at once when empty).
  Step value() {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // Only set at depth 1, so values nested inside a member do not move the member's start.
    if (open_.size() == 1) value_start_ = pos_;
    const char c = text_[pos_];
    expect_value_ = false;
    if (c != '{' && c != '[') {
      auto scalar = protocol::read_strict_json_value(text_, pos_);
      if (!scalar) return std::unexpected(scalar.error());
      end_value();
      return {};
    }
    // Checked before the push, so the stack never grows past `kMaxJsonNesting`.
    if (open_.size() >= static_cast<std::size_t>(protocol::kMaxJsonNesting)) {
      return fail("recursion limit exceeded");
    }
    open_.push_back(c);
    pos_ = skip_space(text_, pos_ + 1);
    if (pos_ >= text_.size()) return fail(eof_in_container());
    // An empty container closes at once. For "{}" at the top, '{' is pushed, '}' is found, and
    // `close()` pops back to an empty stack, which ends the scan loop.
    if (text_[pos_] == (c == '{' ? '}' : ']')) return close();
    if (c == '{') return member_name();
    expect_value_ = true;
    return {};
  }

  Step close() {
    // Steps past the bracket first, so the slice that `end_value()` stores includes the closing
    // bracket.
    ++pos_;
    open_.pop_back();
    end_value();
    return {};
  }

  // What follows a complete value inside the innermost open container.
  Step after_value() {
    const char bracket = open_.back();
    const char closing = bracket == '{' ? '}' : ']';
    pos_ = skip_space(text_, pos_);
    if (pos_ >= text_.size()) return fail(eof_in_container());
    if (text_[pos_] == closing) return close();
    if (text_[pos_] != ',') {
      return fail(bracket == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    pos_ = skip_space(text_, pos_ + 1);
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // Rejects forms such as "[1,]" and "{\"a\":1,}".
    if (text_[pos_] == closing) return fail("trailing comma");
    if (bracket == '{') return member_name();
    expect_value_ = true;
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> open_;
  std::string name_;
  std::size_t value_start_ = 0;
  bool expect_value_ = false;
  PreferenceMap map_;
};

// Stops at the first invalid sequence; empty text counts as valid.
bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

// The member's value as a JSON string, when it is one.
std::optional<std::string> string_member(const PreferenceMap& map, std::string_view name) {
  // A missing member and a member whose value is not a JSON string both give nullopt, so callers
  // fall back to their defaults either way.
  const auto found = map.find(std::string(name));
  if (found == map.end()) return std::nullopt;
  auto value = parse_json_string(found->second);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Produces the quoted, escaped form that is stored as a member's raw value.
std::string json_string(std::string_view text) {
  std::string out;
  protocol::append_json_string(out, text);
  return out;
}

// Wraps `::open` so it fits the fixed three-argument signature that `FileCalls` holds.
int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The real system calls; `write_preferences` can be given another `FileCalls` instead.
constexpr FileCalls kSystemFileCalls{system_open, ::write, ::fsync, ::rename};

// The atomic `fetch_add` gives each staging name in the process its own number, even when threads
// write at the same time.
std::atomic<std::uint64_t> staging_counter{0};

std::expected<void, PreferencesError> write_all(const FileCalls& calls, int fd,
                                                std::string_view bytes) {
  while (!bytes.empty()) {
    // A partial write advances by the count it wrote, and EINTR retries the same call.
    const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

// Whitespace may surround the string. A non-string value is rejected before it is read, and
// anything after the string makes the whole text fail.
std::expected<std::string, protocol::JsonReadError> parse_json_string(std::string_view text) {
  std::size_t pos = skip_space(text, 0);
  if (pos >= text.size())
    return std::unexpected(json_error(text, "EOF while parsing a value", pos));
  if (text[pos] != '"')
    return std::unexpected(json_error(text, "invalid type: expected a string", pos));
  auto value = protocol::read_strict_json_value(text, pos);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto end = protocol::check_json_end(text, pos); !end) return std::unexpected(end.error());
  return value->get<std::string>();
}

namespace theme_preferences {

const FileCalls& system_file_calls() noexcept { return kSystemFileCalls; }

std::optional<std::filesystem::path> preferences_path_under(const char* home) {
  // A missing or relative HOME gives no path at all.
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".nimb" / "tui.json";
}

std::optional<std::filesystem::path> preferences_path() {
  return preferences_path_under(std::getenv("HOME"));
}

std::expected<PreferenceMap, PreferencesError> parse_json(std::string_view text) {
  // Every scanner error becomes a `Json`-kind failure with errno 0.
  auto map = PreferenceScanner(text).scan();
  if (!map) return std::unexpected(json_failure(map.error()));
  return std::move(*map);
}

namespace {

std::expected<PreferenceMap, PreferencesError> read_preference_file(
    const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before the regular-file check below rejects
  // it.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // A missing file reads as an empty map, so defaults apply and a later save creates the file.
    if (errno == ENOENT) return PreferenceMap{};
    return std::unexpected(system_failure(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(system_failure(errno));
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(fixed_failure(PreferencesErrorKind::NotRegularFile, kNotRegularFile));
  }
  // One byte past the limit tells a file at the limit from a longer one.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + length, text.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure(errno));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  // Only a file longer than the limit can fill the extra byte.
  if (length > kMaxFileBytes) {
    return std::unexpected(fixed_failure(PreferencesErrorKind::ReadLimit, kReadLimit));
  }
  text.resize(length);
  if (!is_valid_utf8(text)) {
    return std::unexpected(fixed_failure(PreferencesErrorKind::NotUtf8, kNotUtf8));
  }
  return parse_json(text);
}

}  // namespace

std::expected<PreferenceMap, PreferencesError> read_preferences(const std::filesystem::path& path) {
  auto map = read_preference_file(path);
  // Every failure from reading carries `unreadable`, including JSON, size and UTF-8 failures.
  if (!map) map.error().unreadable = true;
  return map;
}

ThemeSelection load_theme_selection(const std::filesystem::path& path) {
  const auto map = read_preferences(path);
  if (!map) return theme::default_themes();
  const ThemeSelection defaults = theme::default_themes();
  ThemeSelection selection = defaults;
  if (const auto name = string_member(*map, kThemeMember)) {
    // An unknown stored name leaves the default as the current theme.
    if (const Theme* theme = theme::theme_named(*name)) selection.current = theme;
  }
  // For example, with a light stored theme and no last-dark member, `last_dark` becomes the
  // catalog default.
  selection.last_dark = selection.current->dark ? selection.current : defaults.current;
  if (const auto name = string_member(*map, kLastDarkMember)) {
    const Theme* theme = theme::theme_named(*name);
    // A last-dark name that names a light theme is ignored.
    if (theme != nullptr && theme->dark) selection.last_dark = theme;
  }
  return selection;
}

StartupLogo load_startup_logo(const std::filesystem::path& path) {
  const auto map = read_preferences(path);
  // An unreadable file, a missing member or an unknown name all give `Random`.
  if (!map) return StartupLogo::Random;
  const auto name = string_member(*map, kStartupLogoMember);
  if (!name) return StartupLogo::Random;
  return startup_logo::from_name(*name).value_or(StartupLogo::Random);
}

std::expected<void, PreferencesError> save_theme(const std::filesystem::path& path,
                                                 std::string_view current_name,
                                                 std::string_view last_dark_name) {
  // Reads first so other members survive the rewrite; a read failure returns without writing
  // anything.
  auto map = read_preferences(path);
  if (!map) return std::unexpected(std::move(map.error()));
  (*map)[std::string(kThemeMember)] = json_string(current_name);
  (*map)[std::string(kLastDarkMember)] = json_string(last_dark_name);
  return write_preferences(path, *map);
}

std::expected<void, PreferencesError> save_startup_logo(const std::filesystem::path& path,
                                                        StartupLogo logo) {
  auto map = read_preferences(path);
  if (!map) return std::unexpected(std::move(map.error()));
  (*map)[std::string(kStartupLogoMember)] = json_string(startup_logo::stored_name(logo));
  return write_preferences(path, *map);
}

// Trailing slashes are stripped from HOME first. For example, HOME "/home/u/" and
// "/home/u/.nimb/tui.json" give "~/.nimb/tui.json".
std::string shown_path(const std::filesystem::path& path, const char* home) {
  std::string text = path.string();
  std::string_view base = home == nullptr ? std::string_view() : std::string_view(home);
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  // The root as home would make every path "~" something: it says nothing shorter.
  if (base.size() < 2 || base.front() != '/') return text;
  // Requires a '/' right after the base, so HOME "/home/u" leaves "/home/user/x" unchanged.
  if (text.size() > base.size() && text.starts_with(base) && text[base.size()] == '/') {
    text.replace(0, base.size(), "~");
  }
  return text;
}

std::string failure_text(const std::filesystem::path& path, const PreferencesError& error) {
  std::string text = shown_path(path, std::getenv("HOME"));
  text += ": ";
  text += error.text;
  return text;
}

std::string unreadable_notice(const std::filesystem::path& path, const PreferencesError& error) {
  return failure_text(path, error) + std::string(kDefaultsInUse);
}

// Writes one member per line, indented two spaces, in map iteration order, with raw values copied
// verbatim; an empty map gives "{}\n".
std::string serialize(const PreferenceMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, raw] : map) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    protocol::append_json_string(out, name);
    out += ": ";
    out += raw;
  }
  if (!map.empty()) out += '\n';
  out += "}\n";
  return out;
}

std::expected<void, PreferencesError> write_preferences(const std::filesystem::path& path,
                                                        const PreferenceMap& map,
                                                        const FileCalls& calls) {
  const std::string text = serialize(map);
  // The read path uses the same limit, so a file this writes can still be read back.
  if (text.size() > kMaxFileBytes) {
    return std::unexpected(fixed_failure(PreferencesErrorKind::WriteLimit, kWriteLimit));
  }
  const std::filesystem::path directory = path.parent_path();
  // A bare file name has no parent directory to stage in.
  if (directory.empty()) {
    return std::unexpected(
        fixed_failure(PreferencesErrorKind::MissingDirectory, kMissingDirectory));
  }
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  // An existing directory is not an error for `create_directories`.
  if (created) return std::unexpected(system_failure(created.value()));

  // The pid plus the counter makes each staging name unique across processes and calls. O_EXCL
  // retries only on EEXIST, at most `kStagingAttempts` times.
  const std::string prefix = ".tui.json." + std::to_string(::getpid()) + ".";
  std::filesystem::path staged;
  UniqueFd fd;
  for (int attempt = 0; attempt < kStagingAttempts && !fd; ++attempt) {
    staged = directory / (prefix + std::to_string(staging_counter.fetch_add(1)) + ".tmp");
    fd.reset(calls.open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Any error other than a name clash stops at once.
    if (!fd && errno != EEXIST) return std::unexpected(system_failure(errno));
  }
  if (!fd) return std::unexpected(fixed_failure(PreferencesErrorKind::Staging, kStagingFailed));

  auto result = write_all(calls, fd.get(), text);
  // The data is flushed before the rename, so the new name never points at unflushed content;
  // `rename` then replaces the old file in one step.
  if (result && calls.fsync(fd.get()) != 0) result = std::unexpected(system_failure(errno));
  if (result && calls.rename(staged.c_str(), path.c_str()) != 0) {
    result = std::unexpected(system_failure(errno));
  }
  // After a rename the name is gone already; after a failure it must not stay behind.
  ::unlink(staged.c_str());
  // The result carries the first failure among write, fsync and rename.
  return result;
}

}  // namespace theme_preferences
}  // namespace nimb::tui
