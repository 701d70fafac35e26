// Whole main-screen frames at 200x50 with warm caches, in pairs that should cost about the same:
// a short and a long transcript (idle at the tail, idle scrolled to the middle, right after one
// streamed delta, and after a sixtieth of a second of a model's answers streamed at 2,000 deltas a
// second, also paced as the client draws them), a draft without and with a large project file list,
// a small and a large multi-line draft, and an approval of a small and a large call. Two further
// figures: an idle frame over a single 1 MiB line, and laying out 1 MiB again after an edit.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model_answers.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/terminal.hpp"
#include "ordinary_turns.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/composer.hpp"
#include "screen/frame.hpp"
#include "state/app_state.hpp"
#include "state/reducer.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/tool_card.hpp"

namespace {

using namespace nimb::tui;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 50;

std::shared_ptr<const nimb::protocol::ProjectFileSnapshot> files_of(std::size_t count) {
  auto snapshot = std::make_shared<nimb::protocol::ProjectFileSnapshot>();
  for (std::size_t i = 0; i < count; ++i) {
    snapshot->entries.push_back(
        {"src/module_" + std::to_string(i / 100) + "/file_" + std::to_string(i) + ".cpp",
         nimb::protocol::ProjectFileKind::File});
  }
  return snapshot;
}

// `lines` lines of `bytes` bytes in all, each ending in a few words and a reference.
std::string draft_of(std::size_t bytes, std::size_t lines) {
  const std::size_t per_line = bytes / lines;
  std::string line = "see @src/module_1/file_100.cpp and `code` ";
  while (line.size() + 1 < per_line) line += "word ";
  line.resize(per_line - 1);
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; i < lines; ++i) {
    text += line;
    if (i + 1 < lines) text += '\n';
  }
  return text;
}

// The draft as typed: a paste this long would stand behind a one-line label instead.
void set_draft(PromptEditor& editor, const std::string& text) {
  if (editor.replace_range(0, editor.text().size(), text).status != EditStatus::Ok) std::abort();
}

struct Screen {
  AppState state{"acme", "m-large"};
  PromptEditor editor;
  TranscriptScroll scroll;
  TranscriptLayoutCache cache;
  ComposerLayoutCache composer;
  HighlightContextCache highlight;
  ApprovalSubjectCache subjects;
  std::optional<std::string> status;
  KeyBindings bindings = KeyBindings::defaults();
  SlashCommandSource commands;
  ResolvedPalette palette;
  nimb::term::Buffer buffer{nimb::term::Rect(0, 0, kWidth, kHeight)};

  FrameRegions draw() {
    // Over the frame before, as the terminal draws each one.
    nimb::term::Frame frame = nimb::term::Frame::over_stale(buffer);
    const FrameInput input{
        .state = state,
        .scroll = scroll,
        .layout_cache = cache,
        .composer_cache = composer,
        .editor = editor,
        .status_text = status,
        .browse_selection = std::nullopt,
        .no_overlay = true,
        .completion = nullptr,
        .bindings = bindings,
        .highlight_cache = highlight,
        .subject_cache = subjects,
        .commands = commands,
        .title = "bench",
        .spinner_counter = 0,
        .elapsed = std::nullopt,
        .logo = StartupLogo::Classic,
        .new_content_below = false,
        .decision_selected = std::nullopt,
        .palette = palette,
    };
    return ui::paint_frame(frame, input);
  }
};

void run_frames(benchmark::State& bench, Screen& screen) {
  screen.draw();  // the caches fill on the first frame
  for (auto _ : bench) {
    FrameRegions regions = screen.draw();
    benchmark::DoNotOptimize(regions);
    benchmark::DoNotOptimize(screen.buffer.content().data());
  }
}

