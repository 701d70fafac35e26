// Rendering throughput. Code highlighting per language: a generated 1 MiB source highlighted in the
// blocks a transcript would hand over (at most 32 KiB and 512 lines each), next to a plain byte
// scan of the same bytes with one class-table lookup per byte as the floor to compare with.
// Markdown: a whole render of a 1 MiB answer and of 16 answers of 64 KiB next to cmark-gfm's bare
// parse of the same text, and the streamed render per 32-byte delta at 1 KiB and 64 KiB.
// Transcript view: the frame of a 200x50 view that follows an answer streaming in 32-byte deltas
// (Markdown at 1 KiB and 64 KiB, plain text at 128 KiB and 1 MiB), a table of 250 and of 2000 rows
// streamed one row per delta, and paging through a 1000-entry transcript with the row cache's hit
// rate per pass and the rows laid out per page.
// File picker: ranking 10000 project paths per keystroke next to a plain subsequence scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/reports/project_files.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/file_picker.hpp"
#include "render/layout_cache.hpp"
#include "render/markdown.hpp"
#include "render/syntax.hpp"
#include "render/transcript_scroll.hpp"
#include "transcript/transcript.hpp"

namespace {

constexpr std::size_t kSourceBytes = std::size_t{1} << 20;

struct Language {
  std::string_view info;
  std::string_view sample;  // repeated up to the source size
};

constexpr std::array<Language, 14> kLanguages = {{
    {"c",
     "#include <stdio.h>\n/* sum the values\n   of a table */\nstatic int sum(const int *v, "
     "size_t n) {\n  int total = 0; // running\n  for (size_t i = 0; i < n; ++i) total += v[i] * "
     "0x10;\n  printf(\"%d\\n\", total);\n  return total;\n}\n"},
    {"c++",
     "template <typename T>\nclass Box final : public Base {\n public:\n  explicit Box(T value) "
     "noexcept : value_(value) {}\n  auto raw() const { return R\"(a \"raw\" text)\"; }\n  "
     "std::vector<int> v{1, 2, 3}; // items\n private:\n  T value_;\n};\n"},
    {"c#",
     "public sealed class Greeter : IGreeter {\n    private readonly string path = @\"C:\\dir\";\n"
     "    public async Task<int> Hello(int n) {\n        var b = n >= 10 && true; // check\n"
     "        return await Run($\"{n}\", 42);\n    }\n}\n"},
    {"java",
     "@Override\npublic static void main(String[] args) throws IOException {\n    int x = 10_000;"
     " /* note */\n    final var s = \"hello\" + x;\n    if (s instanceof String) "
     "System.out.println"
     "(s);\n}\n"},
    {"go",
     "func Add(a int, b float64) (error, int) {\n\ts := `raw text`\n\tfor i := 0; i < 10; i++ {\n"
     "\t\tfmt.Println(len(s), nil, 'x') // print\n\t}\n\treturn nil, 7\n}\n"},
    {"rust",
     "pub fn parse(input: &str) -> Result<Vec<u8>, Error> {\n    let raw = r#\"a \"raw\" text\"#;\n"
     "    /* block comment */\n    let mut out = Vec::with_capacity(16);\n    for c in "
     "input.chars() { out.push(c as u8 + 1); }\n    println!(\"{}\", raw); Ok(out)\n}\n"},
    {"javascript",
     "import { x } from \"y\";\nexport class A extends B {\n  async load(id) {\n    const url = "
     "`/items/${id}?n=${1 + 2}`; // path\n    return await fetch(url) ?? null;\n  }\n}\n"},
    {"typescript",
     "interface Props { name: string; age?: number }\ntype Id = number | string;\nexport function"
     " pick<T>(items: T[], n: number): T { return items[n % items.length] as T; }\n"},
    {"json",
     "{\n  \"name\": \"nimb\",\n  \"version\": 3,\n  \"ratio\": -1.5e3,\n  \"flags\": [true, false,"
     " null],\n  \"nested\": {\"a\": \"b\"}\n},\n"},
    {"python",
     "@dataclass\nclass Point(Base):\n    \"\"\"A point.\n    Two lines of doc.\"\"\"\n    def norm"
     "(self, x: int = 0x10) -> float:\n        return f\"{x}\" if x is not None else 1.5  # "
     "tail\n"},
    {"ruby",
     "class Foo < Bar\n  def ok?(x)\n    @count += 1 # bump\n    puts :sym, \"value #{x}\"\n    "
     "text = <<~EOS\n      body line\n    EOS\n  end\nend\n"},
    {"bash",
     "#!/bin/bash\nlocal name=\"${HOME}/x\" # home\nif [ -f \"$1\" ]; then\n  echo $? ${#a} | grep"
     " -c x\nfi\ncat <<EOF > out\nline $x\nEOF\n"},
    {"yaml",
     "# settings\nname: nimb\nversion: 3\nitems:\n  - \"quoted\"\n  - &anchor true\nflow: [a, 1, "
     "{k: v}]\nbody: |\n  text of\n  a block\nafter: ~\n"},
    {"markdown",
     "# Title\n\nSome *emphasis* and `code` with a [link](http://x.y).\n\n- item one\n- item two\n"
     "\n```py\nx = 1\n```\n> quoted text\n"},
}};

std::string source_of(std::string_view sample) {
  std::string source;
  source.reserve(kSourceBytes + sample.size());
  while (source.size() < kSourceBytes) source += sample;
  return source;
}

// Consecutive blocks of whole lines within the highlighter's limits (32 KiB, 512 lines, 1024
// ranges), each as long as they allow, so that no byte is counted that was not highlighted.
std::vector<std::string_view> blocks_of(std::string_view info, std::string_view source) {
  std::vector<std::size_t> ends;  // of each line
  for (std::size_t pos = 0; pos < source.size();) {
    const std::size_t feed = source.find('\n', pos);
    pos = feed == std::string_view::npos ? source.size() : feed + 1;
    ends.push_back(pos);
  }
  std::vector<std::string_view> blocks;
  std::size_t first = 0;  // line index
  while (first < ends.size()) {
    const std::size_t start = first == 0 ? 0 : ends[first - 1];
    const auto fits = [&](std::size_t last) {
      const std::size_t end = ends[last];
      return last - first < nimb::tui::syntax::kMaxLines &&
             end - start <= nimb::tui::syntax::kMaxCodeBytes &&
             nimb::tui::syntax::highlight_code(info, source.substr(start, end - start)).has_value();
    };
    std::size_t good = first;  // a single line always fits these samples
    std::size_t bad = ends.size();
    while (bad - good > 1) {
      const std::size_t mid = good + (bad - good) / 2;
      (fits(mid) ? good : bad) = mid;
    }
    blocks.push_back(source.substr(start, ends[good] - start));
    first = good + 1;
  }
  return blocks;
}

void BM_Highlight(benchmark::State& state) {
  const Language& language = kLanguages[static_cast<std::size_t>(state.range(0))];
  const std::string source = source_of(language.sample);
  const std::vector<std::string_view> blocks = blocks_of(language.info, source);
  state.SetLabel(std::string(language.info));
  for (auto _ : state) {
    for (const std::string_view block : blocks) {
      const nimb::tui::syntax::HighlightResult result =
          nimb::tui::syntax::highlight_code(language.info, block);
      if (!result) state.SkipWithError("refused");
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.size()));
}

void BM_ByteScan(benchmark::State& state) {
  const Language& language = kLanguages[static_cast<std::size_t>(state.range(0))];
  const std::string source = source_of(language.sample);
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) classes[c] = static_cast<std::uint8_t>(c % 11);
  state.SetLabel(std::string(language.info));
  for (auto _ : state) {
    std::uint64_t changes = 0;
    std::uint8_t last = 0;
    for (const char c : source) {
      const std::uint8_t now = classes[static_cast<unsigned char>(c)];
      changes += now != last ? 1 : 0;
      last = now;
    }
    benchmark::DoNotOptimize(changes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.size()));
}

