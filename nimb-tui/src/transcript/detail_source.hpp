// Detail sources: what a call's arguments say about the structured detail its card can show once
// the result arrives, extracted and bounded when the call arrives, since the arguments are not
// kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/json.hpp"

namespace nimb::tui {

enum class DetailUnavailableReason : std::uint8_t {
  MalformedMetadata = 0,
  ExceedsRetainedLimits = 1,
  PreviousContentNotRetained = 2,
  ConflictingLifecycleMetadata = 3,
  PendingRetentionLimit = 4,
};

struct EditPair {
  std::string old_text;
  std::string new_text;

  bool operator==(const EditPair&) const = default;
};

struct ToolDetailSource {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Edit {
    std::string path;
    std::vector<EditPair> edits;
    bool operator==(const Edit&) const = default;
  };
  struct Write {
    std::string path;
    std::string content;
    std::uint64_t content_bytes = 0;
    std::uint64_t content_lines = 0;
    bool operator==(const Write&) const = default;
  };
  struct Read {
    std::string path;
    std::uint64_t first_line = 1;
    bool operator==(const Read&) const = default;
  };
  struct Grep {
    std::string path;
    std::string pattern;
    bool literal = false;
    bool operator==(const Grep&) const = default;
  };
  struct Find {
    bool operator==(const Find&) const = default;
  };
  struct Unavailable {
    DetailUnavailableReason reason = DetailUnavailableReason::MalformedMetadata;
    bool operator==(const Unavailable&) const = default;
  };

  std::variant<None, Edit, Write, Read, Grep, Find, Unavailable> value;

  bool operator==(const ToolDetailSource&) const = default;
};

// A written file's previous contents as a result keeps them: absent, the normalized text, or
// unavailable with the reason.
using RetainedWriteContent = std::variant<std::monostate, std::string, DetailUnavailableReason>;

namespace tool_detail {

// The fixed text a card shows for the reason.
std::string_view reason_text(DetailUnavailableReason reason) noexcept;
// A card's message with the reason its detail is unavailable added after it.
std::string with_reason(std::string_view message, DetailUnavailableReason reason);

// The source for a call; anything but an object counts as an empty object.
ToolDetailSource from_arguments(std::string_view tool_name, const protocol::Json& arguments);

// The previous contents of a written file; `before_text` none when the event has none.
RetainedWriteContent retained_write_content(std::string_view tool_name,
                                            const std::optional<std::string>& before_text);

// A file text kept for a diff: at most 65536 bytes as given and, normalized, at most 65536 bytes
// and 500 lines. The normalized text, or the reason it cannot be kept.
std::variant<std::string, DetailUnavailableReason> retained_file_text(std::string_view text);

}  // namespace tool_detail
}  // namespace nimb::tui
