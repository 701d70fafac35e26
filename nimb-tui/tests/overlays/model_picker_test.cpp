// The model picker: "/model" and "/provider" lines, rows built from catalogs, moves, efforts, keys,
// and the drawn overlay as golden cell-buffer strings.
#include "overlays/model_picker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_keys.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using protocol::ModelCatalogEntry;
using protocol::ModelCatalogProvider;
using protocol::ModelCatalogSnapshot;
using protocol::ModelLifecycle;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;
using testing::character;
using testing::key;
using Kind = ModelPickerOutcome::Kind;
using Rows = std::vector<std::string>;

// The form that parse_command and an applied pick are expected to produce; every command this
// helper builds has persist_model_selection set.
ModelCommand configure(std::optional<std::string> provider, std::optional<std::string> model,
                       std::optional<std::string> effort, bool clear_effort) {
  ModelConfiguration c;
  c.provider = std::move(provider);
  c.model = std::move(model);
  c.effort = std::move(effort);
  c.clear_effort = clear_effort;
  c.persist_model_selection = true;
  return {ModelCommand::Configure{c}};
}

ModelCommand usage(std::string_view text) { return {ModelCommand::Usage{std::string(text)}}; }

TEST(ModelCommandLine, Parses) {
  const ModelCommand none{};
  const ModelCommand open{ModelCommand::OpenPicker{}};
  const ModelCommand show{ModelCommand::ShowProvider{}};
  // Usage texts must match parse_command's wording exactly.
  const std::string_view model_usage = "Usage: /model [provider::]model [effort|-]";
  const std::string_view provider_usage = "Usage: /provider [name]";
  const struct {
    std::string_view line;
    ModelCommand expected;
  } cases[] = {
      {"/model", open},
      {"  \t/model  ", open},
      {"\u3000/model", open},
      {"/Model", none},
      {"/models", none},
      {"model", none},
      {"", none},
      {"   ", none},
      {"x /model", none},
      {"/model gxa", configure(std::nullopt, "gxa", std::nullopt, false)},
      {"/model p::m high", configure("p", "m", "high", false)},
      {"/model\tp::m\u00a0 -", configure("p", "m", std::nullopt, true)},
      {"/model a::b::c", configure("a", "b::c", std::nullopt, false)},
      {"/model m --", configure(std::nullopt, "m", "--", false)},
      {"/model ::m", usage(model_usage)},
      {"/model p::", usage(model_usage)},
      {"/model :: high", usage(model_usage)},
      {"/model p::m high extra", usage(model_usage)},
      {"/provider", show},
      {"/provider x", configure("x", std::nullopt, std::nullopt, false)},
      {"/provider a::b", configure("a::b", std::nullopt, std::nullopt, false)},
      {"/provider x y", usage(provider_usage)},
      {"/Provider x", none},
  };
  // A command is only an exact, case-sensitive /model or /provider, with optional white space
  // (tab, U+3000, U+00A0) around it; anything else gives the empty command. The model splits at
  // the first ::, so a::b::c is provider a, model b::c. A lone - clears the effort, while -- is
  // kept as an effort named --. An empty side or an extra word gives the usage text, and /provider
  // takes its one argument whole, :: included.
  for (const auto& c : cases) EXPECT_EQ(model_picker::parse_command(c.line), c.expected) << c.line;
}

TEST(ModelCommandLine, SplitProvider) {
  using Sides = std::optional<std::pair<std::string_view, std::string_view>>;
  // The split is at the first ::, and both sides may be empty; rejecting empty sides is left to
  // parse_command.
  EXPECT_EQ(model_picker::split_provider("p::m"), Sides({"p", "m"}));
  EXPECT_EQ(model_picker::split_provider("a::b::c"), Sides({"a", "b::c"}));
  EXPECT_EQ(model_picker::split_provider("::"), Sides({"", ""}));
  EXPECT_EQ(model_picker::split_provider("p:m"), std::nullopt);
  EXPECT_EQ(model_picker::split_provider(""), std::nullopt);
}

ModelCatalogEntry model(std::string id, std::vector<std::string> levels = {},
                        std::optional<ModelLifecycle> lifecycle = std::nullopt) {
  // Fills the entry in the order id, lifecycle, effort levels.
  return {std::move(id), lifecycle, std::move(levels)};
}

