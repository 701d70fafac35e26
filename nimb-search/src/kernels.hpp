// The byte-classification kernels behind the scanner, one table per instruction set.
// Only plain C types appear here: the tables are built in translation units compiled for different
// instruction sets, and nothing inline may be shared between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimb::search::detail {

inline constexpr std::size_t kNotFound = ~static_cast<std::size_t>(0);

struct LiteralHit {
  std::size_t position;  // kNotFound when absent
  // Candidate checking cost more than a linear search would; nothing before `position` matches and
  // the caller goes on from there with its linear search.
  bool gave_up;
};

struct PieceFlags {
  bool nul;    // a NUL byte anywhere
  bool ascii;  // every byte below 0x80
  bool cr;     // a carriage return anywhere
};

struct QuietArgs {
  const std::uint8_t* text;  // valid UTF-8 made of whole characters
  std::size_t pos;           // a line start
  std::size_t stop;          // no line at or after this position is skipped
  std::size_t size;
  std::uint64_t max_gap;  // longest line, terminator included, that is surely within the limit
  bool ascii;
  bool cr;                      // the text may hold a carriage return
  const std::uint8_t* pattern;  // null: do not look for matches
  std::size_t pattern_size;
};

struct QuietRun {
  std::uint64_t lines;  // whole lines skipped: they hold no match and are surely within the limit
  std::size_t resume;   // start of the first line not skipped
  bool gave_up;         // as in LiteralHit; the caller switches to its linear search
};

struct Kernels {
  const char* name;
  // One pass over a piece for the facts that choose the paths after it.
  PieceFlags (*scan_piece)(const std::uint8_t* text, std::size_t size);
  // Whether the bytes are valid UTF-8 ending on a character boundary.
  bool (*utf8_valid)(const std::uint8_t* text, std::size_t size);
  // Start of the first line terminator at or after `from` in valid UTF-8, or `size`.
  std::size_t (*find_terminator)(const std::uint8_t* text, std::size_t from, std::size_t size);
  std::size_t (*count_chars)(const std::uint8_t* text, std::size_t size);
  LiteralHit (*find_literal)(const std::uint8_t* text, std::size_t size,
                             const std::uint8_t* pattern, std::size_t pattern_size);
  // Skips whole lines from `pos` that hold no match and cannot be too long.
  QuietRun (*skip_quiet)(const QuietArgs& args);
};

const Kernels* portable_kernels();
const Kernels* sse2_kernels();    // null where not built
const Kernels* avx2_kernels();    // null where not built
const Kernels* avx512_kernels();  // null where not built

// The fastest table this CPU can run.
const Kernels& best_kernels();
// Every table this CPU can run (for tests that hold them against each other).
std::size_t usable_kernels(const Kernels* out[], std::size_t capacity);

}  // namespace nimb::search::detail
