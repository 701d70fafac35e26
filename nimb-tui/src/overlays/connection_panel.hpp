// The provider connection overlay: the connection methods of the backend's catalog, a masked API
// key entry and the progress of a device-code login; its keys, its pastes and its drawing. The
// panel sends nothing: each key returns an outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/reports/connection.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/terminal.hpp"
#include "nimb/term/text.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

using protocol::ConnectionMethodSnapshot;
using protocol::ConnectionProviderSnapshot;

struct ConnectionPanelOutcome {
  enum class Kind : std::uint8_t {
    Ignored,
    Close,
    Refresh,
    KeyEntryStarted,
    SubmitKey,
    RemoveCredential,
    BeginDeviceLogin,
    CancelLogin,
  };
  Kind kind = Kind::Ignored;
  // The method's provider for `KeyEntryStarted`, `RemoveCredential` and `BeginDeviceLogin`.
  std::string provider;

  friend bool operator==(const ConnectionPanelOutcome&, const ConnectionPanelOutcome&) = default;
};

// A view of the key as typed; the panel keeps holding it.
struct EnteredKey {
  std::string_view provider;
  std::string_view key;
};

struct TakenKey {
  std::string provider;
  protocol::CleansedString key;
};

class ConnectionPanel {
 public:
  // Longest key the entry holds, in bytes.
  static constexpr std::size_t kMaxKeyBytes = 8192;

  struct Browse {
    // Index into the flat list of methods, provider after provider.
    std::optional<std::size_t> selection;
  };
  // The key is never copied out while typed: one buffer of `kMaxKeyBytes` holds it from the start
  // and is wiped whenever bytes leave it.
  struct KeyEntry {
    std::string provider;
    protocol::CleansedString key;
  };
  struct DeviceLogin {
    std::string provider;
    std::optional<std::string> verification_uri;
    std::optional<std::string> user_code;
    bool progress_seen = false;
    std::uint32_t attempt = 0;
    // First message line shown; the draw clamps it.
    std::uint64_t scroll = 0;
  };
  using Mode = std::variant<Browse, KeyEntry, DeviceLogin>;

  // Browse mode, first row selected when there is any row.
  explicit ConnectionPanel(std::vector<ConnectionProviderSnapshot> providers);

  const std::vector<ConnectionProviderSnapshot>& providers() const noexcept { return providers_; }
  const Mode& mode() const noexcept { return mode_; }
  // The method at a row of the flat list, or none past its end.
  const ConnectionMethodSnapshot* method_at(std::size_t row) const noexcept;
  std::size_t row_count() const noexcept;

  // A click on method row `row`: selects it in browse mode when the row exists; false otherwise.
  bool select_row(std::size_t row);
  // A newer catalog: a browse selection stays while it still names a row, else the first row.
  void set_catalog(std::vector<ConnectionProviderSnapshot> providers);
  // Browse mode, first row selected when there is any; a key being typed is wiped.
  void reset_to_browse();
  // Follows a login for `provider`: no challenge yet, no progress, scrolled to the top.
  void begin_device_login(std::string provider);
  // Reports for another provider than the login's, or outside a login, are dropped.
  void set_device_code(const protocol::DeviceCodeChallenge& challenge);
  void set_device_progress(const protocol::DeviceCodeProgress& progress);
  // The draw's clamp of the login scroll to the lines there are.
  void clamp_scroll(std::uint64_t largest) noexcept;

  // In key entry with a key that is not blank: the provider and the key, still held by the panel.
  std::optional<EnteredKey> entered_key() const;
  // In key entry: moves the key out and leaves the entry empty; a blank key is wiped instead and
  // gives none.
  std::optional<TakenKey> take_key();
  // From key entry back to browse mode, first row selected, wiping what was typed.
  void end_key_entry();
  // From a device login back to browse mode, first row selected; other modes stay as they are.
  void end_device_login();

  ConnectionPanelOutcome handle_key(const term::KeyEvent& key);
  // Whether the key would confirm an action in the current mode.
  bool is_confirm_key(const term::KeyEvent& key) const noexcept;
  // In key entry, appends the printable characters of `text` until one would pass the byte bound.
  // `text` is wiped in every mode: it may hold a key.
  void paste(std::string& text);

 private:
  std::vector<ConnectionProviderSnapshot> providers_;
  Mode mode_;
};

namespace connection_panel {

// The row of one method, fitted to `width`: marker, provider, label, kind and where its credential
// comes from.
term::Line method_status(const ConnectionMethodSnapshot& method, bool selected, std::size_t width,
                         const ResolvedPalette& palette);

// Draws the panel's current view into `area`. Key entry places the terminal cursor after the mask;
// the login view stores its clamped scroll. The method rows in browse mode, else an empty map.
OverlayRowMap draw_overlay(term::Frame& frame, term::Rect area, ConnectionPanel& panel,
                           const ResolvedPalette& palette);

}  // namespace connection_panel
}  // namespace nimb::tui
