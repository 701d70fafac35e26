// Myers' O((N+M)D) difference in linear space: find a point on an optimal path by running the
// search from both ends until the paths meet, then solve both halves the same way.
#include "transcript/text_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace nimb::tui::text_diff {

namespace {

using Index = std::ptrdiff_t;

// The furthest x that diagonal k reaches with d edits, one edit on from the previous round kept in
// `v`, and then along the equal tokens that `same(x, y)` finds in this direction.
template <class Same>
Index furthest(const std::vector<Index>& v, Index offset, Index k, Index d, Index n, Index m,
               const Same& same) {
  const auto at = [&](Index diagonal) { return v[static_cast<std::size_t>(offset + diagonal)]; };
  Index x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
  Index y = x - k;
  while (x < n && y < m && same(x, y)) {
    ++x;
    ++y;
  }
  return x;
}

class Differ {
 public:
  Differ(std::span<const std::size_t> a, std::span<const std::size_t> b) : a_(a), b_(b) {}

  std::vector<DiffRun> run() && {
    solve(0, a_.size(), 0, b_.size());
    return std::move(runs_);
  }

 private:
  void emit(DiffOp op, std::size_t old_start, std::size_t new_start, std::size_t length) {
    if (length == 0) return;
    if (!runs_.empty() && runs_.back().op == op) {
      runs_.back().length += length;
      return;
    }
    runs_.push_back({op, old_start, new_start, length});
  }

  void solve(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    std::size_t prefix = 0;
    while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) ++prefix;
    emit(DiffOp::Equal, a0, b0, prefix);
    a0 += prefix;
    b0 += prefix;
    std::size_t suffix = 0;
    while (a0 < a1 - suffix && b0 < b1 - suffix && a_[a1 - 1 - suffix] == b_[b1 - 1 - suffix]) {
      ++suffix;
    }
    a1 -= suffix;
    b1 -= suffix;
    if (a0 == a1) {
      emit(DiffOp::Insert, a0, b0, b1 - b0);
    } else if (b0 == b1) {
      emit(DiffOp::Delete, a0, b0, a1 - a0);
    } else if (const auto split = bisect(a0, a1, b0, b1)) {
      // Both ends differ here, so the edit distance is at least 2 and the split point lies strictly
      // inside: each half is a smaller problem.
      solve(a0, a0 + split->first, b0, b0 + split->second);
      solve(a0 + split->first, a1, b0 + split->second, b1);
    } else {
      emit(DiffOp::Delete, a0, b0, a1 - a0);
      emit(DiffOp::Insert, a1, b0, b1 - b0);
    }
    emit(DiffOp::Equal, a1, b1, suffix);
  }

  // One direction of the search: the furthest x reached on each diagonal (-1 where none is yet),
  // and how many diagonals at either edge have left the grid and are skipped from then on.
  struct Frontier {
    std::vector<Index> x;
    Index skip_low = 0;
    Index skip_high = 0;

    void reset(std::size_t size, Index offset) {
      x.assign(size, -1);
      x[static_cast<std::size_t>(offset + 1)] = 0;
      skip_low = skip_high = 0;
    }
  };

  struct Grid {
    Index n = 0;
    Index m = 0;
    Index offset = 0;
    Index delta = 0;
  };

  // Extends `self` by round d; when `check`, looks for a diagonal where it meets `other`. The
  // meeting point is returned in forward coordinates.
  template <class Same>
  static std::optional<std::pair<std::size_t, std::size_t>> extend(Frontier& self,
                                                                   const Frontier& other,
                                                                   const Grid& g, Index d,
                                                                   bool forward, bool check,
                                                                   const Same& same) {
    for (Index k = -d + self.skip_low; k <= d - self.skip_high; k += 2) {
      const Index x = furthest(self.x, g.offset, k, d, g.n, g.m, same);
      self.x[static_cast<std::size_t>(g.offset + k)] = x;
      if (x > g.n) {
        self.skip_high += 2;
        continue;
      }
      if (x - k > g.m) {
        self.skip_low += 2;
        continue;
      }
      const Index other_slot = g.offset + g.delta - k;
      if (!check || other_slot < 0 || other_slot >= static_cast<Index>(other.x.size())) continue;
      const Index other_x = other.x[static_cast<std::size_t>(other_slot)];
      if (other_x == -1) continue;
      const Index forward_x = forward ? x : other_x;
      const Index forward_k = forward ? k : g.delta - k;
      if (forward_x + (forward ? other_x : x) >= g.n) {
        return std::pair{static_cast<std::size_t>(forward_x),
                         static_cast<std::size_t>(forward_x - forward_k)};
      }
    }
    return std::nullopt;
  }

