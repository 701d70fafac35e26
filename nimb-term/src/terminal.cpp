// The draw cycle of the full-screen terminal.
#include "nimb/term/terminal.hpp"

#include <unistd.h>

#include <utility>

#include "nimb/term/tty.hpp"

namespace nimb::term {

std::expected<void, std::error_code> FdOutput::write(std::string_view bytes) {
  return write_all(fd_, bytes);
}

Terminal::Terminal(std::unique_ptr<Output> output, SizeQuery size)
    : output_(std::move(output)), size_(std::move(size)) {}

std::expected<Terminal, std::error_code> Terminal::on_stdout() {
  auto query = [] { return terminal_size(STDOUT_FILENO); };
  if (auto size = query(); !size) return std::unexpected(size.error());
  return Terminal(std::make_unique<FdOutput>(STDOUT_FILENO), query);
}

std::expected<void, std::error_code> Terminal::draw(const std::function<void(Frame&)>& draw_fn) {
  const auto size = size_();
  if (!size) return std::unexpected(size.error());
  const Rect area(Position{0, 0}, *size);
  bytes_.clear();
  if (repaint_ || area != previous_.area()) {
    previous_.resize(area);
    next_.resize(area);
    writer_.forget_position();
    // Attributes are at their defaults between frames, so the cleared screen is blank like
    // `previous_`.
    bytes_.append("\x1b[2J");
    repaint_ = true;
  } else {
    next_.reset();
  }

  Frame frame(next_);
  draw_fn(frame);
  std::optional<Position> cursor = frame.cursor_position();
  if (cursor && !area.contains(*cursor)) cursor.reset();

  updates_.clear();
  diff_buffers(previous_, next_, updates_);
  writer_.encode(updates_, area.size(), cursor, bytes_);
  if (!bytes_.empty()) {
    if (auto written = output_->write(bytes_); !written) {
      repaint_ = true;
      writer_.forget_cursor();
      return std::unexpected(written.error());
    }
  }
  repaint_ = false;
  std::swap(previous_, next_);
  return {};
}

std::expected<void, std::error_code> Terminal::write_raw(std::string_view bytes) {
  return output_->write(bytes);
}

}  // namespace nimb::term