// Idle, following the tail of 10, 20 or 10,000 entries. The frame walks a screenful of rows up
// from the tail, then shows those after the pinned prompt; ten entries make fewer rows than a
// screenful, so their frame walks fewer, and 20 are the fewest that fill it: the fair match for
// 10,000. The label gives the rows walked.
void BM_FrameTranscriptIdle(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(bench.range(0));
  run_frames(bench, screen);
  TranscriptScroll scroll = screen.scroll;
  bench.SetLabel(
      std::to_string(
          transcript_view::visible_rows(scroll, *screen.state.transcript, screen.cache).size()) +
      " rows walked");
}
BENCHMARK(BM_FrameTranscriptIdle)->Arg(10)->Arg(20)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Idle, scrolled away from the tail to the middle entry of 10 or 10,000 entries.
void BM_FrameTranscriptScrolled(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(bench.range(0));
  const auto& entries = screen.state.transcript->entries();
  screen.scroll.follow_tail = false;
  screen.scroll.anchor = RowAnchor::header(entries[entries.size() / 2].id);
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameTranscriptScrolled)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A prompt streaming its reply: each delta of 31 bytes goes into one paragraph that grows to
// 60 KiB, into paragraphs of four deltas each, or into paragraphs of 200 deltas (6 KiB each; a
// paragraph stays open until the line after it ends, so with the next one's start the open tail
// still passes the 8 KiB past which its start is frozen as raw text); or the reply is a model's
// answers of about 12 KB (headings, lists, code, tables), each completed and followed by the next
// turn's, in deltas of one to four words.
class StreamedReply {
 public:
  StreamedReply(Screen& screen, std::int64_t entries, std::int64_t shape)
      : screen_(screen),
        shape_(static_cast<std::size_t>(shape)),
        paragraph_(kParagraphDeltas[shape_]),
        label_(kLabels[shape_]) {
    screen.state.transcript = nimb::tui::bench::ordinary_turns(entries);
    Transcript::make_mut(screen.state.transcript)
        .push_entry(EntryRole::User, "go on", std::nullopt, SettleState::Settled);
    screen.state.start_command("prompt-1", ActiveCommandKind::Prompt);
    Transcript::make_mut(screen.state.transcript).begin_assistant_message(turn_);
  }

  const char* label() const { return label_; }
  void append_delta() {
    Transcript& transcript = Transcript::make_mut(screen_.state.transcript);
    if (shape_ == kModelAnswers) {
      if (next_piece_ == pieces_.size()) {
        if (!answer_.empty()) {
          transcript.complete_assistant_message(turn_, std::move(answer_));
          transcript.begin_assistant_message(++turn_);
        }
        answer_ = answers_.next_answer();
        pieces_ = answers_.cut(answer_);
        next_piece_ = 0;
      }
      transcript.append_assistant_text(turn_, pieces_[next_piece_++]);
      return;
    }
    const bool ends = paragraph_ != 0 && ++deltas_ % paragraph_ == 0;
    transcript.append_assistant_text(turn_, ends ? kLast : kDelta);
  }

 private:
  static constexpr std::size_t kModelAnswers = 3;
  static constexpr std::array<std::uint64_t, 4> kParagraphDeltas = {0, 4, 200, 0};
  static constexpr std::array<const char*, 4> kLabels = {"one paragraph", "short paragraphs",
                                                         "6 KiB paragraphs", "model answers"};
  static constexpr std::string_view kDelta = "more streamed words, and more. ";
  static constexpr std::string_view kLast = "more streamed words, the end.\n\n";

  Screen& screen_;
  std::size_t shape_;
  std::uint64_t paragraph_;
  const char* label_;
  std::uint64_t deltas_ = 0;
  std::int64_t turn_ = 1;
  nimb::tui::bench::ModelAnswers answers_;
  std::string answer_;
  std::vector<std::string> pieces_;
  std::size_t next_piece_ = 0;
};

