// The model picker's command parsing, row building, keys and drawing.
#include "overlays/model_picker.hpp"

#include <algorithm>
#include <limits>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/overlay_draw.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui {
namespace {

using protocol::ModelCatalogEntry;
using protocol::ModelCatalogProvider;
using protocol::ModelCatalogSnapshot;
using protocol::ModelLifecycle;
using term::Key;
using term::KeyModifiers;

constexpr std::string_view kLoadingText = "Loading model catalog…";
constexpr std::string_view kUnavailableText = "Catalog unavailable. Press r to retry.";
constexpr std::string_view kEmptyText = "No models available.";
constexpr std::string_view kFooter = "↑/↓ model · Enter apply · Esc close · r refresh";
constexpr std::string_view kApplyingFooter = "Applying… · Esc close";
constexpr std::string_view kTitle = " model ";
// PageUp and PageDown move this many selectable rows, not screen rows.
constexpr std::int64_t kPageStep = 10;

// Wraps a usage line for a malformed command.
ModelCommand usage(std::string_view text) { return {ModelCommand::Usage{std::string(text)}}; }

// Every configuration built from a typed command asks for the selection to be persisted.
ModelCommand configure(ModelConfiguration configuration) {
  configuration.persist_model_selection = true;
  return {ModelCommand::Configure{std::move(configuration)}};
}

// `model` plus an optional effort word after "/model".
ModelCommand model_words(std::string_view model, std::optional<std::string_view> effort) {
  // "a::b high" gives provider "a", model "b" and effort "high". "::b" or "a::" is malformed and
  // gives the usage line. Without "::" only the model is set.
  ModelConfiguration configuration;
  if (const auto sides = model_picker::split_provider(model)) {
    if (sides->first.empty() || sides->second.empty()) return usage(model_picker::kModelUsage);
    configuration.provider = std::string(sides->first);
    configuration.model = std::string(sides->second);
  } else {
    configuration.model = std::string(model);
  }
  if (effort) {
    // "-" asks to clear the effort rather than naming a level.
    if (*effort == "-") {
      configuration.clear_effort = true;
    } else {
      configuration.effort = std::string(*effort);
    }
  }
  return configure(std::move(configuration));
}

// A provider index outside the catalog counts as unavailable.
bool provider_available(const ModelCatalogSnapshot& catalog, const ModelPickerRow& row) {
  return row.provider < catalog.providers.size() && catalog.providers[row.provider].available;
}

// Provider headings and the models of unavailable providers are never selectable.
bool is_selectable(const ModelCatalogSnapshot& catalog, const ModelPickerRow& row) {
  return row.kind == ModelPickerRow::Kind::Model && provider_available(catalog, row);
}

bool has_level(const ModelCatalogEntry& model, std::string_view effort) {
  return std::ranges::find(model.effort_levels, effort) != model.effort_levels.end();
}

// Always bold. A monochrome palette uses reversed video instead of colours; otherwise each colour
// is applied only when the palette sets it.
term::Style selected_style(const ResolvedPalette& palette) {
  term::Style style = term::Style{}.with_modifier(term::Modifier::Bold);
  if (palette.monochrome) return style.with_modifier(term::Modifier::Reversed);
  if (palette.background) style = style.with_fg(*palette.background);
  if (palette.primary) style = style.with_bg(*palette.primary);
  return style;
}

std::string heading_text(const ModelPicker& picker) {
  // Without a catalog there is no current selection to show. Otherwise the heading shows provider,
  // model and effort, with "provider default" and "default effort" for absent values.
  if (!picker.catalog) return "Select a model";
  const auto& selection = picker.catalog->selection;
  std::string text = "Current: " + selection.provider + " / ";
  text += selection.effective_model.value_or("provider default");
  text += " · ";
  text += selection.effort.value_or("default effort");
  return text;
}

std::string effort_text(const ModelPicker& picker) {
  const auto selected = picker.selected_model();
  // Empty when no model is selected. A model with no levels shows the provider default without the
  // ←/→ hint, since there is nothing to cycle.
  if (!selected) return {};
  if (selected->model.effort_levels.empty()) return "Effort: provider default";
  std::string text = "Effort: ";
  const auto choice = picker.effort_choices.find({selected->provider.name, selected->model.id});
  if (choice != picker.effort_choices.end() && choice->second) {
    text += *choice->second;
  } else {
    text += "Default";
  }
  text += "  ←/→ change";
  return text;
}

}  // namespace

void ModelPicker::reset() {
  // `effort_choices` and `drawn` are left alone. Clearing `loading` makes the overlay show the
  // unavailable text.
  catalog.reset();
  rows.clear();
  selection.reset();
  loading = false;
}

