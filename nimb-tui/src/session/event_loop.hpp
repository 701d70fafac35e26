// The main event loop: the one place where the session's state changes while the user works. Each
// turn does, in a fixed order and without waiting, whatever is ready; a turn that did nothing
// sleeps in one poll() until a source or a deadline that matters wakes it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/input_event.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/read_pacing.hpp"
#include "runtime/sigint.hpp"
#include "runtime/task_outcome.hpp"
#include "runtime/termination.hpp"
#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui::event_loop {

inline constexpr std::size_t kEventsPerTurn = 8;
inline constexpr std::chrono::milliseconds kFrameInterval{16};
inline constexpr std::chrono::milliseconds kActivityTickInterval{125};
inline constexpr std::string_view kSignalStreamEnded = "terminal signal stream ended";

// Checks the writer's slot and, only when it reported nothing, the reader's, without waiting. A
// writer that ended in any way is an error; a reader that ended cleanly sets
// `backend_output_ended`. A slot whose outcome is not there yet reports nothing.
std::expected<void, FrontendError> poll_task_outcomes(transport::OutcomeSlot& writer,
                                                      transport::OutcomeSlot& reader,
                                                      bool& backend_output_ended);

// Waits for the writer's outcome, leaving the slot empty: success when there was no receiver,
// WriterStopped when the writer went without one.
transport::TaskOutcome wait_oneshot(transport::OutcomeSlot& writer);

// Waits for the next SIGINT; Io "terminal signal stream ended" once the stream can give none.
std::expected<void, FrontendError> next_signal(SigintStream& stream);
// The same without waiting: true when a signal was taken.
std::expected<bool, FrontendError> poll_signal_ready(SigintStream& stream);

// What decides how long an idle loop may sleep, read at the end of a turn.
struct WaitDeadlines {
  Instant now;
  Instant draw_deadline;
  bool redraw_requested = false;
  Instant tick_deadline;
  bool activity_live = false;
  // The session picker's due refresh, when one could be sent once due.
  std::optional<Instant> picker_refresh_at;
};

// The earliest deadline that takes part in the wait, none when the loop may sleep until a source
// is ready. An overdue picker refresh counts as one frame from now, so it cannot make the loop
// spin.
std::optional<Instant> wait_deadline(const WaitDeadlines& deadlines);

// One poll() on the waker and, unless it is -1, a signal's descriptor until `deadline` of the
// process clock. The waker is drained before this returns, so a wake that comes after is kept.
std::expected<PollOutcome, FrontendError> wait_for_wake(Waker& waker, int signal_fd,
                                                        Instant deadline);

// What the main loop's wait watches; a null waker or a -1 descriptor takes no part.
struct WaitSet {
  Waker* events = nullptr;
  Waker* input = nullptr;
  int sigint_fd = -1;
  // Readable once a terminating signal was deferred; never drained.
  int signals_fd = -1;
};

// How the main loop's wait ended, and whether the SIGINT pipe was readable.
struct Woken {
  PollOutcome outcome = PollOutcome::TimedOut;
  bool signal = false;
};

// One poll() over `watched` until `deadline` of `clock`. Only a waker that poll() reported is
// drained, so a waker left out keeps its wake-up, and its wakers write nothing more, until a later
// wait watches it again.
std::expected<Woken, FrontendError> wait_for_sources(Clock& clock, const WaitSet& watched,
                                                     Instant deadline);

