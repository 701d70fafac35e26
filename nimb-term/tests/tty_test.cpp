// Raw mode, terminal size and raw writes on a pseudo-terminal; the event reader over a pipe.
#include "nimb/term/tty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "nimb/term/event_reader.hpp"

namespace nimb::term {
namespace {

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    close(master);
    close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close(read_end);
    if (write_end >= 0) close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void send(const std::string& bytes) const {
    ASSERT_TRUE(write_all(write_end, bytes).has_value());
  }
  void close_write() {
    close(write_end);
    write_end = -1;
  }
};

TEST(TermTty, RawModeIsEnteredOnceAndRestored) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  ASSERT_TRUE(enable_raw_mode(pty.slave).has_value());
  EXPECT_TRUE(raw_mode_enabled());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_FALSE(raw.c_iflag & ICRNL);
  ASSERT_TRUE(enable_raw_mode(pty.slave).has_value());  // already raw: the saved settings stay

  ASSERT_TRUE(disable_raw_mode().has_value());
  EXPECT_FALSE(raw_mode_enabled());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_TRUE(disable_raw_mode().has_value());  // a second restore does nothing

  Pipe not_a_terminal;
  const auto refused = enable_raw_mode(not_a_terminal.read_end);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::inappropriate_io_control_operation);
  EXPECT_FALSE(raw_mode_enabled());
}

TEST(TermTty, SizeAndRawWrites) {
  Pty pty;
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  const auto size = terminal_size(pty.slave);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (Size{132, 43}));

  Pipe pipe;
  EXPECT_FALSE(terminal_size(pipe.write_end).has_value());
  ASSERT_TRUE(write_all(pipe.write_end, "\x1b[?2026h").has_value());
  char got[16] = {};
  ASSERT_EQ(read(pipe.read_end, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "\x1b[?2026h");
}

TEST(TermEventReader, DecodesReportsResizesAndEndsWithTheReadFailure) {
  using namespace std::chrono_literals;
  Pipe pipe;
  auto opened = EventReader::open(pipe.read_end);
  ASSERT_TRUE(opened.has_value());
  EventReader reader = std::move(*opened);

  auto polled = reader.poll(0ms);
  ASSERT_TRUE(polled.has_value());
  EXPECT_FALSE(*polled);

  pipe.send("a\x1b[A");
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::character(U'a')}));
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::of(Key::Up)}));

  // A lone ESC becomes the Esc key once no byte follows it.
  pipe.send("\x1b");
  polled = reader.poll(5s);
  ASSERT_TRUE(polled.has_value());
  EXPECT_TRUE(*polled);
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::of(Key::Esc)}));

  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(reader.read(), Event(ResizeEvent{}));

  pipe.send("z");
  pipe.close_write();
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::character(U'z')}));
  const auto ended = reader.read();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), std::errc::io_error);
}

TEST(TermEventReader, TakesALoneEscAsTheKeyOnceItsTimeoutHasPassed) {
  using namespace std::chrono_literals;
  Pipe pipe;
  EventReader::Clock::time_point now{};
  auto opened = EventReader::open(pipe.read_end, [&now] { return now; });
  ASSERT_TRUE(opened.has_value());
  EventReader reader = std::move(*opened);

  pipe.send("\x1b");
  const struct {
    std::chrono::milliseconds since_esc;
    bool ready;
  } steps[] = {{0ms, false}, {24ms, false}, {25ms, true}};
  const EventReader::Clock::time_point sent = now;
  for (const auto& step : steps) {
    now = sent + step.since_esc;
    const auto polled = reader.poll(0ms);
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(*polled, step.ready) << step.since_esc.count() << " ms after the ESC";
  }
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::of(Key::Esc)}));

  // A byte that arrives before the timeout makes the ESC the start of a sequence instead.
  pipe.send("\x1b");
  now += 1s;
  ASSERT_TRUE(reader.poll(0ms).has_value());
  now += 24ms;
  pipe.send("[B");
  const auto polled = reader.poll(0ms);
  ASSERT_TRUE(polled.has_value());
  EXPECT_TRUE(*polled);
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::of(Key::Down)}));
}

// With its time standing still a poll waits for input however long its timeout: only the wake
// descriptor ends it early, keeping what the terminal already sent.
TEST(TermEventReader, AReadableWakeDescriptorEndsAPollEarly) {
  using namespace std::chrono_literals;
  Pipe pipe;
  Pipe wake;
  auto opened = EventReader::open(pipe.read_end, [] { return EventReader::Clock::time_point{}; });
  ASSERT_TRUE(opened.has_value());
  EventReader reader = std::move(*opened);

  wake.send("w");
  auto polled = reader.poll(1h, wake.read_end);
  ASSERT_TRUE(polled.has_value());
  EXPECT_FALSE(*polled);

  pipe.send("a");
  polled = reader.poll(1h, wake.read_end);
  ASSERT_TRUE(polled.has_value());
  EXPECT_TRUE(*polled);
  EXPECT_EQ(reader.read(), Event(KeyEvent{KeyCode::character(U'a')}));
}

}  // namespace
}  // namespace nimb::term