ModelCatalogProvider provider(std::string name, std::string display, bool available,
                              std::vector<ModelCatalogEntry> models) {
  // The third field is the first model's id, or empty for a provider with no models.
  return {std::move(name), std::move(display), models.empty() ? "" : models[0].id, available,
          std::move(models)};
}

// Rows: 0 Orbita, 1 gxa-5, 2 gxa-4m, 3 q1, 4 Local (unavailable), 5 lumen, 6 Aldercorp, 7 cirrus.
ModelCatalogSnapshot sample_catalog(std::optional<std::string> current_effort = "high") {
  // The selection names gxa-5 while the effective model differs; the drawn header shows the
  // effective one, and current_effort seeds the current model's effort choice.
  ModelCatalogSnapshot catalog;
  catalog.selection.provider = "orbita";
  catalog.selection.model = "gxa-5";
  catalog.selection.effective_model = "gxa-5-2025";
  catalog.selection.catalog_model = "gxa-5";
  catalog.selection.effort = std::move(current_effort);
  catalog.providers = {
      provider("fake", "Fake", true, {model("f1", {"low"})}),
      provider("orbita", "Orbita", true,
               {model("gxa-5", {"low", "medium", "high"}, ModelLifecycle::Stable),
                model("gxa-4m", {}, ModelLifecycle::Preview),
                model("q1", {"low", "high"}, ModelLifecycle::Legacy)}),
      provider("local", "Local", false, {model("lumen", {"low"})}),
      provider("aldercorp", "Aldercorp", true, {model("cirrus", {"low", "high"})}),
  };
  return catalog;
}

ModelPicker loaded(ModelCatalogSnapshot catalog = sample_catalog()) {
  ModelPicker picker;
  picker.set_catalog(std::move(catalog));
  return picker;
}

std::optional<std::string> chosen(const ModelPicker& picker, const std::string& provider_name,
                                  const std::string& model_id) {
  // Returns "(none)" when no choice is stored, so a stored nullopt, meaning the default effort,
  // stays distinct from a missing key.
  const auto found = picker.effort_choices.find({provider_name, model_id});
  if (found == picker.effort_choices.end()) return "(none)";
  return found->second;
}

TEST(ModelPickerCatalog, RowsSkipTheFakeProviderAndStartOnTheCurrentModel) {
  const ModelPicker picker = loaded();
  using R = ModelPickerRow;
  // Each row is kind, provider index into catalog.providers, and model index. The fake provider at
  // index 0 yields no rows, so provider indices start at 1.
  const std::vector<R> rows{{R::Kind::Provider, 1, 0}, {R::Kind::Model, 1, 0},
                            {R::Kind::Model, 1, 1},    {R::Kind::Model, 1, 2},
                            {R::Kind::Provider, 2, 0}, {R::Kind::Model, 2, 0},
                            {R::Kind::Provider, 3, 0}, {R::Kind::Model, 3, 0}};
  EXPECT_EQ(picker.rows, rows);
  // The picker starts on the current model, gxa-5, and stores the backend's effort for that model
  // only.
  EXPECT_EQ(picker.selection, 1u);
  EXPECT_FALSE(picker.loading);
  EXPECT_EQ(chosen(picker, "orbita", "gxa-5"), "high");
  EXPECT_EQ(picker.effort_choices.size(), 1u);
  // Headings and the unavailable provider's model are not selectable, which leaves rows 1, 2, 3
  // and 7.
  EXPECT_EQ(model_picker::selectable_rows(picker.rows, *picker.catalog),
            (std::vector<std::size_t>{1, 2, 3, 7}));
  const auto selected = picker.selected_model();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->model.id, "gxa-5");

  // The backend's effort is not a level of the current model: the model starts at the default.
  EXPECT_EQ(chosen(loaded(sample_catalog("extreme")), "orbita", "gxa-5"), std::nullopt);
  // Without a catalog model there is no current row: the first selectable row.
  ModelCatalogSnapshot no_current = sample_catalog();
  no_current.selection.catalog_model.reset();
  const ModelPicker first = loaded(no_current);
  EXPECT_EQ(first.selection, 1u);
  EXPECT_TRUE(first.effort_choices.empty());
  // The current model of an unavailable provider is not a current row.
  ModelCatalogSnapshot unavailable_current = sample_catalog();
  unavailable_current.selection.provider = "local";
  unavailable_current.selection.catalog_model = "lumen";
  // local::lumen would be row 5 but is not selectable, so the picker falls back to row 1.
  EXPECT_EQ(loaded(unavailable_current).selection, 1u);
}

