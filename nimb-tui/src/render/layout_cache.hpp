// The transcript view's layout caches: laid-out rows with the links that make walking upwards
// cheap, the Markdown presentations of assistant answers and the card presentations, each within
// its budget, and the folds that every row key carries the generation of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/bounded_lru.hpp"
#include "render/card_presentation.hpp"
#include "render/exploration_group.hpp"
#include "render/fold_state.hpp"
#include "render/markdown.hpp"
#include "render/transcript_row.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// Laid-out lines that the successive presentations of a streamed answer share. Items are only ever
// appended, so a presentation that reads the first n of them reads them unchanged, and a new
// presentation costs only its new lines. Readers index the items afresh on every access.
struct LaidOutLines {
  struct Item {
    SharedMarkdownLine line;
    std::uint64_t length = 0;  // span text bytes
    // The render budget walk through this line: every item passed it.
    std::uint64_t cost = 0;
    std::uint64_t spans = 0;
    bool has_table = false;  // this line or an earlier one
  };
  std::vector<Item> items;
  std::vector<std::uint64_t> starts;  // rendered offset of each item, searched by `line_at`
};

// Rendered offsets count each line's span texts and one position between consecutive lines. The
// lines are the first `shared_count` items of `shared`, then `tail`.
struct MarkdownPresentation {
  std::shared_ptr<const LaidOutLines> shared;
  std::size_t shared_count = 0;
  std::vector<SharedMarkdownLine> tail;  // laid out for one width
  std::vector<std::uint64_t> tail_starts;
  std::vector<std::uint64_t> tail_lengths;  // span text bytes of each line, as the line counts them
  std::uint64_t total_len = 0;
  std::uint64_t stable_len = 0;  // rows cut before this offset survive streamed appends
  std::uint64_t identity = 0;
  bool has_table = false;
  // When this presentation renewed the identity: the one it replaced, the revision the replaced
  // presentation was built from, and where the lines the two share from the start end. Rows cut
  // before that end lie where they lay, so an upward scan may still start at one.
  std::optional<std::uint64_t> replaced_identity;
  std::uint64_t replaced_revision = 0;
  std::uint64_t shared_len = 0;
  // Where the two stop showing the same (`unchanged_prefix`): a row that read nothing from there on
  // is cut the same way again, also from a line that was replaced by a longer one.
  std::uint64_t unchanged_len = 0;
  // The revisions of the latest presentations before this one in an unbroken line of the same
  // identity and width, oldest first, each with the rendered offset before which every
  // presentation since has held that revision's text (see `unchanged_prefix`). A row of such a
  // revision whose text lies before it is cut the same way now.
  struct Carried {
    std::uint64_t revision = 0;
    std::uint64_t unchanged_len = 0;
  };
  std::vector<Carried> carried;

  static MarkdownPresentation build(std::vector<SharedMarkdownLine> lines,
                                    std::uint64_t stable_line_count, std::uint64_t identity);
  // The first `count` items of `shared` followed by `tail`.
  static MarkdownPresentation build(std::shared_ptr<const LaidOutLines> shared, std::size_t count,
                                    std::vector<SharedMarkdownLine> tail,
                                    std::uint64_t stable_line_count, std::uint64_t identity);

  std::size_t line_count() const noexcept { return shared_count + tail.size(); }
  const SharedMarkdownLine& line(std::size_t i) const noexcept {
    return i < shared_count ? shared->items[i].line : tail[i - shared_count];
  }
  std::uint64_t line_start(std::size_t i) const noexcept {
    return i < shared_count ? shared->starts[i] : tail_starts[i - shared_count];
  }
  std::uint64_t line_length(std::size_t i) const noexcept {
    return i < shared_count ? shared->items[i].length : tail_lengths[i - shared_count];
  }

  // The line whose start is the greatest one not beyond `offset`; the presentation has lines.
  std::size_t line_at(std::uint64_t offset) const noexcept;
  // `x` moved back to a character boundary of the span that holds it; the total length from
  // there on.
  std::uint64_t floor_char_offset(std::uint64_t x) const noexcept;
  // (source offset, rendered offset) of the character at or before `x`.
  std::pair<std::uint64_t, std::uint64_t> source_offset_at(std::uint64_t x) const noexcept;
  // The rendered offset after the grapheme that starts at or before `x`.
  std::uint64_t next_grapheme_offset(std::uint64_t x) const noexcept;
};

using SharedMarkdownPresentation = std::shared_ptr<const MarkdownPresentation>;

// The rendered offset before which `after` shows what `before` showed: the lines both hold alike,
// then, in the first line that differs, the spans of the same style and source start up to where
// their texts or their source offsets part. Never beyond the shorter presentation's length.
std::uint64_t unchanged_prefix(const MarkdownPresentation& before,
                               const MarkdownPresentation& after) noexcept;

struct RowKey {
  RowAnchor anchor;  // compared as `RowAnchor::eq` plus the entry id
  std::uint64_t layout_epoch = 0;
  std::uint64_t width = 1;
  std::uint64_t fold_generation = 0;
  bool markdown = false;