void ModelPicker::set_catalog(ModelCatalogSnapshot snapshot) {
  // The selection is a row index that means something else once the rows are rebuilt, so the
  // selected model's provider name and id are taken first, while the old catalog and rows are
  // still in place.
  std::optional<std::pair<std::string, std::string>> previous;
  if (const auto selected = selected_model()) {
    previous.emplace(selected->provider.name, selected->model.id);
  }

  // Drops a choice whose provider or model is gone, or whose level the model no longer offers; a
  // default (absent) choice survives as long as the model exists.
  std::erase_if(effort_choices, [&](const auto& choice) {
    const auto& [key, effort] = choice;
    for (const ModelCatalogProvider& provider : snapshot.providers) {
      if (provider.name != key.first) continue;
      for (const ModelCatalogEntry& model : provider.models) {
        if (model.id == key.second && (!effort || has_level(model, *effort))) return false;
      }
    }
    return true;
  });

  rows.clear();
  std::optional<std::size_t> first_selectable;
  std::optional<std::size_t> previous_row;
  std::optional<std::size_t> current_row;
  const auto& current = snapshot.selection;
  for (std::size_t p = 0; p < snapshot.providers.size(); ++p) {
    const ModelCatalogProvider& provider = snapshot.providers[p];
    // The hidden provider gets neither a heading nor model rows.
    if (provider.name == model_picker::kHiddenProvider) continue;
    // Heading rows carry only the provider index; their model index is unused.
    rows.push_back({ModelPickerRow::Kind::Provider, p, 0});
    for (std::size_t m = 0; m < provider.models.size(); ++m) {
      rows.push_back({ModelPickerRow::Kind::Model, p, m});
      // Models of unavailable providers still get rows, but they never become the first, previous
      // or current row.
      if (!provider.available) continue;
      const ModelCatalogEntry& model = provider.models[m];
      const std::size_t row = rows.size() - 1;
      if (!first_selectable) first_selectable = row;
      if (previous && !previous_row && previous->first == provider.name &&
          previous->second == model.id) {
        previous_row = row;
      }
      // For the backend's current model, its effort seeds the choice only if the model offers that
      // level. `try_emplace` keeps a choice the user already made.
      if (!current_row && current.catalog_model && provider.name == current.provider &&
          model.id == *current.catalog_model) {
        current_row = row;
        std::optional<std::string> effort;
        if (current.effort && has_level(model, *current.effort)) effort = current.effort;
        effort_choices.try_emplace({provider.name, model.id}, std::move(effort));
      }
    }
  }

  // The user's previous place comes first, then the backend's current model, then the first
  // selectable row. When all are absent the selection is cleared.
  if (previous_row) {
    selection = previous_row;
  } else if (current_row) {
    selection = current_row;
  } else {
    selection = first_selectable;
  }
  // The snapshot is moved in only after the loop, which reads it.
  catalog = std::move(snapshot);
  loading = false;
}

std::optional<ModelPicker::SelectedModel> ModelPicker::selected_model() const {
  // The returned references point into `catalog`, so they last only until the next `set_catalog`
  // or `reset`.
  if (!catalog || !selection || *selection >= rows.size()) return std::nullopt;
  const ModelPickerRow& row = rows[*selection];
  if (row.kind != ModelPickerRow::Kind::Model || row.provider >= catalog->providers.size()) {
    return std::nullopt;
  }
  const ModelCatalogProvider& provider = catalog->providers[row.provider];
  if (!provider.available || row.model >= provider.models.size()) return std::nullopt;
  return SelectedModel{provider, provider.models[row.model]};
}

void ModelPicker::move_selection(std::int64_t step) {
  if (!catalog) return;
  // Moves by position in the list of selectable rows, so headings and unavailable models are
  // skipped. With selectable rows {1, 2, 4} and the selection on 2, a step of 1 lands on row 4,
  // and a step of -10 lands on row 1. A selection that is not selectable starts from position 0.
  const std::vector<std::size_t> selectable = model_picker::selectable_rows(rows, *catalog);
  if (selectable.empty()) return;
  std::size_t position = 0;
  if (selection) {
    const auto found = std::ranges::find(selectable, *selection);
    if (found != selectable.end()) position = static_cast<std::size_t>(found - selectable.begin());
  }
  selection = selectable[overlay_draw::clamped_step(position, step, selectable.size() - 1)];
}