TEST(ModelPickerCatalog, RefreshKeepsThePickAndTheChoicesStillOffered) {
  ModelPicker picker = loaded();
  // Two selectable steps from gxa-5 land on q1, row 3.
  picker.move_selection(2);  // q1
  ASSERT_EQ(picker.selection, 3u);
  picker.effort_choices[{"orbita", "q1"}] = "high";
  picker.effort_choices[{"orbita", "gxa-5"}] = "low";
  picker.effort_choices[{"fake", "f1"}] = "low";
  // A choice for a provider missing from the catalog; the refresh drops it.
  picker.effort_choices[{"gone", "x"}] = std::nullopt;
  picker.effort_choices[{"aldercorp", "cirrus"}] = std::nullopt;

  ModelCatalogSnapshot refreshed = sample_catalog();
  refreshed.selection.catalog_model = "gxa-4m";
  // q1 now offers only low, so its stored high no longer fits and is dropped.
  refreshed.providers[1].models[2].effort_levels = {"low"};
  picker.loading = true;
  // The selection stays on q1 although the backend's current model is now gxa-4m. That model has
  // no levels, so high cannot be its effort and it is seeded with nullopt.
  picker.set_catalog(refreshed);
  EXPECT_EQ(picker.selection, 3u);
  EXPECT_EQ(chosen(picker, "orbita", "q1"), "(none)");  // its level went away
  EXPECT_EQ(chosen(picker, "orbita", "gxa-5"), "low");  // kept, not reset to the backend's
  EXPECT_EQ(chosen(picker, "fake", "f1"), "low");       // the hidden provider still counts
  EXPECT_EQ(chosen(picker, "gone", "x"), "(none)");
  EXPECT_EQ(chosen(picker, "aldercorp", "cirrus"), std::nullopt);
  EXPECT_EQ(chosen(picker, "orbita", "gxa-4m"), std::nullopt);  // the new current row's default

  // The picked model is gone: the current row.
  ModelCatalogSnapshot without_o1 = sample_catalog();
  without_o1.providers[1].models.pop_back();
  // q1 is removed, so the pick cannot be kept and the selection returns to the current row, gxa-5.
  picker.set_catalog(without_o1);
  EXPECT_EQ(picker.selection, 1u);

  // reset() clears the catalog, rows and selection but keeps the effort choices for the next
  // catalog.
  picker.reset();
  EXPECT_FALSE(picker.catalog);
  EXPECT_TRUE(picker.rows.empty());
  EXPECT_FALSE(picker.selection);
  EXPECT_FALSE(picker.effort_choices.empty());
  // After a reset there is no previous pick to keep.
  picker.move_selection(1);
  picker.set_catalog(sample_catalog());
  EXPECT_EQ(picker.selection, 1u);
}

TEST(ModelPickerCatalog, NothingAvailableMeansNoSelection) {
  ModelCatalogSnapshot catalog = sample_catalog();
  // All rows are still listed but none is selectable. There is no selection, Enter is ignored, and
  // moves and effort steps change nothing; not even the current model's effort is seeded.
  for (auto& p : catalog.providers) p.available = false;
  ModelPicker picker = loaded(catalog);
  EXPECT_EQ(picker.rows.size(), 8u);
  EXPECT_FALSE(picker.selection);
  EXPECT_EQ(picker.handle_key({KeyCode::of(Key::Enter)}, false).kind, Kind::Ignored);
  picker.move_selection(1);
  picker.cycle_effort(1);
  EXPECT_FALSE(picker.selection);
  EXPECT_TRUE(picker.effort_choices.empty());
}

TEST(ModelPickerMoves, SkipHeadingsAndUnavailableModelsAndClamp) {
  ModelPicker picker = loaded();
  const struct {
    std::int64_t step;
    std::size_t row;
  } steps[] = {
      {1, 2},
      {1, 3},
      {1, 7},  // past the heading and the unavailable provider
      {1, 7},
      {-1, 3},
      {std::numeric_limits<std::int64_t>::min(), 1},
      {-10, 1},
      {std::numeric_limits<std::int64_t>::max(), 7},
      {-2, 2},
      {10, 7},
  };
  // Steps count selectable rows {1, 2, 3, 7} and clamp at both ends. From 7, a step of -2 goes to
  // 3 and then 2. The int64 extremes must clamp without overflowing.
  for (const auto& s : steps) {
    picker.move_selection(s.step);
    EXPECT_EQ(picker.selection, s.row) << s.step;
  }
  ModelPicker empty;
  // A picker with no catalog has no rows and stays without a selection.
  empty.move_selection(1);
  EXPECT_FALSE(empty.selection);
}