  friend bool operator==(const RowKey& a, const RowKey& b) noexcept {
    return a.anchor.entry_id == b.anchor.entry_id && RowAnchor::eq(a.anchor, b.anchor) &&
           a.layout_epoch == b.layout_epoch && a.width == b.width &&
           a.fold_generation == b.fold_generation && a.markdown == b.markdown;
  }
};

struct RowKeyHash {
  std::size_t operator()(const RowKey& key) const noexcept;
};

// One layout of one entry's text: the text-row index's key.
struct EntryLayout {
  std::uint64_t entry_id = 0;
  std::uint64_t layout_epoch = 0;
  bool markdown = false;
  std::uint64_t width = 1;

  auto operator<=>(const EntryLayout&) const = default;
};

using EntryEpoch = std::pair<std::uint64_t, std::uint64_t>;  // entry id, layout epoch

struct EntryEpochHash {
  std::size_t operator()(const EntryEpoch& key) const noexcept;
};

struct MarkdownCacheEntry {
  MarkdownRenderState render_state;
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> revision;
  std::optional<std::uint64_t> render_epoch;
  // The stored lines, width-independent: the render state's stable lines followed by these.
  std::vector<SharedMarkdownLine> stored_tail;
  std::uint64_t stable_line_count = 0;
  SharedMarkdownPresentation presentation;
  std::uint64_t identity = 0;
  // The stable lines laid out for `laid_out_width`, all kept by the budget walk, as long as the
  // render state's stable lines are of `laid_out_generation`; what new presentations share.
  std::shared_ptr<LaidOutLines> laid_out;
  std::uint64_t laid_out_width = 0;
  std::uint64_t laid_out_generation = 0;
};

namespace transcript_view {

inline constexpr std::size_t kMaxRows = 4096;
inline constexpr std::uint64_t kMaxRowBytes = 2097152;
inline constexpr std::size_t kMaxMarkdownRecords = 128;
inline constexpr std::uint64_t kMaxMarkdownBytes = 2097152;
inline constexpr std::size_t kMaxCardRecords = 128;
inline constexpr std::uint64_t kMaxCardBytes = 1048576;
// How many earlier revisions a presentation carries rows over from.
inline constexpr std::size_t kMaxCarriedRevisions = 32;
// Assistant texts longer than this are wrapped plainly instead of rendered.
inline constexpr std::uint64_t kMarkdownMaxSource = 65536;

inline constexpr std::string_view kIdentityExhausted = "Markdown presentation identity exhausted";

// Role assistant and a text of 1 to 65536 bytes.
bool markdown_eligible(const TranscriptEntry& entry) noexcept;
// The alternate text when there is one, else the text.
std::string_view display_text(const TranscriptEntry& entry) noexcept;

// Estimated bytes a cached row keeps: its span texts plus 56 per span.
std::uint64_t row_retained_bytes(const TranscriptRow& row) noexcept;
// Estimated bytes of a list of Markdown lines, tables included.
std::uint64_t lines_retained_bytes(std::span<const SharedMarkdownLine> lines) noexcept;
std::uint64_t card_byte_cost(const CardPresentation& card) noexcept;

}  // namespace transcript_view

class TranscriptLayoutCache {
 public:
  TranscriptLayoutCache() = default;

  // Row cache, for the row layout only. The held row, valid until the cache next changes; a
  // stored row that is no longer valid for `entry` is removed and nothing is returned.
  // `presentation` is the entry's current one when it is Markdown-eligible.
  const CachedRow* find_row(const RowKey& key, const Transcript& transcript,
                            const TranscriptEntry& entry, const MarkdownPresentation* presentation);
  // Keeps the row unless the key is already held, then evicts oldest-inserted rows while over
  // budget (possibly this one). The row as stored, valid until the cache next changes; a row not
  // kept is still returned.
  const CachedRow& store_row(const RowKey& key, CachedRow row);
  // Drops the links that name a row leaving the cache.
  void unlink_row(const RowKey& key, const CachedRow& row);

  // The anchor of the row above the row under `key`, as learnt walking down.
  std::optional<RowAnchor> previous_row_link(const RowKey& key) const;
  // The same link, given only while the row it names is held, still valid for `entry` and
  // continues at `key`'s anchor.
  std::optional<RowAnchor> valid_previous_row_link(const RowKey& key, const Transcript& transcript,
                                                   const TranscriptEntry& entry,
                                                   const MarkdownPresentation* presentation) const;
  // The held text row of `layout` with the greatest offset below `before` that is still valid for
  // `entry`: where a forward scan for the row above `before` may start. Plain lines for plain
  // layouts, Markdown lines for Markdown ones. Held rows passed over on the way, no longer valid,
  // are dropped.
  std::optional<RowAnchor> restart_row(const EntryLayout& layout, std::uint64_t fold_generation,
                                       std::uint64_t before, const Transcript& transcript,
                                       const TranscriptEntry& entry,
                                       const MarkdownPresentation* presentation);