// Each frame follows one delta. Both transcript sizes take the same number of deltas, so the
// reply grows alike.
void BM_FrameAfterDelta(benchmark::State& bench) {
  Screen screen;
  StreamedReply reply(screen, bench.range(0), bench.range(1));
  bench.SetLabel(reply.label());
  screen.draw();
  for (auto _ : bench) {
    reply.append_delta();
    FrameRegions regions = screen.draw();
    benchmark::DoNotOptimize(regions);
  }
}
BENCHMARK(BM_FrameAfterDelta)
    ->Args({10, 0})
    ->Args({10'000, 0})
    ->Args({10, 1})
    ->Args({10'000, 1})
    ->Args({10, 2})
    ->Args({10'000, 2})
    ->Args({10, 3})
    ->Args({10'000, 3})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// The same screens idle: the reply streamed halfway (1,000 deltas, 31 KiB), then frames with no
// new text. The yardstick for the frame after a delta.
void BM_FrameStreamedIdle(benchmark::State& bench) {
  Screen screen;
  StreamedReply reply(screen, bench.range(0), bench.range(1));
  bench.SetLabel(reply.label());
  for (int i = 0; i < 1000; ++i) reply.append_delta();
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameStreamedIdle)
    ->ArgsProduct({{10, 10'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// A model's answers streamed at 2,000 deltas a second and drawn at 60 frames a second: 33 deltas,
// then a frame. Paced, the thread sleeps for the rest of the frame interval between two frames, as
// the client does, so each frame starts with what the other threads left in the caches; only the
// deltas and the frame are timed.
void frames_at_stream_rate(benchmark::State& bench, bool paced) {
  constexpr int kDeltasPerFrame = 33;
  constexpr auto kFrameInterval = std::chrono::milliseconds(16);
  Screen screen;
  StreamedReply reply(screen, bench.range(0), 3);
  bench.SetLabel(reply.label());
  screen.draw();
  for (auto _ : bench) {
    for (int i = 0; i < kDeltasPerFrame; ++i) reply.append_delta();
    FrameRegions regions = screen.draw();
    benchmark::DoNotOptimize(regions);
    if (paced) {
      bench.PauseTiming();
      std::this_thread::sleep_for(kFrameInterval);
      bench.ResumeTiming();
    }
  }
}

void BM_FrameAtStreamRate(benchmark::State& bench) { frames_at_stream_rate(bench, false); }
BENCHMARK(BM_FrameAtStreamRate)
    ->Arg(10)
    ->Arg(10'000)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

void BM_FrameAtStreamRatePaced(benchmark::State& bench) { frames_at_stream_rate(bench, true); }
BENCHMARK(BM_FrameAtStreamRatePaced)
    ->Arg(10)
    ->Arg(10'000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// A short draft with a reference, without a project file list and with one of 10,000 paths.
void BM_FrameDraftWithFiles(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(10);
  if (bench.range(0) > 0) {
    screen.state.project_discovery.snapshot = files_of(static_cast<std::size_t>(bench.range(0)));
  }
  set_draft(screen.editor, "please look at @src/module_1/file_100.cpp and @nope.txt");
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameDraftWithFiles)->Arg(0)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// An idle frame over a draft of 1 KiB in 10 lines and of 1 MiB in 10,000 lines: the layout is
// cached and only the visible rows are highlighted against the context.
void BM_FrameIdleDraft(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(10);
  screen.state.project_discovery.snapshot = files_of(100);
  const bool large = bench.range(0) != 0;
  set_draft(screen.editor, large ? draft_of(1'048'000, 10'000) : draft_of(1024, 10));
  bench.SetLabel(std::to_string(screen.editor.text().size()) + " bytes, " +
                 std::to_string(screen.editor.line_count()) + " lines");
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameIdleDraft)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// An idle frame over one line of 1 MiB.
void BM_FrameIdleSingleLineDraft(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(10);
  set_draft(screen.editor, draft_of(1'048'000, 1));
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameIdleSingleLineDraft)->Unit(benchmark::kMicrosecond);

// An approval of a `write` whose content is 1 KiB or 8 MiB of short lines: the box shows the
// content's start and end around the count of what it leaves out, so both should cost the same.
void BM_FrameApprovalOpen(benchmark::State& bench) {
  Screen screen;
  screen.state.transcript = nimb::tui::bench::ordinary_turns(10);
  screen.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  const auto bytes = static_cast<std::size_t>(bench.range(0));
  std::string content;
  content.reserve(bytes + 32);
  for (std::size_t line = 0; content.size() < bytes; ++line) {
    content += "line " + std::to_string(line) + " of the new file\n";
  }
  content.resize(bytes);
  ToolCallRequest request;
  request.call_key = tool_cards::call_identity_key("call-1");
  request.name = "write";
  std::uint64_t counter = 0;
  auto effects = reducer::reduce(
      screen.state,
      Action::Event{ClientEvent::ToolApprovalRequested{
          "call-1", std::move(request), "mutating",
          nimb::protocol::Json{{"path", "notes.txt"}, {"content", std::move(content)}}}},
      counter);
  if (!effects || screen.state.run_state != RunState::AwaitingApproval) std::abort();
  run_frames(bench, screen);
}
BENCHMARK(BM_FrameApprovalOpen)->Arg(1024)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

// The layout of a 1 MiB draft of 10,000 lines made again after each edit (one typed character).
void BM_ComposerLayoutAfterEdit(benchmark::State& bench) {
  PromptEditor editor;
  set_draft(editor, draft_of(1'047'000, 10'000));
  ComposerLayoutCache cache;
  for (auto _ : bench) {
    bench.PauseTiming();
    editor.insert_text("x", EditGroup::Typing);
    bench.ResumeTiming();
    const ComposerLayout& layout = ui::composer_layout(cache, editor, kWidth - 8);
    benchmark::DoNotOptimize(layout.visual_lines.data());
  }
  bench.SetLabel(std::to_string(editor.text().size()) + " bytes, " +
                 std::to_string(cache.layout ? cache.layout->visual_lines.size() : 0) + " rows");
}
BENCHMARK(BM_ComposerLayoutAfterEdit)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
