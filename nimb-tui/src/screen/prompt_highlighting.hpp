// Prompt highlighting: a light Markdown reading of the composer's lines (fences, headings, list
// markers, inline code), and, with a context, the slash command of a one-line prompt and the "@"
// references to project paths. Only column ranges come out; the text is never changed. All work is
// bounded by fixed budgets, whatever the draft holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nimb/protocol/reports/command_descriptor.hpp"
#include "screen/commands.hpp"
#include "screen/highlight_segment.hpp"

namespace nimb::tui {

// How slash tokens are told to be commands: the catalog the client matches against (the backend's
// descriptors, absent when none has arrived, merged with the client's own), and whether the client
// knows a usage text for a command name. By default the slash commands' own catalog and usage
// table; a source without either marks no token as a command.
struct SlashCommandSource {
  std::vector<const protocol::CommandDescriptor*> (*catalog)(
      const std::vector<protocol::CommandDescriptor>* backend) = &commands::command_catalog;
  bool (*has_usage)(std::string_view name) = &commands::has_usage;
};

// What the context-dependent highlighting knows: the project's paths and the commands.
struct HighlightContext {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;
  // The backend's catalog as the state holds it; null when none has arrived.
  std::shared_ptr<const std::vector<protocol::CommandDescriptor>> catalog;
  std::size_t catalog_len = 0;
  // The catalog slash tokens are matched against, and the usage check.
  std::vector<const protocol::CommandDescriptor*> commands;
  bool (*has_usage)(std::string_view name) = nullptr;
  // The snapshot exists, is complete and lists something: an unknown path is then surely missing.
  bool complete = false;
};

// One display line, without its line feed; `cut` when the line was longer.
struct HighlightLine {
  std::string_view text;
  bool cut = false;
};

namespace prompt_highlighting {

inline constexpr std::size_t kMaxLines = 4096;
inline constexpr std::size_t kMaxBytes = 131072;
inline constexpr std::size_t kMaxSpans = 4096;
inline constexpr std::size_t kMaxLineBytes = 32768;
inline constexpr std::size_t kMaxLineSpans = 256;
inline constexpr std::size_t kMaxBacktickRuns = 2048;
inline constexpr std::size_t kMaxLineSegments = 256;

// The open code fence between lines.
struct FenceState {
  bool inside = false;
  char marker = '`';
  std::size_t run = 0;
};

// One span list per line, in order; lines past a budget get none.
std::vector<std::vector<HighlightSegment>> highlight(std::span<const HighlightLine> lines,
                                                     const HighlightContext* context);
// The Markdown segments of one analysed prefix; updates the fence state.
std::vector<HighlightSegment> markdown_segments(std::string_view prefix, bool cut,
                                                FenceState& fence);
// The slash command and "@" reference segments of one line.
std::vector<HighlightSegment> analyze(std::string_view text, bool cut, std::size_t line_index,
                                      std::size_t line_count, const HighlightContext& context);
// Whether a command the client knows has `token` ("/" included) as slash name or alias, ASCII
// letters compared without case.
bool find_command(std::span<const protocol::CommandDescriptor* const> commands,
                  std::string_view token, bool (*has_usage)(std::string_view name));
// Non-overlapping spans: the highest priority wins each stretch, the later segment among equals;
// neighbours of one kind join. At most `limit` spans.
std::vector<HighlightSegment> segments_to_spans(std::span<const HighlightSegment> base,
                                                std::span<const HighlightSegment> further,
                                                std::size_t limit);
// The display column of a byte offset: a tab reaches the next stop of 4, any other cluster its
// width. A cluster that begins before the offset counts whole.
std::uint64_t column_of(std::string_view text, std::size_t offset);

}  // namespace prompt_highlighting
}  // namespace nimb::tui
