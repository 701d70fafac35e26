// Driving the parser block by block, the render budgets, and the incremental state of a streamed
// text: the stable blocks are kept, the tail after them is parsed again, an endless last block is
// frozen as raw source in part, and every change to lines a consumer may already hold raises the
// epoch.
#include "render/markdown.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/tool_card.hpp"

namespace nimb::tui::markdown {
namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

constexpr std::uint64_t kSpanCost = 56;
constexpr std::uint64_t kLineCost = 8;
constexpr std::uint64_t kTableCost = 88;
constexpr std::uint64_t kRowCost = 24;
constexpr std::uint64_t kCellCost = 16;
constexpr std::string_view kDefinitionMark = "]:";

SharedMarkdownLine notice_line(std::uint64_t at) {
  auto line = std::make_shared<MarkdownLine>();
  SpanStyle marker;
  marker.inline_style = InlineStyle::Marker;
  line->spans.push_back({std::string(kTruncationNotice), at, at, 0, marker});
  line->text_bytes = kTruncationNotice.size();
  line->source_start = at;
  line->source_end = at;
  line->truncation_notice = true;
  return line;
}

// A copy of the notice line (the render's last) that ends at `end`, with its first span.
void end_notice_at(RenderedLines& render, std::uint64_t end) {
  auto line = std::make_shared<MarkdownLine>(*render.lines.back());
  line->source_end = end;
  if (!line->spans.empty()) line->spans.front().source_end = end;
  render.lines.back() = std::move(line);
}

bool fits(const RenderedLines& render, const MarkdownLine& line) noexcept {
  return fits_budget(render.lines.size(), render.cost, render.spans, line);
}

bool has_highlight(const MarkdownLine& line) noexcept {
  return std::ranges::any_of(line.spans, [](const StyledSpan& span) {
    return span.style.highlight != HighlightClass::Plain;
  });
}

std::vector<MarkdownRenderState::TailMark> marks_of(std::span<const SharedMarkdownLine> lines) {
  std::vector<MarkdownRenderState::TailMark> marks;
  marks.reserve(lines.size());
  for (const SharedMarkdownLine& line : lines) {
    marks.push_back({line->source_start, line->source_end, has_highlight(*line)});
  }
  return marks;
}

// Whether the highlighted lines stand where the previous tail showed highlighted lines.
bool marks_match(std::span<const MarkdownRenderState::TailMark> marks,
                 std::span<const SharedMarkdownLine> lines) {
  std::size_t next = 0;
  for (const MarkdownRenderState::TailMark& mark : marks) {
    if (!mark.highlighted) continue;
    while (next < lines.size() && !has_highlight(*lines[next])) ++next;
    if (next == lines.size()) return false;
    if (lines[next]->source_start != mark.source_start ||
        lines[next]->source_end != mark.source_end) {
      return false;
    }
    ++next;
  }
  for (; next < lines.size(); ++next) {
    if (has_highlight(*lines[next])) return false;
  }
  return true;
}

bool any_table(std::span<const SharedMarkdownLine> lines) {
  return std::ranges::any_of(lines, [](const SharedMarkdownLine& line) { return line->has_table; });
}

void raise_epoch(MarkdownRenderState& state) {
  if (state.epoch == std::numeric_limits<std::uint64_t>::max()) protocol::fatal(kEpochExhausted);
  ++state.epoch;
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::uint64_t spans_of(std::span<const SharedMarkdownLine> lines) {
  std::uint64_t spans = 0;
  for (const SharedMarkdownLine& line : lines) spans = saturating_add(spans, line->spans.size());
  return spans;
}

// The stable lines become `lines`; what was summed over the old ones is forgotten.
void replace_stable(MarkdownRenderState& state, std::vector<SharedMarkdownLine> lines) {
  state.stable_lines = std::move(lines);
  ++state.stable_generation;  // only compared for equality, so it may wrap
  state.budget_lines = 0;
  state.budget_used = HighlightBudget{};
  state.walked_lines = 0;
  state.walked_cost = 0;
  state.walked_spans = 0;
}

// The last stable line becomes `line`: what was summed over the stable lines is taken back as
// far as it counted the replaced line.
void replace_last_stable(MarkdownRenderState& state, SharedMarkdownLine line) {
  const std::size_t last = state.stable_lines.size() - 1;
  const MarkdownLine& old = *state.stable_lines[last];
  if (state.budget_lines > last) {
    const HighlightBudget& used = old.highlight_budget_used;
    HighlightBudget& sum = state.budget_used;
    sum.highlighted_bytes = saturating_sub(sum.highlighted_bytes, used.highlighted_bytes);
    sum.highlighted_spans = saturating_sub(sum.highlighted_spans, used.highlighted_spans);
    sum.attempted_bytes = saturating_sub(sum.attempted_bytes, used.attempted_bytes);
    sum.attempted_spans = saturating_sub(sum.attempted_spans, used.attempted_spans);
    state.budget_lines = last;
  }
  if (state.walked_lines > last) {
    state.walked_cost = saturating_sub(state.walked_cost, line_cost(old));
    state.walked_spans = saturating_sub(state.walked_spans, old.spans.size());
    state.walked_lines = last;
  }
  state.stable_lines[last] = std::move(line);
  ++state.stable_generation;  // earlier lists no longer lead this one
}

// Appends the lines of complete blocks, at least one, to the stable lines, the stable prefix moving
// to `prefix`, where they end. The epoch rises when they show other highlighted code than the tail
// they were part of, or bring a table.
void make_stable(MarkdownRenderState& state, std::span<const SharedMarkdownLine> lines,
                 std::uint64_t prefix) {
  state.stable_prefix = prefix;
  if (!marks_match(state.tail_marks, lines) || any_table(lines)) raise_epoch(state);
  state.stable_lines.insert(state.stable_lines.end(), lines.begin(), lines.end());
}

// Moves the stable prefix over the start of a long tail that is still growing: its source up to a
// line end in a window 8 KiB before the text's end is shown unrendered. Source frozen right after
// a raw line extends that line instead of starting one of its own, so that the frozen source wraps
// as one run, however many renders it took to freeze it, and one line per render cannot eat up
// the render budget.
void freeze_raw_chunk(MarkdownRenderState& state, std::string_view text, std::uint64_t base) {
  const std::size_t prefix = static_cast<std::size_t>(state.stable_prefix);
  std::size_t window = std::max(text.size() - kRawFreezeTail, prefix);
  while (window < text.size() && is_continuation(text[window])) ++window;
  std::size_t window_end = std::min(window + kRawFreezeWindow, text.size());
  while (window_end > window && window_end < text.size() && is_continuation(text[window_end]))
    --window_end;
  const std::size_t feed = text.substr(window, window_end - window).find('\n');
  std::size_t cut = feed == std::string_view::npos ? window : window + feed + 1;
  cut = std::max(cut, prefix);

  std::size_t start = prefix;
  const bool extends = !state.stable_lines.empty() && state.stable_lines.back()->raw_chunk &&
                       state.stable_lines.back()->source_end == base + prefix;
  if (extends) start = static_cast<std::size_t>(state.stable_lines.back()->source_start - base);
  auto line = std::make_shared<MarkdownLine>();
  const std::string_view raw = text.substr(start, cut - start);
  line->spans.push_back({std::string(raw), base + start, base + cut, 0, SpanStyle{}});
  line->text_bytes = raw.size();
  line->source_start = base + start;
  line->source_end = base + cut;
  line->raw_chunk = true;
  if (extends) {
    replace_last_stable(state, std::move(line));
  } else {
    state.stable_lines.push_back(std::move(line));
  }
  state.stable_prefix = cut;
  state.raw_chunk_present = true;
  raise_epoch(state);
}

// Just after the last `c` in `text` at or after `from`; `from` when there is none. Scans forward,
// where a search for a byte is quick.
std::uint64_t after_last_break(std::string_view text, char c, std::uint64_t from) noexcept {
  std::uint64_t after = from;
  for (std::size_t at = text.find(c, static_cast<std::size_t>(from)); at != std::string_view::npos;
       at = text.find(c, at + 1)) {
    after = at + 1;
  }
  return after;
}

// How many of the leading blocks of a streaming render no later text can change. The last block
// may still grow. A block before it is closed for good only by a finished line: while the text's
// last line is unfinished, whatever it starts may turn out to continue the block before it (a
// table row cut after "|", the next item of an ordered list cut after its number, the lazy
// continuation of a quoted paragraph cut after "#"), so that block stays open as well.
//
// Only the line breaks after `parse_start`, where the rendered blocks begin, are looked for: a
// text whose last break comes earlier keeps all of them open just the same.
std::size_t closed_block_count(std::span<const SharedMarkdownLine> rendered, std::string_view text,
                               std::uint64_t base, std::uint64_t parse_start) noexcept {
  const std::uint64_t unfinished = std::max(after_last_break(text, '\n', parse_start),
                                            after_last_break(text, '\r', parse_start));
  std::size_t k = rendered.empty() ? 0 : rendered.size() - 1;
  while (k > 0 && saturating_sub(rendered[k]->source_start, base) >= unfinished) --k;
  return k;
}

void drop_stable(MarkdownRenderState& state) {
  state.stable_prefix = 0;
  replace_stable(state, {});
  state.raw_chunk_present = false;
}

// The highlight amounts of every stable line, summed.
HighlightBudget stable_budget(MarkdownRenderState& state) noexcept {
  for (; state.budget_lines < state.stable_lines.size(); ++state.budget_lines) {
    const HighlightBudget& used = state.stable_lines[state.budget_lines]->highlight_budget_used;
    HighlightBudget& sum = state.budget_used;
    sum.highlighted_bytes = saturating_add(sum.highlighted_bytes, used.highlighted_bytes);
    sum.highlighted_spans = saturating_add(sum.highlighted_spans, used.highlighted_spans);
    sum.attempted_bytes = saturating_add(sum.attempted_bytes, used.attempted_bytes);
    sum.attempted_spans = saturating_add(sum.attempted_spans, used.attempted_spans);
  }
  return state.budget_used;
}

// Whether the stable lines and then `tail` all pass the render budget walk, no notice among them:
// the walk then keeps every line, and only the tail had to be walked.
bool walk_keeps_all(MarkdownRenderState& state, std::span<const SharedMarkdownLine> tail) noexcept {
  walk_stable_lines(state);
  if (state.walked_lines != state.stable_lines.size()) return false;
  std::size_t lines = state.walked_lines;
  std::uint64_t cost = state.walked_cost;
  std::uint64_t spans = state.walked_spans;
  for (const SharedMarkdownLine& line : tail) {
    if (line->truncation_notice || !fits_budget(lines, cost, spans, *line)) return false;
    ++lines;
    cost = saturating_add(cost, line_cost(*line));
    spans = saturating_add(spans, line->spans.size());
  }
  return true;
}

// The text from the stable prefix rendered, with how many of its lines became stable: those of
// the blocks no later text can change (all of them once settled). Notes where the last block
// starts.
struct TailRender {
  WholeRender whole;
  std::size_t stable = 0;
};

TailRender render_tail(MarkdownRenderState& state, std::string_view text, std::uint64_t base,
                       bool settled) {
  const std::uint64_t parse_start = state.stable_prefix;
  TailRender out{render(text.substr(static_cast<std::size_t>(parse_start)),
                        saturating_add(base, parse_start), stable_budget(state))};
  const std::span<const SharedMarkdownLine> rendered(out.whole.lines);
  const std::size_t n = rendered.size();
  const std::size_t k = settled ? n : closed_block_count(rendered, text, base, parse_start);
  if (k > 0) {
    make_stable(
        state, rendered.first(k),
        std::min<std::uint64_t>(saturating_sub(rendered[k - 1]->source_end, base), text.size()));
  }
  state.tail_marks = marks_of(rendered.subspan(k));
  state.open_block_start =
      k < n ? saturating_sub(rendered[n - 1]->source_start, base) : state.stable_prefix;
  out.stable = k;
  return out;
}

}  // namespace

bool fits_budget(std::size_t lines, std::uint64_t cost, std::uint64_t spans,
                 const MarkdownLine& line) noexcept {
  return lines < kRenderMaxLines && saturating_add(cost, line_cost(line)) <= kRenderMaxCost &&
         saturating_add(spans, line.spans.size()) <= kRenderMaxSpans;
}

void walk_stable_lines(MarkdownRenderState& state) noexcept {
  while (state.walked_lines < state.stable_lines.size()) {
    const MarkdownLine& line = *state.stable_lines[state.walked_lines];
    if (line.truncation_notice ||
        !fits_budget(state.walked_lines, state.walked_cost, state.walked_spans, line)) {
      return;
    }
    ++state.walked_lines;
    state.walked_cost = saturating_add(state.walked_cost, line_cost(line));
    state.walked_spans = saturating_add(state.walked_spans, line.spans.size());
  }
}

std::uint64_t line_cost(const MarkdownLine& line) noexcept {
  std::uint64_t cost = saturating_add(line.text_bytes, kSpanCost * line.spans.size() + kLineCost);
  for (const MarkdownTable& table : line.tables) {
    cost = saturating_add(cost, kTableCost + table.prefix.size() + table.alignments.size());
    for (const auto& row : table.rows) {
      cost = saturating_add(cost, kRowCost + kCellCost * row.size());
    }
  }
  return cost;
}

void truncate_render(RenderedLines& render, std::uint64_t at) {
  SharedMarkdownLine notice = notice_line(at);
  while (!fits(render, *notice) && !render.lines.empty()) {
    const SharedMarkdownLine& last = render.lines.back();
    render.cost = saturating_sub(render.cost, line_cost(*last));
    render.spans = saturating_sub(render.spans, last->spans.size());
    at = std::min(at, last->source_start);
    render.lines.pop_back();
    notice = notice_line(at);
  }
  render.cost = saturating_add(render.cost, line_cost(*notice));
  render.spans = saturating_add(render.spans, notice->spans.size());
  render.lines.push_back(std::move(notice));
  render.truncated = true;
}

void push_block(RenderedLines& render, SharedMarkdownLine line) {
  if (!fits(render, *line)) {
    truncate_render(render, line->source_start);
    return;
  }
  render.cost = saturating_add(render.cost, line_cost(*line));
  render.spans = saturating_add(render.spans, line->spans.size());
  render.lines.push_back(std::move(line));
}

RenderedLines apply_render_budget(std::span<const SharedMarkdownLine> lines,
                                  std::uint64_t notice_end) {
  RenderedLines kept;
  kept.lines.reserve(lines.size());
  for (const SharedMarkdownLine& line : lines) {
    if (line->truncation_notice || !fits(kept, *line)) {
      truncate_render(kept, line->source_start);
      end_notice_at(kept, notice_end);
      break;
    }
    kept.cost = saturating_add(kept.cost, line_cost(*line));
    kept.spans = saturating_add(kept.spans, line->spans.size());
    kept.lines.push_back(line);
  }
  return kept;
}

WholeRender render(std::string_view text, std::uint64_t base, HighlightBudget budget) {
  RenderedLines out;
  WholeRender result;
  // The parser hands over whole top-level blocks, so every block is complete at depth 0.
  parse_blocks(text, [&](std::span<const MarkdownEvent> block, const LinkDefinitions& definitions) {
    MarkdownLine line = render_events(block, saturating_add(base, block.front().start),
                                      saturating_add(base, block.back().end), base, text,
                                      definitions, budget, result.code);
    push_block(out, std::make_shared<MarkdownLine>(std::move(line)));
    return !out.truncated;
  });
  if (out.truncated && !out.lines.empty()) end_notice_at(out, saturating_add(base, text.size()));
  result.lines = std::move(out.lines);
  return result;
}

MarkdownRender render_cached(MarkdownRenderState& state, std::string_view text, std::uint64_t base,
                             std::uint64_t identity, bool settled) {
  MarkdownRender result = render_cached_tail(state, text, base, identity, settled);
  std::vector<SharedMarkdownLine> lines;
  lines.reserve(state.stable_lines.size() + result.lines.size());
  lines.insert(lines.end(), state.stable_lines.begin(), state.stable_lines.end());
  lines.insert(lines.end(), std::make_move_iterator(result.lines.begin()),
               std::make_move_iterator(result.lines.end()));
  result.lines = std::move(lines);
  return result;
}

MarkdownRender render_cached_tail(MarkdownRenderState& state, std::string_view text,
                                  std::uint64_t base, std::uint64_t identity, bool settled) {
  if (!state.initialized || state.identity != identity || state.base != base ||
      state.stable_prefix > text.size()) {
    const std::uint64_t generation = state.stable_generation;
    state = MarkdownRenderState{};
    state.stable_generation = generation + 1;
    state.initialized = true;
    state.identity = identity;
    state.base = base;
  }
  if (settled && state.raw_chunk_present) {
    drop_stable(state);
    raise_epoch(state);
  }
  const bool definitions_seen_before = state.reference_definitions_seen;
  if (text.substr(static_cast<std::size_t>(state.stable_prefix)).find(kDefinitionMark) !=
      std::string_view::npos) {
    if (!state.reference_definitions_seen) raise_epoch(state);
    state.reference_definitions_seen = true;
    drop_stable(state);
  }

  MarkdownRender result;
  if (state.reference_definitions_seen) {
    WholeRender whole = render(text, base, HighlightBudget{});
    if (definitions_seen_before &&
        (!marks_match(state.tail_marks, whole.lines) || (settled && any_table(whole.lines)))) {
      raise_epoch(state);
    }
    result.source_bytes = text.size();
    result.parse_start = 0;
    result.lines_rendered = whole.lines.size();
    result.full_renders = 1;
    result.spans_rendered = spans_of(whole.lines);
    result.code = whole.code;
    if (settled) {
      state.stable_prefix = text.size();
      result.stable_line_count = whole.lines.size();
      replace_stable(state, std::move(whole.lines));
      state.tail_marks.clear();
      state.reference_definitions_seen = false;
    } else {
      state.tail_marks = marks_of(whole.lines);
      replace_stable(state, {});
      result.stable_line_count = 0;
      result.lines = std::move(whole.lines);
    }
    result.epoch = state.epoch;
    return result;
  }

  const std::uint64_t prefix_at_start = state.stable_prefix;
  if (!state.stable_lines.empty() && state.stable_lines.back()->truncation_notice) {
    // A cut render stays as it is until the state is reset: whatever is appended would fall
    // after the notice, where the budget walk stops anyway.
    state.stable_prefix = text.size();
    state.tail_marks.clear();
    result.stable_line_count = state.stable_lines.size();
    result.epoch = state.epoch;
    result.source_bytes = text.size() - prefix_at_start;
    result.parse_start = state.stable_prefix;
    result.incremental_renders = 1;
    return result;
  }
  if (!settled) {
    // A text met whole, by a state new to it, is rendered once before anything is frozen: the
    // blocks before its last one are then known and kept out of the raw chunk, as they are for a
    // text that streamed in from its start.
    if (!state.open_block_start && text.size() - state.stable_prefix > kRawFreezeTail) {
      render_tail(state, text, base, false);
    }
    const std::uint64_t open = std::clamp<std::uint64_t>(
        state.open_block_start.value_or(state.stable_prefix), state.stable_prefix, text.size());
    if (text.size() - open > kRawFreezeTail) {
      // The complete blocks before the one that grows past the limit become stable as they stand,
      // so that the raw chunk holds none of them.
      if (open > state.stable_prefix) {
        const std::uint64_t start = state.stable_prefix;
        WholeRender complete = render(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(open - start)),
            saturating_add(base, start), stable_budget(state));
        if (!complete.lines.empty()) {
          make_stable(state, complete.lines,
                      std::min(saturating_sub(complete.lines.back()->source_end, base), open));
        }
      }
      freeze_raw_chunk(state, text, base);
    }
  }
  const std::uint64_t parse_start = state.stable_prefix;
  const TailRender tail = render_tail(state, text, base, settled);
  const std::span<const SharedMarkdownLine> rendered(tail.whole.lines);
  const std::size_t n = rendered.size();
  const std::size_t k = tail.stable;

  // The budget walk over the stable lines is kept from call to call, so that in the usual case only
  // the new lines are walked.
  if (walk_keeps_all(state, rendered.subspan(k))) {
    result.lines.assign(rendered.begin() + static_cast<std::ptrdiff_t>(k), rendered.end());
  } else {
    std::vector<SharedMarkdownLine> all = state.stable_lines;
    all.insert(all.end(), rendered.begin() + static_cast<std::ptrdiff_t>(k), rendered.end());
    RenderedLines kept = apply_render_budget(all, saturating_add(base, text.size()));
    if (kept.truncated) {
      raise_epoch(state);
      state.stable_prefix = text.size();
      replace_stable(state, std::move(kept.lines));
      state.tail_marks.clear();
    } else {
      result.lines.assign(rendered.begin() + static_cast<std::ptrdiff_t>(k), rendered.end());
    }
  }
  result.stable_line_count = state.stable_lines.size();
  result.epoch = state.epoch;
  result.source_bytes = text.size() - prefix_at_start;
  result.parse_start = parse_start;
  result.lines_rendered = n;
  result.incremental_renders = 1;
  result.spans_rendered = spans_of(rendered);
  result.code = tail.whole.code;
  return result;
}

}  // namespace nimb::tui::markdown
