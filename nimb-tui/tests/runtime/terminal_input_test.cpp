// The input thread fed through a pseudo-terminal: what is sent, merged or ignored, and the ways it
// ends.
#include "runtime/terminal_input.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimb/term/tty.hpp"
#include "runtime/pty_fixture.hpp"

namespace nimb::tui {
namespace {

using testing::Pty;

// A compact description of an input event, for comparing whole sequences.
std::string describe(const InputEvent& event) {
  using nimb::term::Key;
  // Keys print as their character, or as '#' followed by the key enum's number; the modifiers
  // print as a number when set, and " early" marks a key typed before the reader opened. For
  // example, "a" gives "key a".
  struct Describe {
    std::string operator()(const InputEvent::Key& k) const {
      const auto modifiers = static_cast<unsigned>(k.key.modifiers);
      std::string out = "key ";
      if (k.key.code.key == Key::Char) {
        out += static_cast<char>(k.key.code.ch);
      } else {
        out += "#" + std::to_string(static_cast<unsigned>(k.key.code.key));
      }
      if (modifiers != 0) out += " mod" + std::to_string(modifiers);
      if (k.typed_ahead) out += " early";
      return out;
    }
    std::string operator()(const InputEvent::Mouse& m) const {
      return "click " + std::to_string(m.mouse.column) + "," + std::to_string(m.mouse.row);
    }
    std::string operator()(const InputEvent::Scroll& s) const {
      return "scroll " + std::to_string(s.count) + " at " + std::to_string(s.mouse.column) + "," +
             std::to_string(s.mouse.row);
    }
    std::string operator()(const InputEvent::Paste& p) const { return "paste " + p.text; }
    std::string operator()(const InputEvent::Resize&) const { return "resize"; }
    std::string operator()(const InputEvent::ReadError& e) const {
      return "read error " + e.error.display();
    }
  };
  // std::visit calls the overload matching the variant's current alternative.
  return std::visit(Describe{}, event.value);
}

// SGR mouse reports take 1-based cells.
std::string sgr(int button, int column, int row, char final_byte = 'M') {
  // For example, sgr(kWheelDown, 4, 3) gives ESC "[<65;4;3M". The 'm' final byte is used here for
  // a release.
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" +
         std::to_string(row) + final_byte;
}
// Concatenates `times` copies of `bytes`; zero or fewer gives an empty string.
std::string repeat(const std::string& bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

// Button numbers as sgr() takes them. Modifiers and drag are added to a button: for example, kLeft
// + kShift is 4.
constexpr int kLeft = 0;
constexpr int kRight = 2;
constexpr int kDrag = 32;
constexpr int kWheelUp = 64;
constexpr int kWheelDown = 65;
constexpr int kWheelLeft = 66;
constexpr int kShift = 4;

// The input thread over a pseudo-terminal's slave, with the session's ends of its channels; its
// reader keeps the time `now` gives, and finds `typed_early` waiting when it opens.
class InputThread {
 public:
  // The order matters. The slave is made raw first. Then any early bytes are typed and awaited.
  // The reader opens only after that, so those bytes were waiting when it opened. The channel and
  // stop flag come next, and only then does the thread start.
  explicit InputThread(
      bool mouse_enabled,
      nimb::term::EventReader::Now now = [] { return nimb::term::EventReader::Clock::now(); },
      const std::string& typed_early = {}) {
    // Bytes reach the reader as typed, as they do once the session has entered raw mode.
    termios raw{};
    // Without raw mode, the line discipline would hold bytes until a newline and echo them back.
    EXPECT_EQ(::tcgetattr(pty_.slave.get(), &raw), 0);
    ::cfmakeraw(&raw);
    EXPECT_EQ(::tcsetattr(pty_.slave.get(), TCSANOW, &raw), 0);
    if (!typed_early.empty()) {
      type(typed_early);
      int waiting = 0;
      // Polls FIONREAD every millisecond, for about ten seconds at most, until every early byte is
      // queued on the slave.
      for (int tries = 0; tries < 10000 && waiting < static_cast<int>(typed_early.size());
           ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(::ioctl(pty_.slave.get(), FIONREAD, &waiting), 0);
      }
      EXPECT_EQ(waiting, static_cast<int>(typed_early.size()));
    }
    auto reader = nimb::term::EventReader::open(pty_.slave.get(), std::move(now));
    EXPECT_TRUE(reader.has_value());
    reader_.emplace(std::move(*reader));
    auto [tx, rx] = BoundedChannel<InputEvent>::create(kInputChannelCapacity);
    receiver_.emplace(std::move(rx));
    auto [stop_tx, stop_rx] = WatchFlag::create(false);
    stop_.emplace(std::move(stop_tx));
    // The thread writes result_. Its writes are seen by the test only after the thread is joined,
    // which join() does before reading.
    thread_ = std::thread(
        [this, sender = std::move(tx), stop = std::move(stop_rx), mouse_enabled]() mutable {
          result_ = runtime::read_terminal_input(*reader_, std::move(sender), stop, mouse_enabled);
        });
  }
  InputThread(const InputThread&) = delete;
  InputThread& operator=(const InputThread&) = delete;
  // Setting the flag wakes a thread that is still waiting. If the test has already reset stop_,
  // only the join happens. If join() has already run, the thread is no longer joinable and is
  // skipped.
  ~InputThread() {
    if (stop_) stop_->set(true);
    if (thread_.joinable()) thread_.join();
  }

  // Bytes written to the master arrive as input on the slave.
  void type(const std::string& bytes) {
    ASSERT_TRUE(nimb::term::write_all(pty_.master.get(), bytes).has_value());
  }
  // Everything sent up to the key `mark`, which is typed after what the test typed.
  std::vector<std::string> events_until(char mark) {
    type(std::string(1, mark));
    std::vector<std::string> out;
    while (true) {
      auto event = receiver_->recv(
          deadline_after(std::chrono::seconds(10), std::chrono::steady_clock::now()));
      if (!event) {
        ADD_FAILURE() << "no mark; got " << ::testing::PrintToString(out);
        return out;
      }
      const std::string described = describe(*event);
      if (described == std::string("key ") + mark) return out;
      out.push_back(described);
    }
  }
  // Waits with no deadline; nullopt means the receive failed, as it does once the thread has gone.
  std::optional<InputEvent> next() {
    auto event = receiver_->recv(kNoDeadline);
    if (!event) return std::nullopt;
    return std::move(*event);
  }
  // The thread's result once it has ended by itself.
  std::expected<void, FrontendError> join() {
    thread_.join();
    return *result_;
  }

  // Public, so that tests can close the master, drop the receiver or reset the stop sender.
  Pty pty_;
  std::optional<nimb::term::EventReader> reader_;
  std::optional<ChannelReceiver<InputEvent>> receiver_;
  std::optional<WatchSender> stop_;
  std::thread thread_;
  std::optional<std::expected<void, FrontendError>> result_;
};

// Wheel steps in one cell and one direction merge into one scroll: down counts up, up counts down,
// with at most 12 steps per event. For example, 15 steps give 12 then 3. Cells become 0-based:
// (4,3) is reported as 3,2. Only an unmodified left press is sent as a click. When mouse is off,
// every mouse report is dropped.
TEST(TerminalInput, SendsMergesAndIgnoresAsTheClientNeeds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool mouse;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"five wheel steps", repeat(sgr(kWheelDown, 4, 3), 5), true, {"scroll 5 at 3,2"}},
      {"fifteen wheel steps",
       repeat(sgr(kWheelDown, 4, 3), 15),
       true,
       {"scroll 12 at 3,2", "scroll 3 at 3,2"}},
      {"a change of direction",
       sgr(kWheelDown, 1, 1) + sgr(kWheelDown, 1, 1) + sgr(kWheelUp, 1, 1),
       true,
       {"scroll 2 at 0,0", "scroll -1 at 0,0"}},
      {"two cells",
       sgr(kWheelUp, 1, 1) + sgr(kWheelUp, 2, 1),
       true,
       {"scroll -1 at 0,0", "scroll -1 at 1,0"}},
      {"a burst ended by a key",
       repeat(sgr(kWheelUp, 5, 5), 2) + "k",
       true,
       {"scroll -2 at 4,4", "key k"}},
      {"wheel with Shift", sgr(kWheelDown + kShift, 1, 1), true, {}},
      {"horizontal wheel", sgr(kWheelLeft, 1, 1), true, {}},
      {"left press", sgr(kLeft, 10, 20), true, {"click 9,19"}},
      {"left press with Shift", sgr(kLeft + kShift, 10, 20), true, {}},
      {"left release", sgr(kLeft, 10, 20, 'm'), true, {}},
      {"right press", sgr(kRight, 10, 20), true, {}},
      {"drag", sgr(kLeft + kDrag, 10, 20), true, {}},
      {"focus gained and lost", "\x1b[I\x1b[O", true, {}},
      {"mouse flag off", sgr(kLeft, 1, 1) + repeat(sgr(kWheelDown, 1, 1), 3), false, {}},
      {"keys", "a\x1b[A", false, {"key a", "key #4"}},
      {"a paste", "\x1b[200~h\xc3\xa9llo\x1b[201~", false, {"paste h\xc3\xa9llo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh thread for each case, so no pending merge carries into the next case.
    InputThread input(c.mouse);
    input.type(c.bytes);
    EXPECT_EQ(input.events_until('z'), c.sent);
  }
}

// What the reader took as typed before it opened is sent marked so; what comes later is not.
TEST(TerminalInput, KeysTypedBeforeTheReaderOpenedAreSentAsEarly) {
  // "hi\r" is waiting before the reader opens, so it yields three early keys, with the carriage
  // return shown as "#1". The "k" typed afterwards is not marked early.
  InputThread input(
      false, [] { return nimb::term::EventReader::Clock::now(); }, "hi\r");
  input.type("k");
  EXPECT_EQ(input.events_until('z'),
            (std::vector<std::string>{"key h early", "key i early", "key #1 early", "key k"}));
}

TEST(TerminalInput, AResizeIsSent) {
  InputThread input(false);
  // The signal goes to this process, and the reader reports it as a resize event.
  ASSERT_EQ(std::raise(SIGWINCH), 0);
  EXPECT_EQ(input.events_until('z'), std::vector<std::string>{"resize"});
}

// The reader's time stands still, so its poll never times out: once the thread waits for input
// again, it ends only if the stop flag wakes it.
TEST(TerminalInput, TheStopFlagOrItsSendersEndWakesAnIdleThreadWhichEndsWithSuccess) {
  // A clock fixed at the epoch never advances, so the reader's timeout never passes.
  const auto stopped_clock = [] { return nimb::term::EventReader::Clock::time_point{}; };
  {
    InputThread input(true, stopped_clock);
    // Collecting up to the mark first shows the thread is running and idle before it is stopped.
    EXPECT_TRUE(input.events_until('z').empty());
    // Ends the thread by setting the flag.
    input.stop_->set(true);
    EXPECT_TRUE(input.join().has_value());
  }
  {
    InputThread input(true, stopped_clock);
    EXPECT_TRUE(input.events_until('z').empty());
    // Ends the thread by dropping the only stop sender instead.
    input.stop_.reset();
    EXPECT_TRUE(input.join().has_value());
  }
}

// Each turn of the thread's poll reads the reader's clock: an idle thread that reads it no more
// has not woken.
TEST(TerminalInput, AnIdleThreadStaysAsleep) {
  // Shared between the test and the reader's copy of the clock, so the count survives however the
  // reader stores that copy.
  auto reads = std::make_shared<std::atomic<int>>(0);
  InputThread input(false, [reads] {
    ++*reads;
    return nimb::term::EventReader::Clock::now();
  });
  EXPECT_TRUE(input.events_until('z').empty());
  // Gives the thread 50 ms to settle into its wait; after that, no clock read may happen for 300
  // ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int settled = reads->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reads->load(), settled);
}

TEST(TerminalInput, AClosedChannelEndsTheThreadAtItsNextSendWithSuccess) {
  InputThread input(false);
  // With the receiving end gone, the thread's next send fails, and the thread returns success
  // rather than an error.
  input.receiver_.reset();
  input.type("x");
  EXPECT_TRUE(input.join().has_value());
}

TEST(TerminalInput, TheTerminalsEndIsAReadErrorThenSuccess) {
  InputThread input(false);
  // Closing the master makes reads on the slave fail with EIO. The thread sends that failure once
  // as an event and then ends with success. After that the channel is closed, so next() returns
  // nothing.
  input.pty_.master.reset();
  const auto event = input.next();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(describe(*event), "read error Input/output error (os error 5)");
  EXPECT_TRUE(input.join().has_value());
  EXPECT_FALSE(input.next().has_value());
}

}  // namespace
}  // namespace nimb::tui
