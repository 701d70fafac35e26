// The system clipboard without a desktop clipboard: OSC 52 copies byte for byte, the lazy open
// tried again, both paths failing; and, when Xvfb can start, a round trip through an X server and
// an authority file that would block the connection.
#include "runtime/clipboard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/pty_fixture.hpp"
#include "runtime/x11_clipboard.hpp"

namespace nimb::tui {
namespace {

using testing::Redirect;

// Counts the opens of a desktop clipboard that cannot be reached.
struct Unreachable {
  int* opens;
  std::expected<std::unique_ptr<DesktopClipboard>, std::error_code> operator()() const {
    ++*opens;
    return std::unexpected(std::make_error_code(std::errc::not_connected));
  }
};

// Standard output into a pipe, read back after each operation.
class Osc52Test : public ::testing::Test {
 protected:
  Osc52Test() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
    redirect_.emplace(STDOUT_FILENO, write_end_.get());
  }

  std::string written() {
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(read_end_.get(), buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

  UniqueFd read_end_;
  UniqueFd write_end_;
  std::optional<Redirect> redirect_;
};

TEST_F(Osc52Test, ACopyWithoutDesktopClipboardGoesByOsc52AndRetriesTheOpen) {
  int opens = 0;
  SystemClipboard clipboard(Unreachable{&opens});
  struct Case {
    std::string text;
    std::string sequence;
  };
  const Case cases[] = {
      {"", "\x1b]52;c;\x07"},
      {"hi", "\x1b]52;c;aGk=\x07"},
      {"abc", "\x1b]52;c;YWJj\x07"},
      {"h\xc3\xa9 \xe2\x9c\x93", "\x1b]52;c;aMOpIOKckw==\x07"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(clipboard.set_text(c.text).has_value());
    EXPECT_EQ(written(), c.sequence);
  }
  EXPECT_EQ(opens, 4);
}

TEST(Osc52, ALongTextIsEncodedInPiecesThatJoin) {
  // Longer than one Base64 piece, so the pieces must join without padding between them.
  const std::string text(3u * 1024 * 1024 + 2, 'a');
  const std::string sequence = osc52_copy_sequence(text);
  ASSERT_EQ(sequence.size(), 7 + 4 * ((text.size() + 2) / 3) + 1);
  EXPECT_EQ(sequence.substr(7, 8), "YWFhYWFh");
  EXPECT_EQ(sequence.substr(sequence.size() - 5), "YWE=\x07");
  EXPECT_EQ(sequence.find('='), sequence.size() - 2);
}

TEST(SystemClipboard, BothPathsFailingIsWriteFailedAndAPasteIsNoText) {
  int opens = 0;
  SystemClipboard clipboard(Unreachable{&opens});
  const UniqueFd unwritable(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Redirect failing(STDOUT_FILENO, unwritable.get());

  const auto copied = clipboard.set_text("text");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, ClipboardErrorKind::WriteFailed);
  EXPECT_EQ(copied.error().text(), "could not write to the system clipboard");

  const auto pasted = clipboard.get_text();
  ASSERT_FALSE(pasted.has_value());
  EXPECT_EQ(pasted.error().kind, ClipboardErrorKind::NoText);
  EXPECT_EQ(pasted.error().text(), "the system clipboard does not contain readable text");
  EXPECT_EQ(opens, 2);
}

TEST(SystemClipboard, WithoutADisplayTheDesktopClipboardDoesNotOpen) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display == nullptr ? "" : display;
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(open_x11_clipboard().has_value());
  SystemClipboard clipboard;
  EXPECT_EQ(clipboard.get_text().error().kind, ClipboardErrorKind::NoText);
  if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
}

// Whether libxcb is in this process.
bool xcb_loaded() {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

// Run in a fresh process, started anew from this binary, so that no test run before it in this
// process has loaded the library; the child says what it saw by its exit status.
TEST(X11ClipboardLibrary, IsLoadedOnlyWhenTheClipboardIsFirstOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (xcb_loaded()) {
          std::fputs("libxcb was loaded before the clipboard was opened\n", stderr);
          std::_Exit(1);
        }
        ::setenv("DISPLAY", "unix:/nonexistent/nimb-no-display", 1);
        if (open_x11_clipboard().has_value()) {
          std::fputs("a clipboard opened on a display that does not exist\n", stderr);
          std::_Exit(1);
        }
        if (!xcb_loaded()) {
          std::fputs("opening the clipboard did not load libxcb\n", stderr);
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An X server of its own on a display it picks, for one test.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The display number comes back on descriptor 3.
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 3);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "Xvfb";
    std::string displayfd = "-displayfd";
    std::string three = "3";
    std::string nolisten = "-nolisten";
    std::string tcp = "tcp";
    char* argv[] = {program.data(),  displayfd.data(), three.data(),
                    nolisten.data(), tcp.data(),       nullptr};
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    std::string number;
    char c = 0;
    while (::read(read_end.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (!number.empty()) display_ = ":" + number;
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(X11Clipboard, ACopyIsReadBackByAnotherConnectionSmallAndLarge) {
  const Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb cannot start here";
  ASSERT_EQ(::setenv("DISPLAY", server.display().c_str(), 1), 0);

  auto owner = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(owner.has_value() && reader.has_value());
  EXPECT_FALSE((*reader)->get_text().has_value());  // nobody owns the selection yet

  // The large text moves in INCR pieces both ways.
  std::string large;
  for (int i = 0; large.size() < 1'500'000; ++i) large += std::to_string(i) + " \xc3\xa9\n";
  for (const std::string& text : {std::string("h\xc3\xa9llo"), large, std::string()}) {
    ASSERT_TRUE((*owner)->set_text(text).has_value());
    const auto read = (*reader)->get_text();
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->size(), text.size());
    EXPECT_TRUE(*read == text);
  }

  // The reader takes the selection over; the first owner's copy is gone.
  ASSERT_TRUE((*reader)->set_text("second").has_value());
  EXPECT_EQ((*owner)->get_text().value_or("?"), "second");
  ::unsetenv("DISPLAY");
}

TEST(X11Clipboard, AnAuthorityFileThatIsAFifoIsNotWaitedFor) {
  const Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb cannot start here";
  char directory[] = "/tmp/nimb-xauth-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string fifo = std::string(directory) + "/authority";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* authority = std::getenv("XAUTHORITY");
  const std::optional<std::string> saved =
      authority == nullptr ? std::nullopt : std::optional<std::string>(authority);
  ASSERT_EQ(::setenv("DISPLAY", server.display().c_str(), 1), 0);
  ASSERT_EQ(::setenv("XAUTHORITY", fifo.c_str(), 1), 0);

  // Should the connection wait for a writer, one given below lets the test fail instead of hang.
  auto opened = std::async(std::launch::async, [] { return open_x11_clipboard().has_value(); });
  if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    opened.wait();
    ADD_FAILURE() << "connecting waited for a writer of the FIFO";
  } else {
    EXPECT_FALSE(opened.get());
  }

  if (saved) {
    ::setenv("XAUTHORITY", saved->c_str(), 1);
  } else {
    ::unsetenv("XAUTHORITY");
  }
  ::unsetenv("DISPLAY");
  ::unlink(fifo.c_str());
  ::rmdir(directory);
}

}  // namespace
}  // namespace nimb::tui
