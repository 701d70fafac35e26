// The frame entry against a bare terminal draw of the same main screen at 200x50: the entry adds
// the surface choice, the palette, the completion refresh, the synchronized-update bracket and the
// frame's results. Both draw an App built alike into a terminal whose output only counts bytes,
// with no change between frames, a status text that changes a few cells, a theme switch that
// repaints every cell, a one-line and a one-page scroll in the middle of a long transcript, and a
// streamed delta at the tail. Reports the cells one step changes and the bytes written per frame
// and, as a pager would write them, the text of the rows it changed (for the stream, also the
// text's own bytes per frame).
//
// The pager estimate against `less` itself (figures/pager_figures.py beside this file): given the
// 85 text rows of the two pages the one-page scroll moves between (its transcript rows, the
// scrollbar column left out, one row a line), `less -z42` in a 200x44 tmux pane writes 2,124 B for
// a page forward (the new lines, scrolling) and 2,858 B for a page back (each line after a reverse
// index), a mean of 2,491 B a page; the estimate, counted on the step up, is 2,539 B.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "controller/frame_draw.hpp"
#include "nimb/term/terminal.hpp"
#include "ordinary_turns.hpp"
#include "overlays/theme.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/frame.hpp"

namespace {

using namespace nimb::tui;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 50;
constexpr std::string_view kVersion = "9.9.9";

// Turns of prose whose lines differ in length and words from one turn to the next, so that a
// scroll changes every row it moves, as reading back through a real conversation does.
std::shared_ptr<Transcript> varied_turns(std::int64_t turns) {
  static constexpr std::string_view kWords[] = {
      "the",   "build",  "keeps", "its",   "cache",  "between",  "runs,", "so",
      "a",     "change", "to",    "one",   "header", "rebuilds", "only",  "what",
      "reads", "it;",    "tests", "start", "from",   "a",        "clean", "tree."};
  auto transcript = std::make_shared<Transcript>();
  std::mt19937 words(7);
  const auto sentence = [&](std::size_t length) {
    std::string text;
    for (std::size_t w = 0; w < length; ++w) {
      if (!text.empty()) text += ' ';
      text += kWords[words() % std::size(kWords)];
    }
    return text;
  };
  for (std::int64_t i = 0; i < turns; ++i) {
    const auto n = static_cast<std::size_t>(i);
    transcript->push_entry(EntryRole::User, sentence(4 + n % 9), std::nullopt,
                           SettleState::Settled);
    std::string reply;
    for (std::size_t p = 0; p < 1 + n % 3; ++p) {
      reply += sentence(20 + (n * 13 + p * 7) % 45) + "\n\n";
    }
    reply += "- " + sentence(3 + n % 6) + "\n- " + sentence(5 + n % 4) + "\n";
    transcript->push_entry(EntryRole::Assistant, reply, std::nullopt, SettleState::Settled);
  }
  return transcript;
}

class CountingOutput final : public nimb::term::Output {
 public:
  explicit CountingOutput(std::uint64_t& bytes) : bytes_(bytes) {}
  std::expected<void, std::error_code> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return {};
  }

 private:
  std::uint64_t& bytes_;
};

enum class Change : std::uint8_t { None, FewCells, Full, ScrollLine, ScrollPage, Stream };

// A screen full of ordinary turns under the default theme, mouse reporting on.
struct Scene {
  explicit Scene(Change change_kind)
      : change(change_kind),
        terminal(std::make_unique<CountingOutput>(written),
                 []() -> std::expected<nimb::term::Size, std::error_code> {
                   return nimb::term::Size{kWidth, kHeight};
                 }) {
    const bool scrolls = change == Change::ScrollLine || change == Change::ScrollPage;
    app.state.transcript = scrolls ? varied_turns(80) : bench::ordinary_turns(200);
    app.mouse_enabled = true;
    app.status = std::string(kStatusA);
    themes[0] = app.theme.current;
    themes[1] = theme::theme_named("nimb-light");
    if (themes[1] == nullptr) std::abort();
    palettes[0] = theme::resolve_palette(*themes[0], app.monochrome);
    palettes[1] = theme::resolve_palette(*themes[1], app.monochrome);
    if (change == Change::Stream) {
      Transcript::make_mut(app.state.transcript)
          .push_entry(EntryRole::User, "go on", std::nullopt, SettleState::Settled);
      app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
      Transcript::make_mut(app.state.transcript).begin_assistant_message(1);
    }
  }

  // After the first frame has laid the transcript out: the scrolls start a few pages above the
  // tail.
  void prepare() {
    if (change == Change::ScrollLine || change == Change::ScrollPage) {
      for (int i = 0; i < 4; ++i) scroll(ScrollKind::PageUp, 1);
    }
  }

  void scroll(ScrollKind kind, std::int32_t count) {
    transcript_view::scroll(app.scroll, kind, count, *app.state.transcript, app.layout_cache,
                            false);
  }

  // Flips to the other variant of the changing part; both sides call it once per frame.
  void step() {
    flip = !flip;
    switch (change) {
      case Change::None:
        break;
      case Change::FewCells:
        app.status = std::string(flip ? kStatusB : kStatusA);
        break;
      case Change::Full:
        app.theme.current = themes[flip ? 1 : 0];
        break;
      case Change::ScrollLine:
        scroll(ScrollKind::Lines, flip ? -1 : 1);
        break;
      case Change::ScrollPage:
        scroll(flip ? ScrollKind::PageUp : ScrollKind::PageDown, 1);
        break;
      case Change::Stream:
        Transcript::make_mut(app.state.transcript).append_assistant_text(1, kDelta);
        text_bytes += kDelta.size();
        break;
    }
  }
  const ResolvedPalette& palette() const {
    return palettes[change == Change::Full && flip ? 1 : 0];
  }