// What the loop calls on the controller. `C::ClassifiedInput` is one terminal input as it was
// classified when it was read, with the count of events it waits for in `events_ahead`. Every
// operation that may end the loop returns a quit flag or the error that ends it.
template <class C, class Event>
concept Controller = requires(C& controller, const C& view, Event& event, InputEvent input,
                              typename C::ClassifiedInput classified,
                              const ChannelReceiver<Event>& events,
                              const std::optional<Event>& held) {
  requires std::unsigned_integral<std::remove_cvref_t<decltype(classified.events_ahead)>>;
  // Backend events queued in the channel, plus one for a held event.
  { view.queued_event_count(events, held) } -> std::same_as<std::size_t>;
  {
    controller.classify_input(std::move(input), std::size_t{})
    } -> std::same_as<typename C::ClassifiedInput>;
  // The event's client event as an Event action; the item stays with the loop.
  { controller.apply_event(event) } -> std::same_as<std::expected<bool, FrontendError>>;
  { controller.cancel_or_deny(true) } -> std::same_as<std::expected<bool, FrontendError>>;
  { controller.poll_session_picker() } -> std::same_as<std::expected<bool, FrontendError>>;
  {
    controller.dispatch_input(std::move(classified))
    } -> std::same_as<std::expected<bool, FrontendError>>;
  { controller.tick_activity() } -> std::same_as<bool>;
  { view.activity_live() } -> std::same_as<bool>;
  // Whether the screen waits for the backend's answer outside a run: its events are applied as
  // they come, since each may be the reply that a follow-up request waits for, and the change that
  // ends the wait is drawn at once.
  { view.awaits_reply() } -> std::same_as<bool>;
  // The session picker's due refresh while one could be sent once due; none otherwise.
  { view.session_picker_refresh_at() } -> std::same_as<std::optional<Instant>>;
  { view.redraw_requested() } -> std::same_as<bool>;
  { controller.draw_frame() } -> std::same_as<std::expected<void, FrontendError>>;
  // The monotonic clock, read once per turn.
  { controller.now() } -> std::same_as<Instant>;
};

// Everything the loop borrows from the session. The input channel signals `input_waker`; the
// backend's channel and the slots signal `waker`. With two wakers, events that arrive while a
// redraw waits for its frame leave the loop asleep until that frame; with one, every event wakes
// it.
template <class Event>
struct Sources {
  ChannelReceiver<Event>& events;
  // An event taken while waiting, applied first in the next turn; it stays with the session.
  std::optional<Event>& held;
  ChannelReceiver<InputEvent>& input;
  transport::OutcomeSlot& reader;
  transport::OutcomeSlot& writer;
  SigintStream& sigint;
  Waker& waker;
  Waker& input_waker;
  // The reader's pace, when the reader reads at the loop's: while the events wait for the frame,
  // so does the reader.
  ReadPacing* pacing = nullptr;
  // The first deferred terminating signal ends the loop as a quit does, whatever waits.
  const termination::Deferral* signals = nullptr;
  // The clock the loop sleeps on; the pacing's holds are instants of it.
  Clock& clock = steady_clock();
};

namespace detail {

template <class Event, Controller<Event> C>
class Loop {
 public:
  Loop(C& controller, Sources<Event> sources)
      : controller_(controller), sources_(sources), now_(controller.now()) {
    draw_deadline_ = now_;
    tick_deadline_ = deadline_after(kActivityTickInterval, now_);
  }

  std::expected<bool, FrontendError> run() {
    for (;;) {
      if (signalled()) return false;
      auto ended = turn();
      if (ended) return std::move(*ended);
      if (progress_) {
        // A busy loop does not sleep in poll(), so it asks the signal stream itself.
        if (!interrupt_) signal_ready_ = sources_.sigint.pending();
        continue;
      }
      ended = wait();
      if (ended) return std::move(*ended);
    }
  }

 private:
  using Classified = typename C::ClassifiedInput;
  using Result = std::expected<bool, FrontendError>;
  // Set when the loop is to end, with what it ends with.
  using End = std::optional<Result>;

  static End fail(FrontendError error) { return Result(std::unexpect, std::move(error)); }
  static End quit_if(const Result& result) {
    if (!result) return result;
    if (*result) return Result(false);
    return std::nullopt;
  }

  std::size_t queued() const {
    return controller_.queued_event_count(sources_.events, sources_.held);
  }

  bool signalled() const { return sources_.signals != nullptr && sources_.signals->signal() != 0; }

