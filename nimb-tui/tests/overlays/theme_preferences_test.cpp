// The preferences file: its scanner, loading with per-member fallbacks, and saves that either
// replace the whole file or leave it exactly as it was.
#include "overlays/theme_preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nimb::tui::theme_preferences {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. Binary mode keeps the comparisons exact, with no newline
// translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates any missing parent directories and truncates, so each call leaves exactly text in the
// file.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh HOME per test, with the file's path under it.
class PreferencesFile : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern then names the created directory.
  // HOME is pointed at it before preferences_path() is resolved, so the file path falls inside the
  // temporary directory.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nimb-prefs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    const auto found = preferences_path();
    ASSERT_TRUE(found);
    path_ = *found;
  }
  // Removes the whole temporary home, including any .nimb directory that saves created.
  void TearDown() override { fs::remove_all(home_); }

  // Every name in the file's directory.
  std::set<std::string> directory_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path home_;
  fs::path path_;
};

const Theme* named(std::string_view name) { return theme::theme_named(name); }

// Null, empty and relative homes (including "~/me") give no path. Trailing slashes are dropped,
// and a home of "/" gives "/.nimb/tui.json". The same rule holds when the home comes from HOME.
TEST(PreferencesPath, NeedsAnAbsoluteHome) {
  EXPECT_EQ(preferences_path_under(nullptr), std::nullopt);
  EXPECT_EQ(preferences_path_under(""), std::nullopt);
  EXPECT_EQ(preferences_path_under("home/me"), std::nullopt);
  EXPECT_EQ(preferences_path_under("~/me"), std::nullopt);
  EXPECT_EQ(preferences_path_under("/home/me"), fs::path("/home/me/.nimb/tui.json"));
  EXPECT_EQ(preferences_path_under("/home/me/"), fs::path("/home/me/.nimb/tui.json"));
  EXPECT_EQ(preferences_path_under("/"), fs::path("/.nimb/tui.json"));
  ::unsetenv("HOME");
  EXPECT_EQ(preferences_path(), std::nullopt);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(preferences_path(), std::nullopt);
}

TEST_F(PreferencesFile, LoadingFallsBackMemberByMember) {
  const struct {
    std::string_view file;
    const char* current;
    const char* last_dark;
    StartupLogo logo;
  } cases[] = {
      {R"({"theme":"nimb-storm"})", "nimb-storm", "nimb-storm", StartupLogo::Random},
      {R"({"theme":"nimb-dawn"})", "nimb-dawn", "nimb", StartupLogo::Random},
      {R"({"theme":"nimb-dawn","last_dark_theme":"nimb-light"})", "nimb-dawn", "nimb",
       StartupLogo::Random},
      {R"({"theme":"nimb-light","last_dark_theme":"nimb-wave"})", "nimb-light", "nimb-wave",
       StartupLogo::Random},
      {R"({"theme":"nimb-grove","last_dark_theme":"nimb-ember"})", "nimb-grove", "nimb-ember",
       StartupLogo::Random},
      {R"({"theme":"Storm"})", "nimb", "nimb", StartupLogo::Random},
      {R"({"theme":"storm"})", "nimb", "nimb", StartupLogo::Random},
      {R"({"theme":7,"last_dark_theme":["nimb-wave"]})", "nimb", "nimb", StartupLogo::Random},
      {"{}", "nimb", "nimb", StartupLogo::Random},
      {R"({"theme":"nimb-storm","theme":"nimb-grove"})", "nimb-grove", "nimb-grove",
       StartupLogo::Random},
      {R"({"theme":"nimb-st\u006frm"})", "nimb-storm", "nimb-storm", StartupLogo::Random},
      {R"({"startup_logo":" MAVO-Braille  "})", "nimb", "nimb", StartupLogo::MavoBraille},
      {R"({"startup_logo":"mavo braille"})", "nimb", "nimb", StartupLogo::Random},
      {R"({"startup_logo":2})", "nimb", "nimb", StartupLogo::Random},
      {R"({"startup_logo":"classic","theme":"nimb-wave"})", "nimb-wave", "nimb-wave",
       StartupLogo::Classic},
      {R"([{"theme":"nimb-storm"}])", "nimb", "nimb", StartupLogo::Random},
      {R"({"theme":"nimb-storm","startup_logo":"classic",})", "nimb", "nimb", StartupLogo::Random},
  };
  for (const auto& c : cases) {
    write_file(path_, c.file);
    const ThemeSelection selection = load_theme_selection(path_);
    EXPECT_EQ(selection.current, named(c.current)) << c.file;
    EXPECT_EQ(selection.last_dark, named(c.last_dark)) << c.file;
    EXPECT_EQ(load_startup_logo(path_), c.logo) << c.file;
  }
  // A missing file gives the same defaults as an empty object.
  fs::remove(path_);
  EXPECT_EQ(load_theme_selection(path_).current, named("nimb"));
  EXPECT_EQ(load_startup_logo(path_), StartupLogo::Random);
}

