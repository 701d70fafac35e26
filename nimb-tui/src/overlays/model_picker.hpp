// The model picker: the "/model" and "/provider" lines, the " model " overlay's rows built from the
// backend's catalog with the effort chosen per model, its keys and its drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/reports/model_catalog.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/text.hpp"
#include "overlays/drawn_mark.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

using protocol::ModelConfiguration;

// What a composer line asks of the model choice.
struct ModelCommand {
  struct Configure {
    ModelConfiguration configuration;
    friend bool operator==(const Configure& a, const Configure& b) {
      const auto& x = a.configuration;
      const auto& y = b.configuration;
      return x.provider == y.provider && x.model == y.model && x.effort == y.effort &&
             x.clear_effort == y.clear_effort &&
             x.persist_model_selection == y.persist_model_selection;
    }
  };
  struct OpenPicker {
    friend bool operator==(const OpenPicker&, const OpenPicker&) = default;
  };
  struct ShowProvider {
    friend bool operator==(const ShowProvider&, const ShowProvider&) = default;
  };
  // A malformed "/model" or "/provider": the usage line to show.
  struct Usage {
    std::string text;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  struct NotModelCommand {
    friend bool operator==(const NotModelCommand&, const NotModelCommand&) = default;
  };

  std::variant<NotModelCommand, Configure, OpenPicker, ShowProvider, Usage> value;

  friend bool operator==(const ModelCommand&, const ModelCommand&) = default;
};

// A heading (the provider's index) or a model (the provider's index and the model's index in it).
struct ModelPickerRow {
  enum class Kind : std::uint8_t { Provider, Model };
  Kind kind = Kind::Provider;
  std::size_t provider = 0;
  std::size_t model = 0;

  friend bool operator==(const ModelPickerRow&, const ModelPickerRow&) = default;
};

struct ModelPickerOutcome {
  enum class Kind : std::uint8_t { Ignored, Close, Refresh, Apply };
  Kind kind = Kind::Ignored;
  // Set for `Apply`.
  ModelConfiguration configuration;
};

// The effort chosen for (provider name, model id); an absent value is the provider's default.
using EffortChoices = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

class ModelPicker {
 public:
  // An absent selection, no rows and no catalog; `loading` says whether one is on its way.
  std::optional<std::size_t> selection;
  std::vector<ModelPickerRow> rows;
  std::optional<protocol::ModelCatalogSnapshot> catalog;
  EffortChoices effort_choices;
  bool loading = true;
  // A frame has shown the picker: until then only Esc and Ctrl+C reach it.
  DrawnMark<Shown> drawn;

  struct SelectedModel {
    const protocol::ModelCatalogProvider& provider;
    const protocol::ModelCatalogEntry& model;
  };

  // The catalog request failed: rows, selection and catalog go; the effort choices stay.
  void reset();
  // Rebuilds the rows, keeping the user's place and the effort choices the new catalog still
  // offers.
  void set_catalog(protocol::ModelCatalogSnapshot snapshot);
  // The selected model when it is a model of an available provider.
  std::optional<SelectedModel> selected_model() const;
  // Moves among the selectable rows, clamped at both ends.
  void move_selection(std::int64_t step);
  // Steps the selected model's effort through the default and its levels, clamped at both ends.
  void cycle_effort(std::int64_t step);
  // `applying`: a configure request is outstanding.
  ModelPickerOutcome handle_key(const term::KeyEvent& key, bool applying);
};

namespace model_picker {

inline constexpr std::string_view kModelUsage = "Usage: /model [provider::]model [effort|-]";
inline constexpr std::string_view kProviderUsage = "Usage: /provider [name]";
// The provider the picker never lists.
inline constexpr std::string_view kHiddenProvider = "fake";

ModelCommand parse_command(std::string_view line);

// The two sides of the first "::", either of them possibly empty; none without "::".
std::optional<std::pair<std::string_view, std::string_view>> split_provider(std::string_view text);

// Indexes of the model rows of available providers, in row order.
std::vector<std::size_t> selectable_rows(std::span<const ModelPickerRow> rows,
                                         const protocol::ModelCatalogSnapshot& catalog);

// One line per row of `visible`, the first of which is row `first`, fitted to `width`.
std::vector<term::Line> row_lines(std::span<const ModelPickerRow> visible, std::size_t first,
                                  const ModelPicker& picker, const ResolvedPalette& palette,
                                  std::size_t width);

// Draws the overlay into `area`; the rows it drew, or an empty map while loading or applying.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const ModelPicker& picker,
                           bool applying, const std::optional<std::string>& status,
                           const ResolvedPalette& palette);

}  // namespace model_picker
}  // namespace nimb::tui