TEST(ModelPickerEffort, StepsStopAtBothEnds) {
  ModelPicker picker = loaded();
  // The largest step clamps to the last selectable row, cirrus, whose levels are low and high.
  picker.move_selection(std::numeric_limits<std::int64_t>::max());  // cirrus: low, high
  const struct {
    std::int64_t step;
    std::optional<std::string> effort;
  } steps[] = {
      {1, "low"},
      {1, "high"},
      {1, "high"},
      {-1, "low"},
      {-1, std::nullopt},
      {-1, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), "high"},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const auto& s : steps) {
    // The default (nullopt) sits below the first level. Steps go default, low, high and clamp at
    // both ends, so the extremes jump straight to high or back to the default.
    picker.cycle_effort(s.step);
    EXPECT_EQ(chosen(picker, "aldercorp", "cirrus"), s.effort) << s.step;
  }
  // A stored effort that is not a level counts as the default.
  picker.effort_choices[{"aldercorp", "cirrus"}] = "medium";
  // medium is not a cirrus level, so it counts as the default and one step up gives low.
  picker.cycle_effort(1);
  EXPECT_EQ(chosen(picker, "aldercorp", "cirrus"), "low");

  // Two selectable rows up from cirrus (7 to 3 to 2) is gxa-4m. Since it has no levels the step
  // stores an explicit nullopt, which is why chosen returns nullopt rather than (none).
  picker.move_selection(-2);  // gxa-4m has no levels
  picker.cycle_effort(1);
  EXPECT_EQ(chosen(picker, "orbita", "gxa-4m"), std::nullopt);
}

TEST(ModelPickerKeys, OutcomesByStateAndModifier) {
  const auto ctrl = KeyModifiers::Ctrl;
  const auto shift = KeyModifiers::Shift;
  const struct {
    KeyEvent key;
    bool loading;
    bool applying;
    Kind kind;
    std::size_t selection_after;
  } cases[] = {
      {key(Key::Esc), false, false, Kind::Close, 1},
      {key(Key::Esc, ctrl | shift), true, true, Kind::Close, 1},
      {character(U'c', ctrl), false, true, Kind::Close, 1},
      {character(U'c', ctrl | KeyModifiers::Alt), true, false, Kind::Close, 1},
      {character(U'C', ctrl), false, false, Kind::Ignored, 1},
      {character(U'c'), false, false, Kind::Ignored, 1},
      {character(U'r'), false, false, Kind::Refresh, 1},
      {character(U'r'), true, false, Kind::Refresh, 1},
      {character(U'r'), false, true, Kind::Ignored, 1},
      {character(U'R', shift), false, false, Kind::Ignored, 1},
      {character(U'r', ctrl), false, false, Kind::Ignored, 1},
      {key(Key::Down), false, false, Kind::Ignored, 2},
      {key(Key::End), false, false, Kind::Ignored, 7},
      {key(Key::PageDown), false, false, Kind::Ignored, 7},
      {key(Key::Down, shift), false, false, Kind::Ignored, 1},
      {key(Key::Down), true, false, Kind::Ignored, 1},
      {key(Key::Down), false, true, Kind::Ignored, 1},
      {key(Key::Enter), true, false, Kind::Ignored, 1},
      {key(Key::Enter), false, true, Kind::Ignored, 1},
      {key(Key::Tab), false, false, Kind::Ignored, 1},
      {key(Key::Enter), false, false, Kind::Apply, 1},
  };
  // Esc closes in any state with any modifiers, and so does Ctrl+C with or without Alt, but not
  // Ctrl with an uppercase C and not a plain c. An unmodified r refreshes even while loading, but
  // not while applying. Moves need no modifier and neither loading nor applying; End and PageDown
  // reach row 7. Enter applies only when idle, and Tab is ignored.
  for (const auto& c : cases) {
    ModelPicker picker = loaded();
    picker.loading = c.loading;
    // The second argument says whether a change is being applied; loading is read from the
    // picker's own field.
    const ModelPickerOutcome outcome = picker.handle_key(c.key, c.applying);
    EXPECT_EQ(outcome.kind, c.kind)
        << static_cast<int>(c.key.code.key) << " " << static_cast<std::uint32_t>(c.key.code.ch);
    EXPECT_EQ(picker.selection, c.selection_after) << static_cast<int>(c.key.code.key);
  }
}