  End check_tasks() {
    auto checked = poll_task_outcomes(sources_.writer, sources_.reader, backend_output_ended_);
    if (!checked) return fail(std::move(checked.error()));
    return std::nullopt;
  }

  // Reads the signal pipe only when it was last seen readable. An interrupt goes behind every
  // event written before it, read yet or not.
  End take_signal() {
    if (!signal_ready_) return std::nullopt;
    signal_ready_ = false;
    auto signal = poll_signal_ready(sources_.sigint);
    if (!signal) return fail(std::move(signal.error()));
    if (*signal) {
      if (ReadPacing* pacing = held_reader()) {
        if (auto ended = catch_up(*pacing)) return ended;
      }
      interrupt_ = queued();
      progress_ = true;
    }
    return std::nullopt;
  }

  // Only while nothing waits to be handled, no event that came before the input is still to be
  // applied, and the backend may still answer.
  bool input_wanted() const {
    return !input_ && !interrupt_ && !backend_output_ended_ && arrived_while_deferred_ == 0;
  }

  // Whether an input was taken; the loop ends once the input channel can give nothing more. A key
  // goes behind every event written before it, read yet or not: one that came while the reader was
  // held, after the last catch-up, stays in the channel until those events are applied.
  std::expected<bool, End> take_input() {
    if (ReadPacing* pacing = held_reader();
        pacing != nullptr && keys_caught_up_ == 0 && sources_.input.len() != 0) {
      if (auto ended = catch_up(*pacing)) return std::unexpected(std::move(ended));
      arrived_while_deferred_ = queued();
      if (arrived_while_deferred_ != 0) return false;
    }
    auto received = sources_.input.try_recv();
    if (received) {
      if (keys_caught_up_ > 0) --keys_caught_up_;
      input_.emplace(controller_.classify_input(std::move(*received), queued()));
      return true;
    }
    if (received.error().kind == WaitErrorKind::Closed) return std::unexpected(End(Result(false)));
    return false;
  }

  // Whether an interrupt or an input, taken or still in the channel, waits to be handled.
  bool user_waits() const {
    return !backend_output_ended_ && (input_ || interrupt_ || sources_.input.len() != 0);
  }

  // Whether a pending interrupt, or else a pending input, has no event left ahead of it.
  bool handled_next() const {
    if (interrupt_) return *interrupt_ == 0;
    return input_ && input_->events_ahead == 0;
  }

  End drain() {
    for (std::size_t pass = 0; pass < kEventsPerTurn; ++pass) {
      if (auto ended = check_tasks()) return ended;
      if (!backend_output_ended_ && handled_next()) break;
      Result applied = false;
      {
        std::optional<Event> event = std::exchange(sources_.held, std::nullopt);
        if (!event) {
          auto received = sources_.events.try_recv();
          if (!received) {
            arrived_while_deferred_ = 0;
            break;
          }
          event.emplace(std::move(*received));
        }
        if (arrived_while_deferred_ > 0) --arrived_while_deferred_;
        if (interrupt_ && *interrupt_ > 0) --*interrupt_;
        if (input_ && input_->events_ahead > 0) --input_->events_ahead;
        progress_ = true;
        events_this_interval_ = true;
        applied = controller_.apply_event(*event);
        // Leaving this scope drops the event, which hands its bytes back to the inbound budget
        // whatever the apply did.
      }
      if (auto ended = quit_if(applied)) return ended;
    }
    return std::nullopt;
  }

