// Rows as text for the transcript view's tests: one "kind|tone|text" line per row, and walks down
// and up a transcript.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/layout_cache.hpp"
#include "render/transcript_row.hpp"
#include "render/transcript_rows.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::testing {

// Joins every span's text with no separator and drops the styles; a row without spans gives an
// empty string.
inline std::string row_text(const TranscriptRow& row) {
  std::string text;
  for (const StyledSpan& span : row.spans) text += span.text;
  return text;
}

inline std::string dump_row(const TranscriptRow& row) {
  // Indexed by the numeric value of row.kind, so the names must keep RowKind's enumerator order
  // and every kind must be below 9.
  static constexpr std::array<std::string_view, 9> kKinds = {
      "header",  "body",      "working",     "thinking", "card_header",
      "summary", "card_body", "card_notice", "separator"};
  // The same rule holds for row.tone: ten names in the tone enum's order.
  static constexpr std::array<std::string_view, 10> kTones = {
      "plain",     "user",    "assistant", "muted",    "running",
      "succeeded", "stopped", "failed",    "addition", "deletion"};
  // Example: a body row in the user tone whose spans read "hi" gives "body|user|hi".
  return std::string(kKinds[static_cast<std::size_t>(row.kind)]) + "|" +
         std::string(kTones[static_cast<std::size_t>(row.tone)]) + "|" + row_text(row);
}

// Every row from `from` down to the end of the transcript (at most `limit` rows).
inline std::vector<CachedRow> walk_down(TranscriptLayoutCache& cache, const Transcript& transcript,
                                        RowAnchor from, std::uint64_t width,
                                        std::size_t limit = 100000) {
  std::vector<CachedRow> rows;
  std::optional<RowAnchor> at = from;
  // The walk ends when a row has no next anchor, when layout_row yields nothing, or once limit
  // rows are kept.
  while (at && rows.size() < limit) {
    std::optional<CachedRow> row = transcript_view::layout_row(cache, transcript, *at, width);
    if (!row) break;
    // The next anchor is read before the row is moved into the vector.
    at = row->next;
    rows.push_back(std::move(*row));
  }
  return rows;
}

inline std::vector<std::string> dump_transcript(TranscriptLayoutCache& cache,
                                                const Transcript& transcript, std::uint64_t width) {
  std::vector<std::string> out;
  // front() needs an entry, so an empty transcript gives no lines.
  if (transcript.entries().empty()) return out;
  for (const CachedRow& row :
       walk_down(cache, transcript, RowAnchor::header(transcript.entries().front().id), width)) {
    out.push_back(dump_row(row.row));
  }
  return out;
}

// The rows of one entry only, from its header.
inline std::vector<std::string> dump_entry(TranscriptLayoutCache& cache,
                                           const Transcript& transcript, std::uint64_t id,
                                           std::uint64_t width) {
  std::vector<std::string> out;
  // walk_down lays out rows to the end of the transcript; only the leading rows of entry id are
  // kept.
  for (const CachedRow& row : walk_down(cache, transcript, RowAnchor::header(id), width)) {
    // The first row of another entry, or a separator, ends the entry.
    if (row.row.anchor.entry_id != id || row.row.kind == RowKind::Separator) break;
    out.push_back(dump_row(row.row));
  }
  return out;
}

// The anchors are equal only when the entry ids match and RowAnchor::eq also holds.
inline bool same_anchor(const RowAnchor& a, const RowAnchor& b) {
  return a.entry_id == b.entry_id && RowAnchor::eq(a, b);
}

}  // namespace nimb::tui::testing