TEST(ModelPickerKeys, EnterAppliesTheModelWithItsEffort) {
  ModelPicker picker = loaded();
  // Enter on the starting row applies gxa-5 with its seeded effort, high, without clearing.
  ModelPickerOutcome outcome = picker.handle_key(key(Key::Enter), false);
  ASSERT_EQ(outcome.kind, Kind::Apply);
  EXPECT_EQ(ModelCommand{ModelCommand::Configure{outcome.configuration}},
            configure("orbita", "gxa-5", "high", false));

  // End goes to cirrus. Right, Right, Left steps from the default to low, high and back to low,
  // which is what gets applied.
  picker.handle_key(key(Key::End), false);
  picker.handle_key(key(Key::Right), false);
  picker.handle_key(key(Key::Right), false);
  picker.handle_key(key(Key::Left), false);
  outcome = picker.handle_key(key(Key::Enter), false);
  EXPECT_EQ(ModelCommand{ModelCommand::Configure{outcome.configuration}},
            configure("aldercorp", "cirrus", "low", false));

  // One more Left reaches the default, which applies as no effort with clear_effort set.
  picker.handle_key(key(Key::Left), false);
  outcome = picker.handle_key(key(Key::Enter), false);
  EXPECT_EQ(ModelCommand{ModelCommand::Configure{outcome.configuration}},
            configure("aldercorp", "cirrus", std::nullopt, true));

  // Home then Down is gxa-4m, which has no stored choice, so it too applies with the effort
  // cleared.
  picker.handle_key(key(Key::Home), false);
  picker.handle_key(key(Key::Down), false);
  outcome = picker.handle_key(key(Key::Enter), false);
  EXPECT_EQ(ModelCommand{ModelCommand::Configure{outcome.configuration}},
            configure("orbita", "gxa-4m", std::nullopt, true));
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

// Draws into a buffer of the full size; applying and status go straight to draw_overlay.
Drawn draw(const ModelPicker& picker, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette, bool applying = false,
           const std::optional<std::string>& status = std::nullopt) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      model_picker::draw_overlay(buffer, buffer.area(), picker, applying, status, palette);
  return {term::testing::dump_buffer(buffer), map};
}

TEST(ModelPickerDraw, LoadedCatalogInColour) {
  ModelPicker picker = loaded();
  // At 44 by 14 a header line sits above the box, and the legend and status lines below it.
  const Drawn drawn = draw(picker, 44, 14, testing::colour_palette(), false, "Model failed\nhere");
  // The header shows provider, effective model and effort. The selected row fills the inner width
  // in the selected style, and the unavailable provider's rows are wholly in frame colour. Preview
  // and legacy models are labelled, the legend is cut with an ellipsis, and the status newline
  // becomes a space.
  EXPECT_EQ(drawn.rows,
            Rows({
                "Current: orbita / gxa-5-2025 · high         ",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                "<fg=#a0a0a8>│Orbita                                    │</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>  orbita::gxa-5                       "
                "    </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  orbita::gxa-4m (preview)                <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  orbita::q1 (legacy)                     <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│Local (unavailable)                       │</>",
                "<fg=#a0a0a8>│  local::lumen                            │</>",
                "<fg=#a0a0a8>│Aldercorp                                 │</>",
                "<fg=#a0a0a8>│</>  aldercorp::cirrus                       <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│Effort: high  ←/→ change</>                  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc close · r ref…",
                "Model failed here                           ",
            }));
  // The clickable area starts at column 1, row 2 and is 42 wide by 8 tall, one line for each of
  // the eight catalog rows.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 42, 8), 0, 8, 1}));
}

TEST(ModelPickerDraw, MonochromeSelectionBelowTheFirstScreenful) {
  ModelPicker picker = loaded();
  picker.move_selection(std::numeric_limits<std::int64_t>::max());
  // The selection is cirrus, the last row. With room for three rows the list scrolls to rows 5 to
  // 7, and cirrus has no stored effort, so the effort line reads Default. In monochrome the
  // selection is bold reversed with no colour.
  const Drawn drawn = draw(picker, 30, 9, testing::monochrome_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "Current: orbita / gxa-5-2025 …",
                "<fg=#a1a1a1>┌ model ─────────────────────┐</>",
                "<fg=#a1a1a1>│  local::lumen              │</>",
                "<fg=#a1a1a1>│Aldercorp                   │</>",
                "<fg=#a1a1a1>│</><bold reversed>  aldercorp::cirrus         </><fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│Effort: Default  ←/→ change</> <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>└────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc…",
                "                              ",
            }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 28, 3), 5, 3, 1}));
}

