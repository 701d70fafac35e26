// A terminal for the session tests whose output records every write and can fail a chosen one,
// with the draw context the frame draw takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/app.hpp"
#include "controller/frame_draw.hpp"
#include "nimb/term/terminal.hpp"
#include "screen/screen_dump.hpp"

namespace nimb::tui::testing {

// Every write the terminal makes, in order; the write numbered `fail_at` (from 0) fails.
struct Recorded {
  std::vector<std::string> writes;
  std::optional<std::size_t> fail_at;
};

class RecordingOutput final : public term::Output {
 public:
  explicit RecordingOutput(std::shared_ptr<Recorded> recorded) : recorded_(std::move(recorded)) {}
  std::expected<void, std::error_code> write(std::string_view bytes) override {
    const std::size_t index = recorded_->writes.size();
    recorded_->writes.emplace_back(bytes);
    if (recorded_->fail_at == index) {
      return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    }
    return {};
  }

 private:
  std::shared_ptr<Recorded> recorded_;
};

struct Screen {
  explicit Screen(std::uint16_t width = 40, std::uint16_t height = 12)
      : recorded(std::make_shared<Recorded>()),
        terminal(std::make_unique<RecordingOutput>(recorded),
                 [width, height]() -> std::expected<term::Size, std::error_code> {
                   return term::Size{width, height};
                 }) {}

  // Changed when the frame moved what the next one shows.
  std::expected<nimb::tui::Screen, FrontendError> draw(App& app) {
    return draw_app_frame(app, terminal, context);
  }
  testing::Rows rows() const { return terminal.current_buffer().lines(); }

  std::shared_ptr<Recorded> recorded;
  term::Terminal terminal;
  DrawContext context{"9.9.9"};
};

}  // namespace nimb::tui::testing
