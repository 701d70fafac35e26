// A minimal edit script between two token sequences (Myers' algorithm in linear space, no deadline)
// and its grouping into hunks with context. Any hashable token works: lines here, words elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimb::tui::text_diff {

enum class DiffOp : std::uint8_t { Equal, Delete, Insert };

// `length` tokens from `old_start` (Equal, Delete) and from `new_start` (Equal, Insert); the other
// start is where the run stands in the other sequence.
struct DiffRun {
  DiffOp op = DiffOp::Equal;
  std::size_t old_start = 0;
  std::size_t new_start = 0;
  std::size_t length = 0;

  bool operator==(const DiffRun&) const = default;
};

// The script over token ids: runs in order, none empty, no two neighbours of one kind, and between
// two equal runs all deletions before all insertions, so that equal inputs give equal scripts.
std::vector<DiffRun> diff_ids(std::span<const std::size_t> old_ids,
                              std::span<const std::size_t> new_ids);

// The script over tokens: each distinct token is compared once, by hashing it to an id.
template <class Token, class Hash = std::hash<Token>, class Equal = std::equal_to<Token>>
std::vector<DiffRun> diff(std::span<const Token> old_tokens, std::span<const Token> new_tokens) {
  std::unordered_map<Token, std::size_t, Hash, Equal> ids;
  const auto intern = [&ids](std::span<const Token> tokens) {
    std::vector<std::size_t> out;
    out.reserve(tokens.size());
    for (const Token& token : tokens)
      out.push_back(ids.try_emplace(token, ids.size()).first->second);
    return out;
  };
  const std::vector<std::size_t> old_ids = intern(old_tokens);
  const std::vector<std::size_t> new_ids = intern(new_tokens);
  return diff_ids(old_ids, new_ids);
}

struct DiffHunk {
  std::size_t old_start = 0;
  std::size_t old_length = 0;
  std::size_t new_start = 0;
  std::size_t new_length = 0;
  std::vector<DiffRun> runs;

  bool operator==(const DiffHunk&) const = default;
};

// The changes of a script with up to `context` equal tokens around them; changes separated by at
// most twice `context` equal tokens share a hunk.
std::vector<DiffHunk> group_hunks(std::span<const DiffRun> runs, std::size_t context);

// The lines of a text, each with its line feed; a last line without one is a line too.
std::vector<std::string_view> split_lines_keep_ends(std::string_view text);

}  // namespace nimb::tui::text_diff