TEST(ModelPickerDraw, MessagesAndApplying) {
  const ResolvedPalette palette = testing::colour_palette();
  ModelPicker loading;
  // A picker with no catalog that was never reset shows the loading line and has no clickable
  // rows; the header falls back to Select a model.
  Drawn drawn = draw(loading, 44, 7, palette);
  EXPECT_EQ(drawn.rows,
            Rows({
                "Select a model                              ",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>Loading model catalog…                    <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc close · r ref…",
                "                                            ",
            }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});

  ModelPicker unavailable;
  // After reset() the box asks for a retry, and the status text shows below the legend.
  unavailable.reset();
  drawn = draw(unavailable, 44, 7, palette, false, "backend said no");
  EXPECT_EQ(drawn.rows,
            Rows({
                "Select a model                              ",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>Catalog unavailable. Press r to retry.    <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc close · r ref…",
                "backend said no                             ",
            }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 42, 1), 0, 0, 1}));

  ModelCatalogSnapshot only_fake = sample_catalog();
  // Keeping only the hidden fake provider leaves no rows. Without an effective model or effort,
  // the header names the provider default and a default effort, cut to fit.
  only_fake.providers.resize(1);
  only_fake.selection.effective_model.reset();
  only_fake.selection.effort.reset();
  drawn = draw(loaded(only_fake), 44, 7, palette);
  EXPECT_EQ(drawn.rows,
            Rows({
                "Current: orbita / provider default · defaul…",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>No models available.                      <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc close · r ref…",
                "                                            ",
            }));

  ModelPicker applying = loaded();
  // While applying, the legend shrinks to Esc close and the row map is empty, so no row can be
  // clicked.
  drawn = draw(applying, 44, 7, palette, true);
  EXPECT_EQ(drawn.rows,
            Rows({
                "Current: orbita / gxa-5-2025 · high         ",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>  orbita::gxa-5                       "
                "    </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│Effort: high  ←/→ change</>                  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "Applying… · Esc close                       ",
                "                                            ",
            }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});

  // A refresh keeps the rows but shows the loading line and offers no rows to click.
  ModelPicker refreshing = loaded();
  refreshing.loading = true;
  drawn = draw(refreshing, 44, 7, palette);
  EXPECT_EQ(drawn.rows,
            Rows({
                "Current: orbita / gxa-5-2025 · high         ",
                "<fg=#a0a0a8>┌ model ───────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>Loading model catalog…                    <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│Effort: high  ←/→ change</>                  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
                "↑/↓ model · Enter apply · Esc close · r ref…",
                "                                            ",
            }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});
}

TEST(ModelPickerDraw, NothingAvailableIsAllMuted) {
  ModelCatalogSnapshot catalog = sample_catalog();
  // With every provider unavailable, every heading is marked, all rows are drawn in frame colour,
  // and the effort line is blank.
  for (auto& p : catalog.providers) p.available = false;
  const Drawn drawn = draw(loaded(catalog), 30, 14, testing::colour_palette());
  EXPECT_EQ(drawn.rows, Rows({
                            "Current: orbita / gxa-5-2025 …",
                            "<fg=#a0a0a8>┌ model ─────────────────────┐</>",
                            "<fg=#a0a0a8>│Orbita (unavailable)        │</>",
                            "<fg=#a0a0a8>│  orbita::gxa-5             │</>",
                            "<fg=#a0a0a8>│  orbita::gxa-4m (preview)  │</>",
                            "<fg=#a0a0a8>│  orbita::q1 (legacy)       │</>",
                            "<fg=#a0a0a8>│Local (unavailable)         │</>",
                            "<fg=#a0a0a8>│  local::lumen              │</>",
                            "<fg=#a0a0a8>│Aldercorp (unavailable)     │</>",
                            "<fg=#a0a0a8>│  aldercorp::cirrus         │</>",
                            "<fg=#a0a0a8>│</>                            <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└────────────────────────────┘</>",
                            "↑/↓ model · Enter apply · Esc…",
                            "                              ",
                        }));
}

}  // namespace
}  // namespace nimb::tui