  End turn() {
    if (auto ended = check_tasks()) return ended;
    progress_ = false;
    if (!interrupt_) {
      if (auto ended = take_signal()) return ended;
    }
    const bool interrupted = interrupt_.has_value();
    if (input_wanted()) {
      if (auto taken = take_input(); !taken) return std::move(taken.error());
    }
    const bool awaited = controller_.awaits_reply();
    if (auto ended = drain()) return ended;
    const bool answered = awaited && !controller_.awaits_reply();
    if (auto ended = check_tasks()) return ended;
    bool user_acted = false;
    if (!backend_output_ended_ && interrupt_ && *interrupt_ == 0) {
      interrupt_.reset();
      progress_ = true;
      user_acted = true;
      if (auto ended = quit_if(controller_.cancel_or_deny(true))) return ended;
    }
    if (!backend_output_ended_ && !interrupted && input_ && input_->events_ahead == 0) {
      Classified input = std::move(*input_);
      input_.reset();
      progress_ = true;
      user_acted = true;
      if (auto ended = quit_if(controller_.dispatch_input(std::move(input)))) return ended;
    }
    if (!backend_output_ended_) {
      auto polled = controller_.poll_session_picker();
      if (!polled) return fail(std::move(polled.error()));
    }
    now_ = controller_.now();
    if (now_ >= tick_deadline_) {
      controller_.tick_activity();
      tick_deadline_ = deadline_after(kActivityTickInterval, now_);
    }
    // What a key, an interrupt or the answer the screen waited for changed is drawn at once,
    // ahead of the frame clock, at most once an interval. A frame that falls due while a key or
    // an interrupt waits behind events is put off to the turn that handles it, so that one frame
    // shows both.
    const bool early = (user_acted || answered) && now_ < draw_deadline_ &&
                       now_ >= early_frame_allowed_ && controller_.redraw_requested();
    if ((now_ >= draw_deadline_ && (user_acted || !user_waits())) || early) {
      if (controller_.redraw_requested()) {
        auto drawn = controller_.draw_frame();
        if (!drawn) return fail(std::move(drawn.error()));
      }
      if (early) early_frame_allowed_ = deadline_after(kFrameInterval, now_);
      draw_deadline_ = deadline_after(kFrameInterval, now_);
      streaming_ = std::exchange(events_this_interval_, false);
    }
    if (backend_output_ended_ && !sources_.held && sources_.events.len() == 0) return Result(true);
    return std::nullopt;
  }

  // Takes the first ready source in order of priority; false when none was.
  std::expected<bool, End> take_ready_source() {
    const bool was_ended = backend_output_ended_;
    if (auto ended = check_tasks()) return std::unexpected(std::move(ended));
    if (backend_output_ended_ != was_ended) return true;
    if (!interrupt_) {
      if (auto ended = take_signal()) return std::unexpected(std::move(ended));
      if (interrupt_) return true;
    }
    if (input_wanted()) {
      auto taken = take_input();
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (*taken) return true;
    }
    if (event_channel_open_) {
      auto received = sources_.events.try_recv();
      if (received) {
        sources_.held.emplace(std::move(*received));
        return true;
      }
      if (received.error().kind == WaitErrorKind::Closed) {
        event_channel_open_ = false;
        return true;
      }
    }
    return false;
  }

  // Whether the backend's events may wait for the next frame: a redraw is pending, or the last
  // frame interval brought events (an answer streams), and the frame is not yet due; nothing else
  // waits on them, the screen awaits no answer, and input has a waker of its own to wake the loop
  // with.
  bool events_wait_for_frame() const {
    return &sources_.input_waker != &sources_.waker && !input_ && !interrupt_ &&
           !backend_output_ended_ && !sources_.held && now_ < draw_deadline_ &&
           (controller_.redraw_requested() || streaming_) && !controller_.awaits_reply();
  }

  // The paced reader while the loop holds it.
  ReadPacing* held_reader() const {
    ReadPacing* pacing = sources_.pacing;
    return pacing != nullptr && pacing->holding() ? pacing : nullptr;
  }

  // Has the reader queue every frame written so far, unless it waits for room only the loop
  // makes. The inputs in the channel by then came before the request, so they need no other.
  End catch_up(ReadPacing& pacing) {
    keys_caught_up_ = sources_.input.len();
    const std::uint64_t request = pacing.request_catch_up();
    while (!pacing.caught_up(request)) {
      auto woke = wait_for_sources(sources_.clock, WaitSet{.events = &sources_.waker}, kNoDeadline);
      if (!woke) return fail(std::move(woke.error()));
    }
    return std::nullopt;
  }

