// Overlay costs that land on every frame or every key: palette resolution (the NO_COLOR grays
// included), the preferences scanner and writer, and the model picker's row build and draw.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "nimb/term/buffer.hpp"
#include "overlays/model_picker.hpp"
#include "overlays/theme.hpp"
#include "overlays/theme_preferences.hpp"

namespace nimb::tui {
namespace {

// Arg 1 resolves with NO_COLOR. The index walks the whole catalog in turn, so consecutive
// iterations resolve different themes rather than repeating one.
void BM_ResolvePalette(benchmark::State& state) {
  const bool no_color = state.range(0) != 0;
  const auto& themes = theme::catalog().themes;
  std::size_t i = 0;
  for (auto _ : state) {
    ResolvedPalette palette = theme::resolve_palette(themes[i++ % themes.size()], no_color);
    benchmark::DoNotOptimize(palette);
  }
  state.SetLabel(no_color ? "NO_COLOR" : "colour");
}
BENCHMARK(BM_ResolvePalette)->Arg(0)->Arg(1);

// No level passes against black and mid gray together: all 256 levels are tried.
void BM_ContrastAdjustedGrayNoPass(benchmark::State& state) {
  const std::array<term::Color, 2> backgrounds{term::Color::rgb(0, 0, 0),
                                               term::Color::rgb(128, 128, 128)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        theme::contrast_adjusted_gray(term::Color::rgb(100, 100, 100), backgrounds));
  }
}
BENCHMARK(BM_ContrastAdjustedGrayNoPass);

void BM_FindTheme(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(theme::find_theme("DAWN"));
}
BENCHMARK(BM_FindTheme);

// A preferences text of about `bytes` bytes: the client's members and preserved nested ones.
std::string preferences_text(std::size_t bytes) {
  std::string text = R"({"theme": "nimb-storm", "last_dark_theme": "nimb-storm", )"
                     R"("startup_logo": "classic")";
  for (std::size_t i = 0; text.size() + 80 < bytes; ++i) {
    text += ",\n  \"member" + std::to_string(i) +
            R"(": {"list": [1, 2.5, -3e2, true, null], "text": "caf\u00e9 \"q\""})";
  }
  text += "}\n";
  return text;
}

void BM_ParsePreferences(benchmark::State& state) {
  const std::string text = preferences_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto map = theme_preferences::parse_json(text);
    benchmark::DoNotOptimize(map);
  }
  // Bytes per iteration are the generated text's actual size, not the requested argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePreferences)->Arg(100)->Arg(65536);

void BM_SerializePreferences(benchmark::State& state) {
  // Parsed once, outside the loop, so only serialize is timed, on the roughly 64 KiB map.
  const auto map = theme_preferences::parse_json(preferences_text(65536));
  for (auto _ : state) {
    std::string text = theme_preferences::serialize(*map);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerializePreferences);

protocol::ModelCatalogSnapshot catalog(std::size_t providers, std::size_t models) {
  protocol::ModelCatalogSnapshot snapshot;
  // The selection names the middle provider and model. For 128 providers of 32 models that is
  // "provider64" and "model16".
  snapshot.selection.provider = "provider" + std::to_string(providers / 2);
  snapshot.selection.catalog_model = "model" + std::to_string(models / 2);
  snapshot.selection.effort = "high";
  for (std::size_t p = 0; p < providers; ++p) {
    protocol::ModelCatalogProvider provider;
    provider.name = "provider" + std::to_string(p);
    provider.display_name = "Provider " + std::to_string(p);
    provider.default_model = "model0";
    // Providers 0, 3, 6 and every later multiple of three are marked unavailable.
    provider.available = p % 3 != 0;
    for (std::size_t m = 0; m < models; ++m) {
      provider.models.push_back({"model" + std::to_string(m),
                                 protocol::ModelLifecycle::Preview,
                                 {"low", "medium", "high"}});
    }
    snapshot.providers.push_back(std::move(provider));
  }
  return snapshot;
}

void BM_ModelPickerSetCatalog(benchmark::State& state) {
  const auto snapshot = catalog(static_cast<std::size_t>(state.range(0)), 32);
  ModelPicker picker;
  // The first set_catalog runs before the loop, so each timed call replaces an already filled
  // catalog. The same snapshot is reused each time.
  picker.set_catalog(snapshot);
  for (auto _ : state) {
    picker.set_catalog(snapshot);
    benchmark::DoNotOptimize(picker.rows.data());
  }
  // Items are the rows the picker built from the last snapshot, counted once per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * picker.rows.size()));
}
BENCHMARK(BM_ModelPickerSetCatalog)->Arg(4)->Arg(128);

void BM_ModelPickerDraw(benchmark::State& state) {
  ModelPicker picker;
  picker.set_catalog(catalog(128, 32));
  picker.move_selection(1000);
  const ResolvedPalette palette = theme::resolve_palette(*theme::theme_named("nimb"), false);
  // The buffer covers 100 columns and 40 rows and is reset every frame, so each draw starts from a
  // cleared buffer.
  term::Buffer buffer(term::Rect(0, 0, 100, 40));
  for (auto _ : state) {
    buffer.reset();
    benchmark::DoNotOptimize(
        model_picker::draw_overlay(buffer, buffer.area(), picker, false, std::nullopt, palette));
  }
}
BENCHMARK(BM_ModelPickerDraw);

void BM_ModelPickerKeys(benchmark::State& state) {
  ModelPicker picker;
  picker.set_catalog(catalog(128, 32));
  const term::KeyEvent down{term::KeyCode::of(term::Key::Down)};
  const term::KeyEvent home{term::KeyCode::of(term::Key::Home)};
  std::size_t i = 0;
  for (auto _ : state) {
    // Every 64th key is Home and the rest are Down, so after 63 Down presses the walk restarts
    // from the top.
    benchmark::DoNotOptimize(picker.handle_key(++i % 64 == 0 ? home : down, false));
  }
}
BENCHMARK(BM_ModelPickerKeys);

}  // namespace
}  // namespace nimb::tui

BENCHMARK_MAIN();
