// The prompt editor's keys on a 1 KiB draft beside a 1 MiB draft of 10000 lines and a 1 MiB draft
// on one line: typing, Backspace and one-cluster motions at the end, and vertical moves, look only
// at the cursor's surroundings, so the three should cost about the same. The rest are figures to
// know: a middle insertion, a new undo step's snapshot, word motions over a long line, and the
// display layout with 64 markers.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/prompt_editor.hpp"

namespace {

using nimb::term::Key;
using nimb::term::KeyCode;
using nimb::term::KeyEvent;
using nimb::term::KeyModifiers;
using nimb::tui::EditGroup;
using nimb::tui::PromptEditor;

enum Draft : std::int64_t { kSmall, kLines, kOneLine };

// Just under 10000 lines of about 104 bytes, with room to type.
constexpr std::size_t kLarge = 1030000;
// Keys between two resets of a draft that the loop grows or shrinks.
constexpr std::int64_t kRun = 512;

// Words, punctuation, a wide and a combining character and a tab, in lines of `line` bytes.
std::string draft_text(std::size_t bytes, std::size_t line) {
  static constexpr std::string_view kPiece = "the quick, brown fox \u65e5\u672c cafe\u0301\tjumps ";
  std::string text;
  text.reserve(bytes);
  std::size_t column = 0;
  while (text.size() < bytes) {
    for (const char c : kPiece) {
      if (text.size() == bytes) break;
      if (column + 1 >= line && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        text += '\n';
        column = 0;
        break;
      }
      text += c;
      ++column;
    }
  }
  return text;
}

PromptEditor editor_for(std::int64_t draft) {
  PromptEditor editor;
  switch (draft) {
    case kSmall:
      editor.replace_range(0, 0, draft_text(1024, 104));
      break;
    case kLines:
      editor.replace_range(0, 0, draft_text(kLarge, 104));
      break;
    default:
      editor.replace_range(0, 0, draft_text(kLarge, kLarge + 1));
      break;
  }
  return editor;
}

void to_middle(PromptEditor& editor) {
  editor.handle_key({KeyCode::of(Key::Home), KeyModifiers::Ctrl});
  while (editor.cursor() < editor.text().size() / 2) editor.handle_key({KeyCode::of(Key::Right)});
}

const char* label_of(std::int64_t draft) {
  switch (draft) {
    case kSmall:
      return "1 KiB";
    case kLines:
      return "1 MiB, 10000 lines";
    default:
      return "1 MiB, one line";
  }
}

KeyEvent key(Key k, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::of(k), modifiers};
}

// Runs `step` on a copy of `base`, restoring the copy every kRun steps outside the timing.
template <typename Step>
void run_resetting(benchmark::State& state, const PromptEditor& base, Step step) {
  PromptEditor editor = base;
  std::int64_t done = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(step(editor));
    if (++done == kRun) {
      state.PauseTiming();
      editor = base;
      done = 0;
      state.ResumeTiming();
    }
  }
  state.SetLabel(label_of(state.range(0)));
}

void BM_TypeAtEnd(benchmark::State& state) {
  PromptEditor base = editor_for(state.range(0));
  base.handle_key({KeyCode::character('a')});  // the typing step is open
  run_resetting(state, base,
                [](PromptEditor& e) { return e.handle_key({KeyCode::character('x')}); });
}

void BM_BackspaceAtEnd(benchmark::State& state) {
  PromptEditor base = editor_for(state.range(0));
  base.handle_key(key(Key::Backspace));  // the Backspace step is open
  run_resetting(state, base, [](PromptEditor& e) { return e.handle_key(key(Key::Backspace)); });
}

// Two keys that undo each other's motion, so the cursor stays where it is.
void run_there_and_back(benchmark::State& state, PromptEditor& editor, KeyEvent there,
                        KeyEvent back) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(editor.handle_key(there));
    benchmark::DoNotOptimize(editor.handle_key(back));
  }
  state.SetLabel(label_of(state.range(0)));
}

void BM_LeftRightAtEnd(benchmark::State& state) {
  PromptEditor editor = editor_for(state.range(0));
  run_there_and_back(state, editor, key(Key::Left), key(Key::Right));
}

void BM_UpDownInTheMiddle(benchmark::State& state) {
  PromptEditor editor = editor_for(state.range(0));
  to_middle(editor);
  run_there_and_back(state, editor, key(Key::Up), key(Key::Down));
}

void BM_TypeInTheMiddle(benchmark::State& state) {
  PromptEditor base = editor_for(state.range(0));
  to_middle(base);
  base.handle_key({KeyCode::character('a')});
  run_resetting(state, base,
                [](PromptEditor& e) { return e.handle_key({KeyCode::character('x')}); });
}

// Every edit of its own group copies the draft into a snapshot.
void BM_NewUndoStep(benchmark::State& state) {
  const PromptEditor base = editor_for(state.range(0));
  run_resetting(state, base, [](PromptEditor& e) {
    return e.replace_range(e.text().size(), e.text().size(), "x");
  });
}

void BM_WordLeftRightInTheMiddle(benchmark::State& state) {
  PromptEditor editor = editor_for(state.range(0));
  to_middle(editor);
  run_there_and_back(state, editor, key(Key::Left, KeyModifiers::Ctrl),
                     key(Key::Right, KeyModifiers::Ctrl));
}

void BM_DisplayLayout64Markers(benchmark::State& state) {
  PromptEditor editor;
  const std::string pasted = draft_text(static_cast<std::size_t>(state.range(0)), 104);
  for (int i = 0; i < 64; ++i) {
    editor.paste(pasted);
    editor.insert_text(" and\n", EditGroup::Typing);
  }
  for (auto _ : state) benchmark::DoNotOptimize(editor.display_layout());
  state.SetLabel(std::to_string(editor.markers().size()) + " markers, " +
                 std::to_string(editor.text().size()) + " bytes");
}

BENCHMARK(BM_TypeAtEnd)->Arg(kSmall)->Arg(kLines)->Arg(kOneLine);
BENCHMARK(BM_BackspaceAtEnd)->Arg(kSmall)->Arg(kLines)->Arg(kOneLine);
BENCHMARK(BM_LeftRightAtEnd)->Arg(kSmall)->Arg(kLines)->Arg(kOneLine);
BENCHMARK(BM_UpDownInTheMiddle)->Arg(kSmall)->Arg(kLines);
BENCHMARK(BM_TypeInTheMiddle)->Arg(kSmall)->Arg(kLines)->Arg(kOneLine);
BENCHMARK(BM_NewUndoStep)->Arg(kSmall)->Arg(kLines);
BENCHMARK(BM_WordLeftRightInTheMiddle)->Arg(kSmall)->Arg(kOneLine);
BENCHMARK(BM_DisplayLayout64Markers)->Arg(2400)->Arg(16000);

}  // namespace

BENCHMARK_MAIN();