TEST_F(PreferencesFile, SaveKeepsOtherMembersAsWritten) {
  // Saving rewrites the members sorted by key and indented two spaces, with a final newline. Each
  // untouched member keeps its value's raw text, so zeta's inner newline and editor's layout
  // survive.
  write_file(path_,
             "{\n  \"zeta\" : [1, 2,\n 3] ,\"editor\":{\n    \"tabs\": 4,\n    \"wrap\": true\n"
             "  },\n  \"theme\": \"nimb\"\n}");
  ASSERT_TRUE(save_theme(path_, "nimb-light", "nimb-storm"));
  EXPECT_EQ(read_file(path_),
            "{\n"
            "  \"editor\": {\n    \"tabs\": 4,\n    \"wrap\": true\n  },\n"
            "  \"last_dark_theme\": \"nimb-storm\",\n"
            "  \"theme\": \"nimb-light\",\n"
            "  \"zeta\": [1, 2,\n 3]\n"
            "}\n");
}

TEST_F(PreferencesFile, SavesCreateTheDirectoryAndAPrivateFile) {
  // With umask 0 the modes seen below come from the code itself: 0600 for the file and full
  // permissions for the created .nimb directory.
  const mode_t old_mask = ::umask(0);
  const auto saved = save_startup_logo(path_, StartupLogo::MavoMarkBraille);
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(read_file(path_), "{\n  \"startup_logo\": \"mavo-mark-braille\"\n}\n");
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path_.parent_path()).permissions(), fs::perms::all);

  // The theme name's quote and backslash are escaped in the written JSON while é is written as is.
  // The earlier startup_logo member is kept.
  ASSERT_TRUE(save_theme(path_, "nimb-\"x\"\\é", "nimb"));
  EXPECT_EQ(read_file(path_),
            "{\n  \"last_dark_theme\": \"nimb\",\n  \"startup_logo\": \"mavo-mark-braille\",\n"
            "  \"theme\": \"nimb-\\\"x\\\"\\\\é\"\n}\n");
  EXPECT_EQ(load_startup_logo(path_), StartupLogo::MavoMarkBraille);
  EXPECT_EQ(directory_names(), std::set<std::string>{"tui.json"});
  // An empty map serializes to "{}" plus a newline.
  EXPECT_EQ(serialize({}), "{}\n");
}

TEST_F(PreferencesFile, OnlyRegularFilesAreRead) {
  fs::create_directories(path_.parent_path());
  // The FIFO has no writer, so the read refusing it with NotRegularFile, instead of hanging, shows
  // the open does not block.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO without a writer would block unless the open is non-blocking.
  auto read = read_preferences(path_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PreferencesErrorKind::NotRegularFile);
  EXPECT_EQ(read.error().text, "theme preferences are not a regular file");
  // The refused save also leaves the FIFO in place and does not replace it.
  EXPECT_FALSE(save_theme(path_, "nimb", "nimb"));
  EXPECT_TRUE(fs::is_fifo(path_));

  fs::remove(path_);
  // A directory at the path is refused the same way, and loading falls back to defaults.
  fs::create_directory(path_);
  read = read_preferences(path_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PreferencesErrorKind::NotRegularFile);
  EXPECT_EQ(load_theme_selection(path_).current, named("nimb"));
}

