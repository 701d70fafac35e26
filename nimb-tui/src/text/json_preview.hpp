// A bounded one-line preview of tool-call arguments as compact JSON.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace nimb::tui::display {

inline constexpr std::string_view kPreviewLimitText = "decision preview limit reached";
inline constexpr std::string_view kInvalidArguments = "<invalid arguments>";

// A JSON sink that keeps at most 1024 bytes: a write that does not fit keeps the part that does,
// marks the preview truncated and fails, which stops the writer.
class PreviewWriter final : public protocol::JsonSink {
 public:
  static constexpr std::size_t kBudget = 1024;

  std::expected<void, protocol::JsonWriteError> write(std::string_view bytes) override;

  const std::string& bytes() const noexcept { return bytes_; }
  bool truncated() const noexcept { return truncated_; }

 private:
  std::string bytes_;
  bool truncated_ = false;
};

// The arguments as compact JSON cut to the budget, made a one-line preview that ends in "…" when
// either cut happened; "<invalid arguments>" when they cannot be written at all.
std::string json_argument_preview(const protocol::Json& arguments);

}  // namespace nimb::tui::display
