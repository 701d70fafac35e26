// Raw mode, terminal size and raw writes on a pseudo-terminal; the event reader over a pipe.
#include "nimb/term/tty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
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

// Every event the reader can give without waiting.
std::vector<Event> ready_events(EventReader& reader) {
  using namespace std::chrono_literals;
  std::vector<Event> events;
  while (true) {
    const auto polled = reader.poll(0ms);
    EXPECT_TRUE(polled.has_value());
    if (!polled || !*polled) return events;
    const auto event = reader.read();
    EXPECT_TRUE(event.has_value());
    if (!event) return events;
    events.push_back(*event);
  }
}

// The events of typing `keys` once the reader is open: "\r" is Enter, "\n" Ctrl+J.
std::vector<Event> typed(std::string_view keys) {
  std::vector<Event> events;
  for (const char c : keys) {
    if (c == '\r') {
      events.emplace_back(KeyEvent{KeyCode::of(Key::Enter)});
    } else if (c == '\n') {
      events.emplace_back(KeyEvent{KeyCode::character(U'j'), KeyModifiers::Ctrl});
    } else {
      events.emplace_back(KeyEvent{KeyCode::character(static_cast<char32_t>(c))});
    }
  }
  return events;
}

std::vector<Event> joined(std::vector<Event> first, const std::vector<Event>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct Step {
  std::chrono::milliseconds after;  // since the step before
  std::string bytes;
  std::vector<Event> events;  // what a poll then gives
};

struct Steps {
  const char* name;
  std::vector<Step> steps;
};

// Plays each case on a reader of its own, its time moved by the steps alone.
void play(const std::vector<Steps>& cases) {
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
      EXPECT_EQ(ready_events(reader), step.events) << c.name << ", step " << i;
    }
  }
}

// A paste is given up only after kPasteTimeout without a byte: one that arrives in slow pieces
// stays whole, one whose end never comes is delivered and the keys after it are keys.
TEST(TermEventReader, APasteWaitsForItsEndOnlyWhileBytesKeepComing) {
  using namespace std::chrono_literals;
  constexpr auto bound = EventReader::kPasteTimeout;
  static_assert(bound <= 2s);
  const Event ctrl_c = KeyEvent{KeyCode::character(U'c'), KeyModifiers::Ctrl};
  play({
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
      {"Ctrl-C taken as text does not hold it open",
       {{0ms, "\x1b[200~half", {}},
        {400ms, "\x03", {}},
        {bound - 400ms - 1ms, "", {}},
        {1ms, "", {PasteEvent{"half\x03"}}}}},
      {"a key after the bound",
       {{0ms, "\x1b[200~", {}},
        {bound, "", {PasteEvent{""}}},
        {1s, "\x03", {ctrl_c}},
        {0ms, "\x1b", {}},
        {EventReader::kEscapeTimeout, "", {KeyEvent{KeyCode::of(Key::Esc)}}}}},
  });
}

// A Ctrl-C that comes to a stalled paste ends it as it stands and is the key, so that pressing it
// gets the user out of a paste whose end never comes, at any pace: the stall is counted from the
// paste's last byte that was not a Ctrl-C. One within a flowing paste, or one that is not the first
// byte the stall ends with, is paste text.
TEST(TermEventReader, ACtrlCAfterAStallEndsThePaste) {
  using namespace std::chrono_literals;
  constexpr auto stall = EventReader::kPasteStall;
  static_assert(stall < EventReader::kPasteTimeout);
  const Event ctrl_c = KeyEvent{KeyCode::character(U'c'), KeyModifiers::Ctrl};
  play({
      {"a stray start, then Ctrl-C",
       {{0ms, "\x1b[200~half", {}}, {stall, "\x03", {PasteEvent{"half"}, ctrl_c}}}},
      {"Ctrl-C pressed twice at once",
       {{0ms, "\x1b[200~", {}}, {stall, "\x03\x03", {PasteEvent{""}, ctrl_c, ctrl_c}}}},
      {"within a flowing paste",
       {{0ms, "\x1b[200~a", {}},
        {stall - 1ms, "\x03", {}},
        {stall - 1ms, "b\x1b[201~", {PasteEvent{"a\003b"}}}}},
      {"after text that ends the stall",
       {{0ms, "\x1b[200~a", {}}, {1s, "b\x03", {}}, {0ms, "\x1b[201~", {PasteEvent{"ab\x03"}}}}},
      {"too soon, then once more",
       {{0ms, "\x1b[200~a", {}},
        {stall - 1ms, "\x03", {}},
        {stall, "\x03", {PasteEvent{"a\x03"}, ctrl_c}}}},
      {"pressed every 100 ms from the stray start",
       {{0ms, "\x1b[200~stray", {}},
        {100ms, "\x03", {}},
        {100ms, "\x03", {}},
        {100ms, "\x03", {}},
        {100ms, "\x03", {}},
        {100ms, "\x03", {PasteEvent{"stray\x03\x03\x03\x03"}, ctrl_c}},
        {100ms, "\x03", {ctrl_c}}}},
      {"pressed every 300 ms from the stray start",
       {{0ms, "\x1b[200~stray", {}},
        {300ms, "\x03", {}},
        {300ms, "\x03", {PasteEvent{"stray\x03"}, ctrl_c}},
        {300ms, "\x03", {ctrl_c}}}},
      {"a flowing paste that holds several, some first in their read",
       {{0ms, "\x1b[200~a\003b", {}},
        {400ms, "\003\003c", {}},
        {400ms, "\x03", {}},
        {300ms, "d\x03", {}},
        {400ms, "\003e\x1b[201~", {PasteEvent{"a\003b\003\003c\003d\003\003e"}}}}},
      {"pressed once a second, the first press soon after the start",
       {{0ms, "\x1b[200~", {}},
        {300ms, "\x03", {}},
        {1s, "\x03", {PasteEvent{"\x03"}, ctrl_c}},
        {1s, "\x03", {ctrl_c}}}},
  });
}