TEST_F(PreferencesFile, SaveReplacesASymbolicLinkAndKeepsItsTarget) {
  const fs::path target = home_ / "elsewhere.json";
  write_file(target, R"({"theme":"nimb-wave"})");
  fs::create_directories(path_.parent_path());
  // Loading follows the link to its target. The save then puts a regular file where the link was
  // and leaves the target's text unchanged.
  fs::create_symlink(target, path_);
  EXPECT_EQ(load_theme_selection(path_).current, named("nimb-wave"));
  ASSERT_TRUE(save_theme(path_, "nimb-dawn", "nimb-wave"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path_)));
  EXPECT_EQ(read_file(target), R"({"theme":"nimb-wave"})");
  EXPECT_EQ(load_theme_selection(path_).current, named("nimb-dawn"));
}

// An object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  const std::string frame = R"({"pad":""})";
  // The frame {"pad":""} is 10 bytes, and the x padding makes up the rest. For example, size 12
  // gives {"pad":"xx"}. Size must be at least 10.
  return R"({"pad":")" + std::string(size - frame.size(), 'x') + R"("})";
}

TEST_F(PreferencesFile, FilesThatDoNotReadAreNeverReplaced) {
  write_file(path_, object_of_size(kMaxFileBytes));
  const auto at_limit = read_preferences(path_);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  // The map keeps the raw value with its two quotes, so its length is kMaxFileBytes − 10 + 2.
  EXPECT_EQ(at_limit->at("pad").size(), kMaxFileBytes - 8);

  const struct {
    std::string text;
    PreferencesErrorKind kind;
    std::string_view message;
  } cases[] = {
      {object_of_size(kMaxFileBytes + 1), PreferencesErrorKind::ReadLimit,
       "theme preferences exceed the read limit"},
      {object_of_size(3 * kMaxFileBytes), PreferencesErrorKind::ReadLimit,
       "theme preferences exceed the read limit"},
      {"{\"theme\":\"nimb-\xff\"}", PreferencesErrorKind::NotUtf8,
       "theme preferences are not UTF-8"},
      {"{\"a\":\"\xed\xa0\x80\"}", PreferencesErrorKind::NotUtf8,
       "theme preferences are not UTF-8"},
      {"[1, 2]", PreferencesErrorKind::Json, "invalid type"},
      {R"({"a": 1,})", PreferencesErrorKind::Json, "trailing comma"},
      {std::string(kMaxFileBytes, '['), PreferencesErrorKind::Json, "invalid type"},
      {"{\"a\":" + std::string(kMaxFileBytes - 6, '[') + "}", PreferencesErrorKind::Json,
       "recursion limit exceeded"},
      {"", PreferencesErrorKind::Json, "EOF while parsing a value"},
      // Written back, this one would pass the write limit.
      {object_of_size(kMaxFileBytes - 20), PreferencesErrorKind::WriteLimit,
       "theme preferences exceed the write limit"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    const auto failed = save_theme(path_, "nimb-storm", "nimb-storm");
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error().kind, c.kind) << c.message;
    EXPECT_NE(failed.error().text.find(c.message), std::string::npos) << failed.error().text;
    EXPECT_EQ(failed.error().unreadable, c.kind != PreferencesErrorKind::WriteLimit) << c.message;
    // Whatever the failure, the file keeps its exact bytes, loads fall back to "nimb", and no
    // staging file remains.
    EXPECT_EQ(read_file(path_), c.text) << c.message;
    EXPECT_EQ(load_theme_selection(path_).current, named("nimb")) << c.message;
    EXPECT_EQ(directory_names(), std::set<std::string>{"tui.json"});
  }
}

TEST_F(PreferencesFile, FailuresNameTheFileAndTheReason) {
  // Cut short: what an interrupted editor leaves.
  write_file(path_, "{\"theme\": \"nimb-dawn\"");
  const auto unread = save_theme(path_, "nimb", "nimb");
  ASSERT_FALSE(unread);
  // The home prefix shows as "~". The position points at column 21, the closing quote of
  // "nimb-dawn" and the file's last byte, where the object is cut short.
  EXPECT_EQ(failure_text(path_, unread.error()),
            "~/.nimb/tui.json: EOF while parsing an object at line 1 column 21");

  write_file(path_, object_of_size(kMaxFileBytes - 20));
  const auto unwritten = save_theme(path_, "nimb", "nimb");
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(failure_text(path_, unwritten.error()),
            "~/.nimb/tui.json: theme preferences exceed the write limit");
}