  SharedMarkdownPresentation markdown_presentation(const TranscriptEntry& entry,
                                                   std::uint64_t width);
  std::shared_ptr<const CardPresentation> card_presentation(const TranscriptEntry& entry);

  // Forgets what belongs to entries that left the transcript and every row that ends its entry,
  // then counts the byte totals again.
  void prune(const Transcript& transcript);

  // What the reader has opened; rows are laid out under the folds and keyed by their generation.
  FoldState& folds() noexcept { return folds_; }
  const FoldState& folds() const noexcept { return folds_; }

  // Counters.
  std::size_t row_count() const noexcept { return rows_.size(); }
  std::uint64_t row_bytes() const noexcept { return rows_.bytes(); }
  std::size_t markdown_count() const noexcept { return markdown_entries_.size(); }
  std::uint64_t markdown_bytes() const noexcept { return markdown_entries_.bytes(); }
  std::size_t card_count() const noexcept { return cards_.size(); }
  std::uint64_t card_bytes() const noexcept { return cards_.bytes(); }
  bool has_row(const RowKey& key) const { return rows_.contains(key); }
  bool has_markdown(std::uint64_t id, std::uint64_t epoch) const {
    return markdown_entries_.contains({id, epoch});
  }
  bool has_card(std::uint64_t id, std::uint64_t epoch) const {
    return cards_.contains({id, epoch});
  }
  std::uint64_t row_hits() const noexcept { return row_hits_; }
  std::uint64_t row_misses() const noexcept { return row_misses_; }
  std::size_t previous_link_count() const noexcept { return previous_rows_.size(); }
  // Calls `visit` with every cached row.
  template <typename Visit>
  void for_each_row(Visit&& visit) const {
    rows_.for_each(visit);
  }

 private:
  // Rows are used again only where they are carried over to a newer presentation, so their use
  // order is mostly the order they were stored in.
  using RowCache = BoundedLru<RowKey, CachedRow, RowKeyHash>;

  bool row_valid(const CachedRow& cached, const Transcript& transcript,
                 const TranscriptEntry& entry, const MarkdownPresentation* presentation) const;
  void drop_row(RowCache::iterator at);
  // `drop_row` but for the text-row index, which the caller keeps.
  void release_row(RowCache::iterator at);
  void unlink_previous_row(const RowKey& key, const CachedRow& row);
  void unindex_text_row(const RowKey& key, const RowAnchor& anchor);
  std::uint64_t take_identity();
  void drop_markdown(const EntryEpoch& key);
  void index_text_row(const RowKey& key, const RowAnchor& anchor);

  RowCache rows_{transcript_view::kMaxRows, transcript_view::kMaxRowBytes};
  std::unordered_map<RowKey, RowAnchor, RowKeyHash> previous_rows_;
  // Per entry layout, the anchors of the held text rows by offset; the last one is the furthest
  // row laid out.
  std::map<EntryLayout, std::map<std::uint64_t, RowAnchor>> text_rows_;
  BoundedLru<EntryEpoch, MarkdownCacheEntry, EntryEpochHash> markdown_entries_{
      transcript_view::kMaxMarkdownRecords, transcript_view::kMaxMarkdownBytes};
  // The presentation the last request got and what it asked for, while its record holds it: the
  // requests of a frame, most of them for the same entry, skip the lookup.
  struct LastMarkdown {
    EntryEpoch key;
    std::uint64_t revision = 0;
    std::uint64_t width = 0;
    SharedMarkdownPresentation presentation;
  };
  std::optional<LastMarkdown> last_markdown_;
  std::uint64_t next_presentation_identity_ = 0;
  BoundedLru<EntryEpoch, std::shared_ptr<const CardPresentation>, EntryEpochHash> cards_{
      transcript_view::kMaxCardRecords, transcript_view::kMaxCardBytes};
  FoldState folds_;
  std::uint64_t row_hits_ = 0;
  std::uint64_t row_misses_ = 0;
  // The last row `store_row` did not keep, for its caller.
  CachedRow unkept_row_;
};

namespace transcript_view {

void unlink_row(TranscriptLayoutCache& cache, const RowKey& key, const CachedRow& row);
SharedMarkdownPresentation markdown_presentation(TranscriptLayoutCache& cache,
                                                 const TranscriptEntry& entry, std::uint64_t width);
std::shared_ptr<const CardPresentation> card_presentation(TranscriptLayoutCache& cache,
                                                          const TranscriptEntry& entry);
void prune_caches(TranscriptLayoutCache& cache, const Transcript& transcript);

// The offset a text row's anchor stands at: the text offset of thinking and plain lines, the
// rendered offset of Markdown lines; none for other kinds.
std::optional<std::uint64_t> text_offset(const RowAnchor& anchor) noexcept;

}  // namespace transcript_view
}  // namespace nimb::tui
