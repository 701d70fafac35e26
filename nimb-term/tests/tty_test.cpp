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
#include <vector>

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

// A paste is given up only after kPasteTimeout without a byte: one that arrives in slow pieces
// stays whole, one whose end never comes is delivered and the keys after it are keys.
TEST(TermEventReader, APasteWaitsForItsEndOnlyWhileBytesKeepComing) {
  using namespace std::chrono_literals;
  constexpr auto bound = EventReader::kPasteTimeout;
  static_assert(bound <= 2s);
  struct Step {
    std::chrono::milliseconds after;  // since the step before
    std::string bytes;
    std::vector<Event> events;  // what a poll then gives
  };
  const Event ctrl_c = KeyEvent{KeyCode::character(U'c'), KeyModifiers::Ctrl};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"silence past the bound",
       {{0ms, "\x1b[200~some text", {}},
        {bound - 1ms, "", {}},
        {1ms, "", {PasteEvent{"some text"}}}}},
      {"slow pieces within the bound",
       {{0ms, "\x1b[200~one ", {}},
        {bound - 1ms, "two ", {}},
        {bound - 1ms, "three\x1b[2", {}},
        {bound - 1ms, "01~", {PasteEvent{"one two three"}}},
        {bound, "\x03", {ctrl_c}}}},
      {"a key after the bound",
       {{0ms, "\x1b[200~", {}},
        {bound, "", {PasteEvent{""}}},
        {1s, "\x03", {ctrl_c}},
        {0ms, "\x1b", {}},
        {EventReader::kEscapeTimeout, "", {KeyEvent{KeyCode::of(Key::Esc)}}}}},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    EventReader::Clock::time_point now{};
    auto opened = EventReader::open(pipe.read_end, [&now] { return now; });
    ASSERT_TRUE(opened.has_value());
    EventReader reader = std::move(*opened);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      now += step.after;
      if (!step.bytes.empty()) pipe.send(step.bytes);
      std::vector<Event> events;
      while (true) {
        const auto polled = reader.poll(0ms);
        ASSERT_TRUE(polled.has_value());
        if (!*polled) break;
        const auto event = reader.read();
        ASSERT_TRUE(event.has_value());
        events.push_back(*event);
      }
      EXPECT_EQ(events, step.events) << c.name << ", step " << i;
    }
  }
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