void ModelPicker::cycle_effort(std::int64_t step) {
  const auto selected = selected_model();
  if (!selected) return;
  const auto& levels = selected->model.effort_levels;
  std::pair<std::string, std::string> key{selected->provider.name, selected->model.id};
  // Position 0 is the default and position i + 1 is `levels[i]`, so the last position is
  // `levels.size()`. With levels {low, high} and "high" chosen (position 2), +1 stays on high, -1
  // gives low, and -1 again gives the default. A stored level the model lacks starts at 0.
  std::size_t position = 0;
  if (const auto choice = effort_choices.find(key);
      choice != effort_choices.end() && choice->second) {
    const auto found = std::ranges::find(levels, *choice->second);
    if (found != levels.end()) position = static_cast<std::size_t>(found - levels.begin()) + 1;
  }
  position = overlay_draw::clamped_step(position, step, levels.size());
  std::optional<std::string> effort;
  if (position > 0) effort = levels[position - 1];
  // An entry is written even for a model with no levels, where it stays at the default.
  effort_choices.insert_or_assign(std::move(key), std::move(effort));
}

ModelPickerOutcome ModelPicker::handle_key(const term::KeyEvent& key, bool applying) {
  using Kind = ModelPickerOutcome::Kind;
  const bool modified = key.modifiers != KeyModifiers::None;
  // Esc and Ctrl+C close the picker even while applying or loading.
  if (key.code.key == Key::Esc) return {Kind::Close, {}};
  if (key.code.key == Key::Char) {
    if (key.code.ch == U'c' && term::contains(key.modifiers, KeyModifiers::Ctrl)) {
      return {Kind::Close, {}};
    }
    // Unmodified "r" refreshes even while loading, but not while a configure request is
    // outstanding.
    if (modified || applying) return {};
    if (key.code.ch == U'r') return {Kind::Refresh, {}};
    return {};
  }
  // Every other key is ignored when it has modifiers, or while a request is applying or the
  // catalog is loading.
  if (modified || applying || loading) return {};
  switch (key.code.key) {
    case Key::Enter: {
      const auto selected = selected_model();
      // Enter does nothing without a selected model.
      if (!selected) return {};
      ModelPickerOutcome outcome{Kind::Apply, {}};
      outcome.configuration.provider = selected->provider.name;
      outcome.configuration.model = selected->model.id;
      const auto choice = effort_choices.find({selected->provider.name, selected->model.id});
      if (choice != effort_choices.end()) outcome.configuration.effort = choice->second;
      // An absent choice, or an entry holding the default, sends an explicit clear so the
      // provider's default effort applies.
      outcome.configuration.clear_effort = !outcome.configuration.effort.has_value();
      outcome.configuration.persist_model_selection = true;
      return outcome;
    }
    case Key::Left:
      cycle_effort(-1);
      break;
    case Key::Right:
      cycle_effort(1);
      break;
    case Key::Up:
      move_selection(-1);
      break;
    case Key::Down:
      move_selection(1);
      break;
    case Key::Home:
      // The extreme steps reach the first or last selectable row; `clamped_step` handles them
      // without overflow.
      move_selection(std::numeric_limits<std::int64_t>::min());
      break;
    case Key::End:
      move_selection(std::numeric_limits<std::int64_t>::max());
      break;
    case Key::PageUp:
      move_selection(-kPageStep);
      break;
    case Key::PageDown:
      move_selection(kPageStep);
      break;
    default:
      break;
  }
  return {};
}

namespace model_picker {

ModelCommand parse_command(std::string_view line) {
  const std::vector<std::string_view> words = white_space_words(line);
  // A line that does not start with '/' is not a model command; the default variant is
  // `NotModelCommand`.
  if (words.empty() || words.front().front() != '/') return {};
  const std::string_view command = words.front();
  const std::size_t arguments = words.size() - 1;
  if (command == "/model") {
    // "/model" alone opens the picker, one or two arguments configure, and more gives the usage
    // line.
    if (arguments == 0) return {ModelCommand::OpenPicker{}};
    if (arguments > 2) return usage(kModelUsage);
    return model_words(words[1],
                       arguments == 2 ? std::optional<std::string_view>(words[2]) : std::nullopt);
  }
  if (command == "/provider") {
    // "/provider" alone shows the provider, one argument configures only the provider, and more
    // gives the usage line.
    if (arguments == 0) return {ModelCommand::ShowProvider{}};
    if (arguments > 1) return usage(kProviderUsage);
    ModelConfiguration configuration;
    configuration.provider = std::string(words[1]);
    return configure(std::move(configuration));
  }
  // Any other slash command is left for other parsers.
  return {};
}

std::optional<std::pair<std::string_view, std::string_view>> split_provider(std::string_view text) {
  const std::size_t separator = text.find("::");
  if (separator == std::string_view::npos) return std::nullopt;
  // Only the first "::" splits, so "a::b::c" gives "a" and "b::c".
  return std::pair{text.substr(0, separator), text.substr(separator + 2)};
}

std::vector<std::size_t> selectable_rows(std::span<const ModelPickerRow> rows,
                                         const ModelCatalogSnapshot& catalog) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (is_selectable(catalog, rows[i])) out.push_back(i);
  }
  return out;
}