// A mixed assistant answer: headings, paragraphs with inline styles, lists, a quote, a closed
// fenced block and, unless left out, a table; repeated up to `bytes`.
std::string answer_of(std::size_t bytes, bool tables) {
  const std::string_view piece =
      "## Step\n\nThe *parser* reads **each** block, keeps `offsets` and links to "
      "[the docs](https://example.com/docs) before it moves on to the next one.\n\n"
      "- first item with some words\n- second item\n  - nested item\n\n"
      "> A quoted remark that runs over\n> two lines.\n\n"
      "```rust\nfn main() {\n    let x = 42; // answer\n    println!(\"{}\", x);\n}\n```\n\n";
  const std::string_view table = "| name | value |\n|:-----|------:|\n| a | 1 |\n| b | 22 |\n\n";
  std::string out;
  while (out.size() < bytes) {
    out += piece;
    if (tables) out += table;
  }
  out.resize(bytes);
  return out;
}

void BM_MarkdownRender(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  std::vector<std::string> answers(count, answer_of(bytes, true));
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const std::string& answer : answers) {
      const nimb::tui::markdown::WholeRender result = nimb::tui::markdown::render(answer, 0, {});
      lines += result.lines.size();
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["lines_kept"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(count * bytes));
}

void BM_CmarkBareParse(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  std::vector<std::string> answers(count, answer_of(bytes, true));
  for (auto _ : state) {
    for (const std::string& answer : answers) nimb::tui::markdown::parse_bare(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(count * bytes));
}

// One answer streamed from empty in 32-byte deltas; the time per item is the time per delta.
void BM_MarkdownStream(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string answer = answer_of(bytes, false);
  constexpr std::size_t kDelta = 32;
  std::size_t deltas = 0;
  for (auto _ : state) {
    nimb::tui::MarkdownRenderState render_state;
    for (std::size_t n = kDelta; n < answer.size() + kDelta; n += kDelta) {
      const std::size_t length = std::min(n, answer.size());
      const nimb::tui::MarkdownRender result = nimb::tui::markdown::render_cached(
          render_state, std::string_view(answer).substr(0, length), 0, 1, false);
      benchmark::DoNotOptimize(result);
      ++deltas;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(deltas));
}

// ---- transcript view ----

using nimb::tui::EntryRole;
using nimb::tui::ScrollKind;
using nimb::tui::SettleState;
using nimb::tui::Transcript;
using nimb::tui::TranscriptLayoutCache;
using nimb::tui::TranscriptScroll;
namespace view = nimb::tui::transcript_view;

constexpr std::uint64_t kViewWidth = 200;
constexpr std::uint64_t kViewHeight = 50;

std::string prose_of(std::size_t bytes) {
  const std::string_view piece =
      "The reader keeps every offset it has seen and moves on to the next line of the log.\n";
  std::string out;
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

// Earlier entries that fill the screen, then an answer streamed up to `start` bytes.
struct StreamingView {
  Transcript transcript;
  TranscriptLayoutCache cache;
  TranscriptScroll scroll;

  StreamingView(const std::string& answer, std::size_t start) {
    for (int i = 0; i < 8; ++i) {
      transcript.push_user_prompt("question " + std::to_string(i) + "\n" + prose_of(300));
      transcript.push_entry(EntryRole::Assistant, answer_of(800, true), std::nullopt,
                            SettleState::Settled);
    }
    transcript.push_user_prompt("and now?");
    transcript.begin_assistant_message(1);
    transcript.append_assistant_text(1, std::string_view(answer).substr(0, start));
    scroll.width = kViewWidth;
    scroll.height = kViewHeight;
    benchmark::DoNotOptimize(view::visible_rows(scroll, transcript, cache));
  }
};

// The frame per 32-byte delta while the answer grows from `bytes` minus a window up to `bytes`.
void BM_StreamingFrame(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const bool markdown = state.range(1) != 0;
  const std::string answer = markdown ? answer_of(bytes, true) : prose_of(bytes);
  const std::size_t window = std::min<std::size_t>(4096, bytes / 2);
  constexpr std::size_t kDelta = 32;
  auto view_state = std::make_unique<StreamingView>(answer, bytes - window);
  std::size_t length = bytes - window;
  std::int64_t deltas = 0;
  for (auto _ : state) {
    if (length + kDelta > bytes) {
      state.PauseTiming();
      view_state = std::make_unique<StreamingView>(answer, bytes - window);
      length = bytes - window;
      state.ResumeTiming();
    }
    view_state->transcript.append_assistant_text(1,
                                                 std::string_view(answer).substr(length, kDelta));
    length += kDelta;
    const std::vector<nimb::tui::TranscriptRow> rows =
        view::visible_rows(view_state->scroll, view_state->transcript, view_state->cache);
    benchmark::DoNotOptimize(rows);
    ++deltas;
  }
  state.SetItemsProcessed(deltas);
}

// A table streamed one row per delta into the same view, each delta followed by the frame: the
// time per row must not grow with the table's length.
void BM_StreamingTableRows(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> deltas = {"Results:\n\n| step | file | result |\n|---|---|---:|\n"};
  for (std::size_t i = 0; i < rows; ++i) {
    // 2000 rows stay below the length past which an answer is not rendered as Markdown.
    deltas.push_back("| " + std::to_string(i) + " | f" + std::to_string(i % 97) + ".cpp | " +
                     std::to_string(i * 7 % 1000) + " |\n");
  }
  std::int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view_state = std::make_unique<StreamingView>(std::string(), 0);
    state.ResumeTiming();
    for (const std::string& delta : deltas) {
      view_state->transcript.append_assistant_text(1, delta);
      benchmark::DoNotOptimize(
          view::visible_rows(view_state->scroll, view_state->transcript, view_state->cache));
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}

struct PassCount {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

PassCount counts(const TranscriptLayoutCache& cache) {
  return {cache.row_hits(), cache.row_misses()};
}

double hit_rate(const PassCount& before, const PassCount& after) {
  const double hits = static_cast<double>(after.hits - before.hits);
  const double calls = hits + static_cast<double>(after.misses - before.misses);
  return calls == 0 ? 0.0 : hits / calls;
}

// PageDown from the top of a 1000-entry mixed transcript to its end, then PageUp 20 pages and
// PageDown 20, each followed by the frame; the hit rate of each pass is a counter.
void BM_TranscriptPaging(benchmark::State& state) {
  Transcript transcript;
  for (int i = 0; i < 250; ++i) {
    transcript.push_user_prompt("request " + std::to_string(i) + ": " + prose_of(120));
    transcript.push_entry(EntryRole::Assistant, answer_of(1200, i % 3 == 0), std::nullopt,
                          SettleState::Settled);
    nimb::tui::ToolCard card;
    card.name = i % 2 == 0 ? "read" : "bash";
    card.summary = "src/file_" + std::to_string(i) + ".cpp";
    card.state = nimb::tui::ToolCardState::Completed;
    transcript.push_card(card);
    transcript.push_entry(EntryRole::Assistant, prose_of(400), std::nullopt, SettleState::Settled);
  }
  double down_rate = 0;
  double up_rate = 0;
  double return_rate = 0;
  for (auto _ : state) {
    TranscriptLayoutCache cache;
    TranscriptScroll scroll;
    scroll.width = kViewWidth;
    scroll.height = kViewHeight;
    const auto frame = [&] {
      benchmark::DoNotOptimize(view::visible_rows(scroll, transcript, cache));
    };
    view::scroll_at_live_edge(scroll, ScrollKind::Home, 0, transcript, cache);
    frame();
    PassCount before = counts(cache);
    while (!scroll.follow_tail) {
      view::scroll_at_live_edge(scroll, ScrollKind::PageDown, 0, transcript, cache);
      frame();
    }
    down_rate = hit_rate(before, counts(cache));
    before = counts(cache);
    for (int i = 0; i < 20; ++i) {
      view::scroll_at_live_edge(scroll, ScrollKind::PageUp, 0, transcript, cache);
      frame();
    }
    up_rate = hit_rate(before, counts(cache));
    before = counts(cache);
    for (int i = 0; i < 20; ++i) {
      view::scroll_at_live_edge(scroll, ScrollKind::PageDown, 0, transcript, cache);
      frame();
    }
    return_rate = hit_rate(before, counts(cache));
  }
  state.counters["hit_rate_down"] = down_rate;
  state.counters["hit_rate_up20"] = up_rate;
  state.counters["hit_rate_return"] = return_rate;
}

// After the first frame, PageUp through one 64 KiB user entry: rows laid out per page (the row
// cache's lookups), against the bound of 1.5 x (height + 16).
void BM_PageUpLongEntry(benchmark::State& state) {
  Transcript transcript;
  transcript.push_user_prompt(prose_of(64 << 10));
  transcript.push_entry(EntryRole::Assistant, "done", std::nullopt, SettleState::Settled);
  std::uint64_t worst = 0;
  double mean = 0;
  for (auto _ : state) {
    TranscriptLayoutCache cache;
    TranscriptScroll scroll;
    scroll.width = kViewWidth;
    scroll.height = kViewHeight;
    benchmark::DoNotOptimize(view::visible_rows(scroll, transcript, cache));
    std::uint64_t pages = 0;
    std::uint64_t total = 0;
    worst = 0;
    while (true) {
      const std::uint64_t before = cache.row_hits() + cache.row_misses();
      const nimb::tui::ScrollOutcome out =
          view::scroll_at_live_edge(scroll, ScrollKind::PageUp, 0, transcript, cache);
      benchmark::DoNotOptimize(view::visible_rows(scroll, transcript, cache));
      if (out.moved == 0) break;
      const std::uint64_t calls = cache.row_hits() + cache.row_misses() - before;
      worst = std::max(worst, calls);
      total += calls;
      ++pages;
    }
    mean = pages == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(pages);
  }
  state.counters["layout_calls_worst"] = static_cast<double>(worst);
  state.counters["layout_calls_mean"] = mean;
  state.counters["layout_calls_bound"] = 1.5 * static_cast<double>(kViewHeight + 16);
}

// The file picker's ranking per keystroke over 10000 generated project paths, next to a plain scan
// that tests each lowercased path for the query as a subsequence: the floor the ranking compares
// with, since it scores each path in one greedy scan and keeps only the best 30.
constexpr std::size_t kProjectPaths = 10000;
constexpr std::array<std::string_view, 8> kTypedQueries{"r",     "re",     "ren",      "rend",
                                                        "rende", "render", "render/v", "render/vi"};

std::vector<nimb::protocol::ProjectFileEntry> generated_project(std::size_t count) {
  constexpr std::array<std::string_view, 16> kWords{
      "src",   "lib",    "render", "view",  "tests", "docs",  "core",   "util",
      "model", "widget", "parser", "cache", "io",    "theme", "editor", "state"};
  constexpr std::array<std::string_view, 5> kExtensions{".cpp", ".hpp", ".md", ".txt", ".json"};
  std::vector<nimb::protocol::ProjectFileEntry> entries;
  entries.reserve(count);
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  const auto next = [&seed](std::size_t bound) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((seed >> 33) % bound);
  };
  while (entries.size() < count) {
    std::string path;
    const std::size_t depth = 1 + next(4);
    for (std::size_t level = 0; level < depth; ++level) {
      if (!path.empty()) path += '/';
      path += kWords[next(kWords.size())];
      path += std::to_string(next(10));
    }
    const bool folder = next(7) == 0;
    if (!folder) path += kExtensions[next(kExtensions.size())];
    entries.push_back({std::move(path), folder ? nimb::protocol::ProjectFileKind::Directory
                                               : nimb::protocol::ProjectFileKind::File});
  }
  return entries;
}

void BM_FilePickerRank(benchmark::State& state) {
  auto snapshot = std::make_shared<nimb::protocol::ProjectFileSnapshot>();
  snapshot->entries = generated_project(kProjectPaths);
  nimb::tui::FilePicker picker;
  picker.reference = nimb::tui::FileReference{std::string(kTypedQueries[0]), 0, 2, false};
  picker.set_snapshot(snapshot);
  std::size_t keystroke = 0;
  for (auto _ : state) {
    picker.reference->query = kTypedQueries[keystroke++ % kTypedQueries.size()];
    picker.rank_rows();
    benchmark::DoNotOptimize(picker.rows.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProjectPaths));
}

void BM_SubsequenceScan(benchmark::State& state) {
  std::vector<std::string> lowered;
  for (const auto& entry : generated_project(kProjectPaths)) {
    lowered.push_back(nimb::term::to_lowercase(nimb::tui::file_picker::display_path(entry)));
  }
  std::size_t keystroke = 0;
  for (auto _ : state) {
    const std::string_view needle = kTypedQueries[keystroke++ % kTypedQueries.size()];
    std::size_t matches = 0;
    for (const std::string& path : lowered) {
      std::size_t at = 0;
      for (const char c : path) {
        if (at < needle.size() && c == needle[at]) ++at;
      }
      matches += at == needle.size() ? 1 : 0;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProjectPaths));
}

}  // namespace

BENCHMARK(BM_StreamingFrame)
    ->Args({1 << 10, 1})
    ->Args({64 << 10, 1})
    ->Args({128 << 10, 0})
    ->Args({1 << 20, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamingTableRows)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptPaging)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageUpLongEntry)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownRender)
    ->Args({1, 1 << 20})
    ->Args({16, 64 << 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkBareParse)
    ->Args({1, 1 << 20})
    ->Args({16, 64 << 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownStream)->Arg(1 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Highlight)->DenseRange(0, static_cast<int>(kLanguages.size()) - 1);
BENCHMARK(BM_ByteScan)->DenseRange(0, static_cast<int>(kLanguages.size()) - 1);
BENCHMARK(BM_FilePickerRank)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubsequenceScan)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
