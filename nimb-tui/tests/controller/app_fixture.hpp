// What the controller tests use in place of a terminal and a backend: an App with a fake
// clipboard, and writers that record the frames they are given and accept, refuse or never
// acknowledge them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "controller/app.hpp"
#include "runtime/channel.hpp"
#include "runtime/clipboard.hpp"
#include "runtime/writer.hpp"
#include "state/reducer_fixtures.hpp"

namespace nimb::tui::testing {

class FakeClipboard final : public ClipboardAccess {
 public:
  std::expected<void, ClipboardError> set_text(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  std::expected<std::string, ClipboardError> get_text() override {
    if (!text_) return std::unexpected(ClipboardError{ClipboardErrorKind::NoText});
    return *text_;
  }

 private:
  std::optional<std::string> text_;
};

inline App make_app() { return App(std::make_unique<FakeClipboard>()); }

// The App's own steps, for the tests that check one of them alone; everything else goes through
// the App's public handlers as the front door calls them.
struct AppInternals {
  App& app;

  void set_status(std::string_view text) { app.set_status(text); }
  void append_status(std::string_view text) { app.append_status(text); }
  void clear_status() { app.clear_status(); }
  DecisionTarget decision_target() const { return app.decision_target(); }
  bool drawn_decision_is_approval(std::string_view id) const {
    return app.drawn_decision_is_approval(id);
  }
  bool drawn_decision_is_trust(std::string_view id) const {
    return app.drawn_decision_is_trust(id);
  }
  bool run_editability() const { return app.run_editability(); }
  bool prompt_running_steerable() const { return app.prompt_running_steerable(); }
  void reset_transcript_views() { app.reset_transcript_views(); }
  std::expected<bool, FrontendError> run_effects(Effects effects) {
    return app.run_effects(std::move(effects));
  }
  std::expected<std::optional<std::string>, FrontendError> preflight_action(
      const Action& action, std::string_view label) const {
    return app.preflight_action(action, label);
  }
  std::expected<bool, FrontendError> submit_queue_item(
      Action action, std::chrono::nanoseconds ack_timeout = transport::kQueueSubmissionTimeout) {
    return app.submit_queue_item(std::move(action), ack_timeout);
  }
  std::expected<bool, FrontendError> run_slash_command(SlashCommand command, Instant now) {
    return app.run_slash_command(std::move(command), now);
  }
  std::expected<std::optional<std::string>, FrontendError> check_init_frame() const {
    return app.check_init_frame();
  }
  std::expected<bool, FrontendError> send_model_request(Action action) {
    return app.send_model_request(std::move(action));
  }
  void apply_theme_choice() { app.apply_theme_choice(); }
  void choose_startup_logo(StartupLogo choice) { app.choose_startup_logo(choice); }
};

inline AppInternals internals(App& app) { return AppInternals{app}; }

// What the transcript browser borrows of the App.
inline BrowseContext browse_context(App& app) {
  return {app.state, app.scroll, app.layout_cache, app.overlays, app.keybindings};
}

// The App waits for the answer to a bash call's approval.
inline void await_approval(App& app, std::string_view call_id = "call-1") {
  app.state.run_state = RunState::AwaitingApproval;
  app.state.activity = Activity::Approval;
  app.state.pending_approval = approval_request(call_id);
}

// A writer channel with room for every frame a test sends; the frames are read back afterwards.
class RecordingWriter {
 public:
  RecordingWriter() {
    auto [tx, rx] = BoundedChannel<transport::WriterRequest>::create(64);
    sender.emplace(std::move(tx));
    receiver_.emplace(std::move(rx));
  }

  transport::WriterSender& writer() { return *sender; }

  // The frames queued since the last call, in order.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    while (auto request = receiver_->try_recv()) {
      if (auto* frame = std::get_if<transport::FrameRequest>(&*request)) {
        out.push_back(frame->frame.str());
      }
    }
    return out;
  }

  // The "type" member of each frame queued since the last call, in order.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const std::string& frame : frames()) {
      const auto at = frame.find("\"type\":\"");
      out.push_back(frame.substr(at + 8, frame.find('"', at + 8) - at - 8));
    }
    return out;
  }

  // The writer is gone: every later send fails.
  void stop() { receiver_.reset(); }

  std::optional<transport::WriterSender> sender;

 private:
  std::optional<transport::WriterReceiver> receiver_;
};

// A writer task that answers each acknowledged frame as told.
class AcknowledgingWriter {
 public:
  enum class Answer : std::uint8_t { Written, Failed, Never };

  explicit AcknowledgingWriter(Answer answer) {
    auto [tx, rx] = BoundedChannel<transport::WriterRequest>::create(1);
    sender_.emplace(std::move(tx));
    task_ = std::thread([this, answer, receiver = std::move(rx)]() mutable {
      while (auto request = receiver.recv()) {
        auto* frame = std::get_if<transport::FrameRequest>(&*request);
        if (frame == nullptr) continue;
        std::optional<transport::AckSender> ack = std::move(frame->ack);
        {
          const std::lock_guard lock(mutex_);
          frames_.push_back(frame->frame.str());
        }
        if (!ack) continue;
        if (answer == Answer::Never) {
          unanswered_.push_back(std::move(*ack));
        } else {
          (void)std::move(*ack).send(answer == Answer::Written);
        }
      }
    });
  }
  AcknowledgingWriter(const AcknowledgingWriter&) = delete;
  AcknowledgingWriter& operator=(const AcknowledgingWriter&) = delete;
  ~AcknowledgingWriter() {
    sender_.reset();
    task_.join();
  }

  transport::WriterSender& writer() { return *sender_; }

  std::vector<std::string> frames() {
    const std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::optional<transport::WriterSender> sender_;
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::vector<transport::AckSender> unanswered_;
  std::thread task_;
};

}  // namespace nimb::tui::testing