TEST(PreferencesPath, IsShownUnderHomeWithATilde) {
  const struct {
    const char* path;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/home/u/.nimb/tui.json", "/home/u", "~/.nimb/tui.json"},
      {"/home/u/.nimb/tui.json", "/home/u//", "~/.nimb/tui.json"},
      // A name that only starts like the home directory is not under it.
      {"/home/user/.nimb/tui.json", "/home/u", "/home/user/.nimb/tui.json"},
      {"/home/u", "/home/u", "/home/u"},
      {"/.nimb/tui.json", "/", "/.nimb/tui.json"},
      {"/home/u/.nimb/tui.json", nullptr, "/home/u/.nimb/tui.json"},
      {"/home/u/.nimb/tui.json", "", "/home/u/.nimb/tui.json"},
      {"/home/u/.nimb/tui.json", "home/u", "/home/u/.nimb/tui.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_path(c.path, c.home), c.shown)
        << c.path << " under " << (c.home ? c.home : "none");
  }
}

TEST(PreferencesWrite, PathWithoutADirectory) {
  // A bare file name has no parent directory to stage in, so the write fails before any file call.
  const auto written = write_preferences("tui.json", {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, PreferencesErrorKind::MissingDirectory);
  EXPECT_EQ(written.error().text, "missing preference directory");
}

// File calls that fail one step, or find every staging name taken, and record what was tried.
struct FailingCalls {
  static inline std::vector<std::string> opened;
  static inline int fail_errno = 0;

  // Reports every name as already existing, so each staging attempt fails the way a taken name
  // does.
  static int taken(const char* path, int, mode_t) {
    opened.emplace_back(path);
    errno = EEXIST;
    return -1;
  }
  static int open_and_record(const char* path, int flags, mode_t mode) {
    opened.emplace_back(path);
    return ::open(path, flags, mode);
  }
  static ssize_t failing_write(int, const void*, std::size_t) {
    errno = fail_errno;
    return -1;
  }
  // Writes a byte at a time, as a short write would.
  static ssize_t short_write(int fd, const void* data, std::size_t) { return ::write(fd, data, 1); }
  static int failing_fsync(int) {
    errno = fail_errno;
    return -1;
  }
  static int failing_rename(const char*, const char*) {
    errno = fail_errno;
    return -1;
  }
};

TEST_F(PreferencesFile, SixteenTakenNamesFailTheSave) {
  FailingCalls::opened.clear();
  const FileCalls calls{FailingCalls::taken, ::write, ::fsync, ::rename};
  const auto written = write_preferences(path_, {{"theme", "\"nimb\""}}, calls);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, PreferencesErrorKind::Staging);
  EXPECT_EQ(written.error().text, "could not stage theme preferences");
  // Staging gives up after 16 attempts, each named .tui.json.<pid>.<n>.tmp beside the target, with
  // n rising by one per attempt.
  ASSERT_EQ(FailingCalls::opened.size(), 16u);
  const std::string prefix =
      (path_.parent_path() / (".tui.json." + std::to_string(::getpid()) + ".")).string();
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < FailingCalls::opened.size(); ++i) {
    const std::string& name = FailingCalls::opened[i];
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    ASSERT_TRUE(name.ends_with(".tmp")) << name;
    const std::uint64_t n =
        std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    if (i > 0) {
      EXPECT_EQ(n, previous + 1);
    }
    previous = n;
  }
  EXPECT_FALSE(fs::exists(path_));

  // The counter goes on from where the failed save left it.
  FailingCalls::opened.clear();
  const FileCalls recording{FailingCalls::open_and_record, FailingCalls::short_write, ::fsync,
                            ::rename};
  ASSERT_TRUE(write_preferences(path_, {{"theme", "\"nimb\""}}, recording));
  ASSERT_EQ(FailingCalls::opened.size(), 1u);
  EXPECT_EQ(FailingCalls::opened[0], prefix + std::to_string(previous + 1) + ".tmp");
  EXPECT_EQ(read_file(path_), "{\n  \"theme\": \"nimb\"\n}\n");
}