  End wait() {
    const bool deferred = events_wait_for_frame();
    // A streaming loop that holds its events wakes for its frame even with nothing to draw yet.
    const auto deadline = wait_deadline(WaitDeadlines{
        .now = now_,
        .draw_deadline = draw_deadline_,
        .redraw_requested = controller_.redraw_requested() || deferred,
        .tick_deadline = tick_deadline_,
        .activity_live = controller_.activity_live(),
        .picker_refresh_at = controller_.session_picker_refresh_at(),
    });
    // The deadlines are instants of the controller's clock; poll() sleeps on the sources' clock.
    const Instant until =
        deadline ? deadline_after(*deadline - now_, sources_.clock.now()) : kNoDeadline;
    ReadPacing* held = deferred ? sources_.pacing : nullptr;
    if (held != nullptr) {
      held->hold_until(until);
    } else if (sources_.pacing != nullptr) {
      sources_.pacing->release();
    }
    for (;;) {
      // A pending interrupt leaves the signal pipe out, so an unread signal cannot keep poll()
      // awake.
      auto woke = wait_for_sources(
          sources_.clock,
          WaitSet{
              .events = deferred ? nullptr : &sources_.waker,
              .input = &sources_.input_waker == &sources_.waker ? nullptr : &sources_.input_waker,
              .sigint_fd = interrupt_ ? -1 : sources_.sigint.fd(),
              .signals_fd = sources_.signals != nullptr ? sources_.signals->fd() : -1},
          until);
      if (!woke) return fail(std::move(woke.error()));
      if (signalled()) return Result(false);
      signal_ready_ = woke->signal;
      if (held != nullptr) {
        // A key or a signal goes behind every frame written before it, read yet or not; so does
        // the frame, unless the reader read for it just before.
        const bool read_for_frame = woke->outcome == PollOutcome::TimedOut && held->read_for(until);
        if (!read_for_frame) {
          if (auto ended = catch_up(*held)) return ended;
        }
        held = nullptr;
      }
      // The events that waited for the frame came before whatever woke the loop: they are applied
      // before the next input is read, as they would have been had each woken it.
      if (deferred) arrived_while_deferred_ = queued();
      auto taken = take_ready_source();
      if (!taken) return std::move(taken.error());
      if (*taken || woke->outcome != PollOutcome::Ready) return std::nullopt;
    }
  }

  C& controller_;
  Sources<Event> sources_;
  std::optional<Classified> input_;
  std::optional<std::size_t> interrupt_;
  Instant now_;
  Instant draw_deadline_;
  Instant tick_deadline_;
  // The earliest instant at which a key's change may be drawn ahead of the frame clock.
  Instant early_frame_allowed_{};
  // Events that waited for the frame while the loop slept and are still to be applied before the
  // next input is read.
  std::size_t arrived_while_deferred_ = 0;
  // Inputs in the channel at the last catch-up of the held reader: no event written after them
  // can be left unread, so they need no catch-up of their own.
  std::size_t keys_caught_up_ = 0;
  // Whether the current frame interval, and the one before it, applied backend events.
  bool events_this_interval_ = false;
  bool streaming_ = false;
  bool backend_output_ended_ = false;
  // Whether the signal pipe may hold a signal: at the start, and whenever a poll saw it readable.
  bool signal_ready_ = true;
  bool event_channel_open_ = true;
  bool progress_ = false;
};

}  // namespace detail

// Runs turns until the user quits, terminal input ends or a terminating signal was deferred
// (false), the backend's output has ended and every queued event was applied (true), or the first
// fatal error. An input or an interrupt is handled only after the events that were queued when it
// was taken.
template <class Event, Controller<Event> C>
std::expected<bool, FrontendError> run(C& controller, Sources<Event> sources) {
  return detail::Loop<Event, C>(controller, sources).run();
}

}  // namespace nimb::tui::event_loop