  static constexpr std::string_view kStatusA = "Saved 3 files";
  static constexpr std::string_view kStatusB = "Moved 7 notes";
  // About one delta of 50 a second of a reply written at a reading pace.
  static constexpr std::string_view kDelta = "more streamed words, and more. ";

  Change change;
  bool flip = false;
  App app = nimb::tui::testing::make_app();
  std::uint64_t written = 0;
  std::uint64_t text_bytes = 0;
  nimb::term::Terminal terminal;
  const Theme* themes[2] = {nullptr, nullptr};
  ResolvedPalette palettes[2];
};

struct StepChange {
  std::size_t cells = 0;
  // What a pager writes for the same step: the text of each row from its first to its last
  // changed character, and a line break.
  std::size_t row_text_bytes = 0;
};

// What differs between the screen shown now and the one after the next step.
StepChange change_of_step(Scene& scene, const std::function<bool()>& draw) {
  const nimb::term::Buffer before = scene.terminal.current_buffer();
  scene.step();
  if (!draw()) std::abort();
  StepChange change;
  const auto now = scene.terminal.current_buffer().content();
  for (std::size_t y = 0; y < kHeight; ++y) {
    // The text from the first to the last changed cell that shows a character.
    std::size_t first = kWidth;
    std::size_t last = 0;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::size_t i = y * kWidth + x;
      if (now[i] == before.content()[i]) continue;
      ++change.cells;
      if (now[i].symbol() != " " && !now[i].symbol().empty()) {
        first = std::min(first, x);
        last = x;
      }
    }
    if (first > last) continue;
    for (std::size_t x = first; x <= last; ++x) {
      change.row_text_bytes += std::max<std::size_t>(now[y * kWidth + x].symbol().size(), 1);
    }
    change.row_text_bytes += 2;
  }
  scene.step();
  if (!draw()) std::abort();
  return change;
}

// Fills the caches and paints the first frame, counts the cells one step changes, then times
// a step and a frame at a time.
void run(benchmark::State& bench, Scene& scene, const std::function<bool()>& draw) {
  if (!draw()) std::abort();
  scene.prepare();
  if (!draw()) std::abort();
  const StepChange change = change_of_step(scene, draw);
  bench.counters["cells_changed"] = static_cast<double>(change.cells);
  bench.counters["row_text_bytes"] = static_cast<double>(change.row_text_bytes);
  scene.written = 0;
  scene.text_bytes = 0;
  std::uint64_t frames = 0;
  for (auto _ : bench) {
    scene.step();
    if (!draw()) bench.SkipWithError("draw failed");
    ++frames;
  }
  bench.counters["bytes_per_frame"] =
      static_cast<double>(scene.written) / static_cast<double>(frames);
  if (scene.change == Change::Stream) {
    bench.counters["text_bytes_per_frame"] =
        static_cast<double>(scene.text_bytes) / static_cast<double>(frames);
  }
}

// The toolkit's draw of the base screen alone, from the same App fields the entry hands it.
void BM_BareTerminalDraw(benchmark::State& bench) {
  Scene scene(static_cast<Change>(bench.range(0)));
  App& app = scene.app;
  HighlightContextCache highlight;
  ApprovalSubjectCache subjects;
  const SlashCommandSource commands{};
  const std::function<bool()> draw = [&]() {
    auto drawn = scene.terminal.draw([&](nimb::term::Frame& frame) {
      FrameRegions regions = ui::paint_frame(frame, FrameInput{
                                                        .state = app.state,
                                                        .scroll = app.scroll,
                                                        .layout_cache = app.layout_cache,
                                                        .composer_cache = app.composer_layout,
                                                        .editor = app.composer,
                                                        .status_text = app.status,
                                                        .browse_selection = app.browser.selection(),
                                                        .no_overlay = true,
                                                        .completion = nullptr,
                                                        .bindings = app.keybindings,
                                                        .highlight_cache = highlight,
                                                        .subject_cache = subjects,
                                                        .commands = commands,
                                                        .title = kVersion,
                                                        .spinner_counter = app.activity_frame,
                                                        .elapsed = std::nullopt,
                                                        .logo = app.drawn_logo,
                                                        .new_content_below = false,
                                                        .decision_selected = app.decision_highlight,
                                                        .palette = scene.palette(),
                                                    });
      benchmark::DoNotOptimize(regions);
    });
    return drawn.has_value();
  };
  run(bench, scene, draw);
}

// The frame entry over the same screen.
void BM_DrawFrame(benchmark::State& bench) {
  Scene scene(static_cast<Change>(bench.range(0)));
  DrawContext context{std::string(kVersion)};
  const std::function<bool()> draw = [&]() {
    return draw_app_frame(scene.app, scene.terminal, context).has_value();
  };
  run(bench, scene, draw);
}

// Arg 0: no change; 1: a few cells; 2: every cell; 3: a one-line scroll; 4: a one-page scroll;
// 5: a streamed delta.
BENCHMARK(BM_BareTerminalDraw)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