TEST_F(PreferencesFile, FailedStepsLeaveTheOldFileAndNoTemporaryFile) {
  const std::string old_text = R"({"theme":"nimb-wave"})";
  FailingCalls::fail_errno = ENOSPC;
  // A failure at write, fsync or rename reports a System error carrying errno and its system
  // message. The single staging file is removed, and the old file keeps its text.
  const FileCalls cases[] = {
      {FailingCalls::open_and_record, FailingCalls::failing_write, ::fsync, ::rename},
      {FailingCalls::open_and_record, ::write, FailingCalls::failing_fsync, ::rename},
      {FailingCalls::open_and_record, ::write, ::fsync, FailingCalls::failing_rename},
  };
  for (const FileCalls& calls : cases) {
    write_file(path_, old_text);
    FailingCalls::opened.clear();
    const auto written = write_preferences(path_, {{"theme", "\"nimb-dawn\""}}, calls);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, PreferencesErrorKind::System);
    EXPECT_EQ(written.error().error_number, ENOSPC);
    EXPECT_EQ(written.error().text, std::system_category().message(ENOSPC));
    EXPECT_EQ(FailingCalls::opened.size(), 1u);
    EXPECT_EQ(read_file(path_), old_text);
    EXPECT_EQ(directory_names(), std::set<std::string>{"tui.json"});
  }
}

TEST(PreferenceScanner, KeepsRawValuesAndTheLaterOfTwoMembers) {
  const auto map = parse_json(
      " \r\n{ \"b\" :\t{\"x\": [1, {\"y\": null}], \"x\": \"dup inside is kept\"} ,\n"
      "  \"a\": -1.5e3, \"c\": \"one\", \"c\": \"two\", \"\\u0064\": [ ], \"e\": {}, "
      "\"f\": true }\t");
  ASSERT_TRUE(map) << map.error().text;
  const PreferenceMap expected{
      {"a", "-1.5e3"},   {"b", R"({"x": [1, {"y": null}], "x": "dup inside is kept"})"},
      {"c", R"("two")"}, {"d", "[ ]"},
      {"e", "{}"},       {"f", "true"},
  };
  EXPECT_EQ(*map, expected);

  std::string deep = "{\"a\":";
  // 126 nested arrays under the top object still parse, while the 200 in the refusal test exceed
  // the recursion limit.
  for (int i = 0; i < 126; ++i) deep += '[';
  for (int i = 0; i < 126; ++i) deep += ']';
  deep += '}';
  EXPECT_TRUE(parse_json(deep));
}

TEST(PreferenceScanner, RefusesAnythingButOneObject) {
  const struct {
    std::string text;
    std::string_view message;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
      {"\"a\"", "invalid type"},
      {"{", "EOF while parsing an object"},
      {"{\"a\"", "EOF while parsing an object"},
      {"{\"a\":", "EOF while parsing a value"},
      {"{\"a\":[1", "EOF while parsing a list"},
      {"{\"a\":[1,]}", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{\"a\":[1 2]}", "expected `,` or `]`"},
      {"{\"a\" 1}", "expected `:`"},
      {"{1:2}", "key must be a string"},
      {"{\"a\":{1:2}}", "key must be a string"},
      {"{\"a\":nul}", "expected ident"},
      {"{\"a\":01}", "invalid number"},
      {"{\"a\":\"\x01\"}", "control character"},
      {"{\"a\":1e999}", "out of range"},
      {"{} {}", "trailing characters"},
      {"{\"a\":1}]", "trailing characters"},
      {"{\"a\":" + std::string(200, '['), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto map = parse_json(c.text);
    ASSERT_FALSE(map) << c.text;
    EXPECT_EQ(map.error().kind, PreferencesErrorKind::Json);
    EXPECT_NE(map.error().text.find(c.message), std::string::npos)
        << c.text << ": " << map.error().text;
  }
  // Positions count from 1: the ']' after the trailing comma is column 8 of the second line.
  EXPECT_EQ(parse_json("{\n\"a\":[1,]}").error().text, "trailing comma at line 2 column 8");
}

TEST(JsonString, ExactlyOneStringWithWhiteSpaceAround) {
  const struct {
    std::string_view text;
    std::optional<std::string> value;
  } cases[] = {
      {R"("nimb")", "nimb"},
      {" \t\r\n\"a b\"\n", "a b"},
      {R"("\u00e9\n\"")", "\u00e9\n\""},
      {R"("")", ""},
      {R"("a" "b")", std::nullopt},
      {R"("a",)", std::nullopt},
      {"\"a", std::nullopt},
      {"7", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"\u00a0\"a\"", std::nullopt},
      {"", std::nullopt},
      {R"("\ud800")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_string(c.text);
    EXPECT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
}

}  // namespace
}  // namespace nimb::tui::theme_preferences