std::vector<term::Line> row_lines(std::span<const ModelPickerRow> visible, std::size_t first,
                                  const ModelPicker& picker, const ResolvedPalette& palette,
                                  std::size_t width) {
  std::vector<term::Line> lines;
  if (!picker.catalog) return lines;
  const ModelCatalogSnapshot& catalog = *picker.catalog;
  lines.reserve(visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const ModelPickerRow& row = visible[i];
    std::string text;
    // An index outside the catalog leaves the text empty rather than failing.
    if (row.provider < catalog.providers.size()) {
      const ModelCatalogProvider& provider = catalog.providers[row.provider];
      if (row.kind == ModelPickerRow::Kind::Provider) {
        text = provider.display_name;
        if (!provider.available) text += " (unavailable)";
      } else if (row.model < provider.models.size()) {
        const ModelCatalogEntry& model = provider.models[row.model];
        text = "  " + provider.name + "::" + model.id;
        if (model.lifecycle == ModelLifecycle::Preview) text += " (preview)";
        if (model.lifecycle == ModelLifecycle::Legacy) text += " (legacy)";
      }
    }
    term::Style style;
    // `selection` is an absolute row index, so it is compared with `first + i`. The selected style
    // wins over the muted style of unselectable rows.
    if (picker.selection == first + i) {
      style = selected_style(palette);
    } else if (!is_selectable(catalog, row)) {
      style = display::muted_style(palette);
    }
    lines.emplace_back(fit_to_width(text, width), style);
  }
  return lines;
}

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const ModelPicker& picker,
                           bool applying, const std::optional<std::string>& status,
                           const ResolvedPalette& palette) {
  using term::Constraint;
  // One line each for heading, footer and status; the box takes the rest, at least 3 lines.
  const auto [heading, box, footer, status_line] = term::vertical_layout(
      area,
      {Constraint::length(1), Constraint::min(3), Constraint::length(1), Constraint::length(1)});
  overlay_draw::draw_fitted(buffer, heading, heading_text(picker));

  term::Block block;
  block.with_borders()
      .with_border_style(display::muted_style(palette))
      .with_title_top_left(term::Line(std::string(kTitle)));
  block.render(box, buffer);
  // Inside the border, the list takes what is left above the single effort line.
  const auto [list, effort] =
      term::vertical_layout(block.inner(box), {Constraint::min(1), Constraint::length(1)});

  std::size_t first = 0;
  // Loading wins over a missing catalog, which wins over an empty row list.
  if (picker.loading) {
    overlay_draw::draw_fitted(buffer, list, kLoadingText);
  } else if (!picker.catalog) {
    overlay_draw::draw_fitted(buffer, list, kUnavailableText);
  } else if (picker.rows.empty()) {
    overlay_draw::draw_fitted(buffer, list, kEmptyText);
  } else if (!list.is_empty()) {
    if (picker.selection)
      first = *picker.selection - std::min<std::size_t>(*picker.selection, list.height - 1u);
    // Shows at most the list height and never past the last row.
    const std::size_t shown = std::min<std::size_t>(
        picker.rows.size() - std::min(first, picker.rows.size()), list.height);
    const auto visible = std::span<const ModelPickerRow>(picker.rows).subspan(first, shown);
    overlay_draw::draw_rows(buffer, list, row_lines(visible, first, picker, palette, list.width));
  }
  overlay_draw::draw_fitted(buffer, effort, effort_text(picker), display::muted_style(palette));
  overlay_draw::draw_fitted(buffer, footer, applying ? kApplyingFooter : kFooter);
  if (status) overlay_draw::draw_fitted(buffer, status_line, *status);

  // No rows are reported while applying or loading.
  if (applying || picker.loading) return {};
  OverlayRowMap map;
  map.area = list;
  map.first_row = first;
  // Repeats the visible-row count used above; with no rows it is 0.
  map.row_count =
      std::min<std::size_t>(picker.rows.size() - std::min(first, picker.rows.size()), list.height);
  map.row_height = 1;
  return map;
}

}  // namespace model_picker
}  // namespace nimb::tui