  // A point (x, y), relative to (a0, b0), where a forward and a reverse furthest-reaching path of
  // an optimal script meet.
  std::optional<std::pair<std::size_t, std::size_t>> bisect(std::size_t a0, std::size_t a1,
                                                            std::size_t b0, std::size_t b1) {
    Grid g;
    g.n = static_cast<Index>(a1 - a0);
    g.m = static_cast<Index>(b1 - b0);
    const Index max_d = (g.n + g.m + 1) / 2;
    g.offset = max_d;
    g.delta = g.n - g.m;
    const auto size = static_cast<std::size_t>(2 * max_d + 2);
    forward_.reset(size, g.offset);
    reverse_.reset(size, g.offset);
    // With an odd difference of lengths the paths can first meet on a forward step, else on a
    // reverse one.
    const bool odd = g.delta % 2 != 0;
    const auto same = [&](Index x, Index y) {
      return a_[a0 + static_cast<std::size_t>(x)] == b_[b0 + static_cast<std::size_t>(y)];
    };
    const auto same_reversed = [&](Index x, Index y) { return same(g.n - x - 1, g.m - y - 1); };
    for (Index d = 0; d < max_d; ++d) {
      if (auto hit = extend(forward_, reverse_, g, d, true, odd, same)) return hit;
      if (auto hit = extend(reverse_, forward_, g, d, false, !odd, same_reversed)) return hit;
    }
    return std::nullopt;
  }

  std::span<const std::size_t> a_;
  std::span<const std::size_t> b_;
  std::vector<DiffRun> runs_;
  Frontier forward_;
  Frontier reverse_;
};

// Within each stretch between equal runs: one deletion run, then one insertion run.
std::vector<DiffRun> order_changes(const std::vector<DiffRun>& runs) {
  std::vector<DiffRun> out;
  out.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size();) {
    if (runs[i].op == DiffOp::Equal) {
      out.push_back(runs[i++]);
      continue;
    }
    const std::size_t old_start = runs[i].old_start;
    const std::size_t new_start = runs[i].new_start;
    std::size_t deleted = 0;
    std::size_t inserted = 0;
    for (; i < runs.size() && runs[i].op != DiffOp::Equal; ++i) {
      (runs[i].op == DiffOp::Delete ? deleted : inserted) += runs[i].length;
    }
    if (deleted != 0) out.push_back({DiffOp::Delete, old_start, new_start, deleted});
    if (inserted != 0) out.push_back({DiffOp::Insert, old_start + deleted, new_start, inserted});
  }
  return out;
}

void close_hunk(std::vector<DiffHunk>& hunks, DiffHunk& hunk) {
  hunk.old_start = hunk.runs.front().old_start;
  hunk.new_start = hunk.runs.front().new_start;
  for (const DiffRun& r : hunk.runs) {
    if (r.op != DiffOp::Insert) hunk.old_length += r.length;
    if (r.op != DiffOp::Delete) hunk.new_length += r.length;
  }
  hunks.push_back(std::move(hunk));
  hunk = DiffHunk{};
}

}  // namespace

std::vector<DiffRun> diff_ids(std::span<const std::size_t> old_ids,
                              std::span<const std::size_t> new_ids) {
  return order_changes(Differ(old_ids, new_ids).run());
}

std::vector<DiffHunk> group_hunks(std::span<const DiffRun> runs, std::size_t context) {
  std::vector<DiffHunk> hunks;
  DiffHunk hunk;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const DiffRun& r = runs[i];
    if (r.op != DiffOp::Equal) {
      if (hunk.runs.empty() && i > 0 && runs[i - 1].op == DiffOp::Equal) {
        const DiffRun& before = runs[i - 1];
        const std::size_t lead = std::min(context, before.length);
        const std::size_t skip = before.length - lead;
        if (lead != 0) {
          hunk.runs.push_back(
              {DiffOp::Equal, before.old_start + skip, before.new_start + skip, lead});
        }
      }
      hunk.runs.push_back(r);
    } else if (!hunk.runs.empty()) {
      if (i + 1 < runs.size() && r.length <= 2 * context) {
        hunk.runs.push_back(r);
        continue;
      }
      const std::size_t trail = std::min(context, r.length);
      if (trail != 0) hunk.runs.push_back({DiffOp::Equal, r.old_start, r.new_start, trail});
      close_hunk(hunks, hunk);
    }
  }
  if (!hunk.runs.empty()) close_hunk(hunks, hunk);
  return hunks;
}

std::vector<std::string_view> split_lines_keep_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t feed = text.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

}  // namespace nimb::tui::text_diff