// Bytes already waiting when the reader opens were typed while the terminal was still cooked,
// whose line discipline made Enter's CR a line feed: each of their line ends is Enter, and their
// events say they were typed ahead. A line feed that comes later is Ctrl+J again.
TEST(TermEventReader, LineEndsTypedBeforeTheReaderOpenedAreEnter) {
  const std::string long_line(4095, 'x');  // its CR LF split between two reads
  const struct {
    const char* name;
    std::string before;  // waiting when the reader opens
    std::vector<Event> typed_ahead;
    std::string after = {};
    std::vector<Event> typed_after = {};
  } cases[] = {
      {"a line feed", "hello early\n", typed("hello early\r")},
      {"a CR", "hello early\r", typed("hello early\r")},
      {"CR LF", "hello early\r\n", typed("hello early\r")},
      {"no line end", "hello early", typed("hello early")},
      {"two lines and an empty one", "one\ntwo\r\n\n", typed("one\rtwo\r\r")},
      {"CR LF across two reads", long_line + "\r\n", typed(long_line + "\r")},
      {"a line feed typed later", "one\n", typed("one\r"), "two\n", typed("two\n")},
      {"a CR before and a line feed after", "one\r", typed("one\r"), "\n", typed("\n")},
      {"a paste keeps its line feeds", "\x1b[200~a\nb\x1b[201~\n",
       joined({PasteEvent{"a\nb"}}, typed("\r"))},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    pipe.send(c.before);
    auto opened = EventReader::open(pipe.read_end, [] { return EventReader::Clock::time_point{}; });
    ASSERT_TRUE(opened.has_value());
    EventReader reader = std::move(*opened);
    const auto read_all = [&reader, &c](bool typed_ahead) {
      std::vector<Event> events;
      while (reader.poll(std::chrono::milliseconds(0)).value()) {
        events.push_back(reader.read().value());
        EXPECT_EQ(reader.typed_ahead(), typed_ahead) << c.name << ", event " << events.size();
      }
      return events;
    };
    EXPECT_EQ(read_all(true), c.typed_ahead) << c.name;
    if (!c.after.empty()) pipe.send(c.after);
    EXPECT_EQ(read_all(false), c.typed_after) << c.name;
  }
}

// The kernel's part: once raw mode is on, what a cooked terminal was given, a line it ended and
// one it did not, is still there to read, and the reader opened then takes all of it as typed
// ahead.
TEST(TermEventReader, TypeAheadFromACookedTerminalKeepsItsEnter) {
  Pty pty;
  ASSERT_TRUE(write_all(pty.master, "hello early\rhalf").has_value());
  // The echo of the last byte shows that the line discipline holds them all.
  std::string echoed;
  while (echoed.find("half") == std::string::npos) {
    pollfd readable{pty.master, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << echoed;
    char bytes[256];
    const ssize_t n = read(pty.master, bytes, sizeof bytes);
    ASSERT_GT(n, 0);
    echoed.append(bytes, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(enable_raw_mode(pty.slave).has_value());
  {
    auto opened = EventReader::open(pty.slave, [] { return EventReader::Clock::time_point{}; });
    ASSERT_TRUE(opened.has_value());
    EventReader reader = std::move(*opened);
    std::vector<Event> events;
    while (events.size() < 16) {
      events.push_back(reader.read().value());
      EXPECT_TRUE(reader.typed_ahead()) << "event " << events.size();
    }
    EXPECT_EQ(events, typed("hello early\rhalf"));
    ASSERT_TRUE(write_all(pty.master, "\n").has_value());
    EXPECT_EQ(reader.read(), typed("\n")[0]);
    EXPECT_FALSE(reader.typed_ahead());
  }
  ASSERT_TRUE(disable_raw_mode().has_value());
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
