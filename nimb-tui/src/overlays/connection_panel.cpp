// The connection panel's modes, keys and the three views it draws.
#include "overlays/connection_panel.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/overlay_draw.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using Kind = ConnectionPanelOutcome::Kind;
using overlay_draw::colour_style;
using term::Key;
using term::KeyModifiers;

constexpr std::string_view kBrowseTitle = " connect provider ";
constexpr std::string_view kNoMethodsText = "No connection methods reported.";
constexpr std::string_view kBrowseFooter =
    "↑/↓ move · PgUp/PgDn · Home/End · Enter connect · d remove stored credential · r refresh · "
    "Esc close";
constexpr std::string_view kEmptyBrowseFooter = "r refresh · Esc close";
constexpr std::string_view kKeyPrompt = "› ";
constexpr std::string_view kBullet = "•";
constexpr std::string_view kLongKeyFooter = " Enter save · Backspace edit · Esc cancel ";
constexpr std::string_view kShortKeyFooter = " Enter save · Esc cancel ";
// Width at which the key box switches from the short footer to the long footer.
constexpr std::uint16_t kLongKeyFooterWidth = 48;
constexpr std::string_view kEnvironmentHint = " is set and takes precedence over a saved key.";
constexpr std::string_view kKeyHint =
    "Paste or type the key. It stays masked and is saved to Nimb's auth file.";
constexpr std::string_view kRequestingText = "Requesting device code…";
constexpr std::string_view kLoginFooter = "↑↓ scroll · Esc/Ctrl-C cancel";
// One page of movement, used both for the browse selection and for the device-login scroll.
constexpr std::int64_t kPageStep = 10;

bool is_plain(const term::KeyEvent& key) noexcept { return key.modifiers == KeyModifiers::None; }

bool is_char(const term::KeyEvent& key, char32_t c) noexcept {
  return key.code.key == Key::Char && key.code.ch == c;
}

bool is_ctrl_c(const term::KeyEvent& key) noexcept {
  return is_char(key, U'c') && term::contains(key.modifiers, KeyModifiers::Ctrl);
}

bool holds_ctrl_or_alt(const term::KeyEvent& key) noexcept {
  return term::contains(key.modifiers, KeyModifiers::Ctrl) ||
         term::contains(key.modifiers, KeyModifiers::Alt);
}

// A character the key may hold: a Unicode scalar value that is not a control character.
bool is_key_character(char32_t c) noexcept {
  // Rules out the surrogate range U+D800 to U+DFFF and anything above U+10FFFF, so `utf8_length`
  // and `append_utf8` only ever get a real scalar value.
  const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  return scalar && !term::is_control(c);
}

// Byte length of the character's UTF-8 encoding, so the bound can be checked before appending; for
// example U+00E9 takes 2 and U+20AC takes 3.
constexpr std::size_t utf8_length(char32_t c) noexcept {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

// Appends one character unless it would take the key past its bound; false when it did not fit.
// The bound is checked first: the buffer was reserved for the bound, and growing past it would
// leave a copy of the key behind.
bool append_key_character(protocol::CleansedString& key, char32_t c) {
  std::string& buffer = key.buffer();
  if (buffer.size() + utf8_length(c) > ConnectionPanel::kMaxKeyBytes) return false;
  term::append_utf8(buffer, c);
  return true;
}

// Steps back over continuation bytes (10xxxxxx) to the lead byte and truncates there. For "aé" (61
// C3 A9), end goes 3→2→1 and stops on C3, leaving "a". An empty key truncates to 0 and stays
// empty.
void remove_last_character(protocol::CleansedString& key) {
  std::string_view text = key.view();
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0u) != 0x80u) break;
  }
  key.truncate(end);
}

// A key of only white space counts as empty, both for Enter and for `take_key`.
bool is_blank(std::string_view key) { return trim_white_space(key).empty(); }

// Reserves the full bound up front, so `append_key_character` never has to grow the buffer.
protocol::CleansedString empty_key() {
  return protocol::CleansedString::with_capacity(ConnectionPanel::kMaxKeyBytes);
}

// Row 0 when any method exists; no selection when the catalog is empty, which is what keeps `rows
// - 1` in `handle_key` from being used at zero rows.
std::optional<std::size_t> first_row(const ConnectionPanel& panel) {
  if (panel.row_count() == 0) return std::nullopt;
  return 0;
}

// The api_key method of `provider` whose key an environment variable supplies, if any.
const ConnectionMethodSnapshot* environment_key_method(
    const std::vector<ConnectionProviderSnapshot>& providers, std::string_view provider) {
  for (const ConnectionProviderSnapshot& p : providers) {
    for (const ConnectionMethodSnapshot& m : p.methods) {
      if (m.provider == provider && m.kind == "api_key" && m.source == "environment" &&
          m.environment_variable) {
        return &m;
      }
    }
  }
  return nullptr;
}

// Draws one bullet per character while they fit in `room`. Otherwise it draws an ellipsis followed
// by `room - 1` bullets, so a count of 10 with room 5 gives the ellipsis and 4 bullets.
std::string key_mask(std::size_t count, std::size_t room) {
  std::string mask;
  if (count > room) {
    mask = display::kEllipsis;
    count = room > 0 ? room - 1 : 0;
  }
  for (std::size_t i = 0; i < count; ++i) mask += kBullet;
  return mask;
}

// Draws the bordered list of every provider's methods, one row each, with a footer line below it.
// It returns which rows ended up where.
OverlayRowMap draw_browse(term::Buffer& buffer, term::Rect area, const ConnectionPanel& panel,
                          const ConnectionPanel::Browse& browse, const ResolvedPalette& palette) {
  using term::Constraint;
  const term::Style muted = colour_style(palette.muted);
  const auto [box, footer] =
      term::vertical_layout(area, {Constraint::min(2), Constraint::length(1)});
  term::Block block;
  block.with_borders().with_border_style(muted).with_title_top_left(
      term::Line(std::string(kBrowseTitle)));
  block.render(box, buffer);
  const term::Rect inside = block.inner(box);

  const std::size_t rows = panel.row_count();
  const std::size_t list_height = overlay_draw::inner_extent(box.height);
  const std::size_t list_width = overlay_draw::inner_extent(box.width);
  // Scrolls the list so the selected row lies inside the list height. With no selection the list
  // starts at the top.
  const std::size_t first =
      browse.selection ? overlay_draw::first_shown(*browse.selection, list_height) : 0;
  // Rows left from `first`, capped at the inner height; the inner `min` keeps the subtraction from
  // wrapping if `first` were past the end.
  const std::size_t shown = std::min(rows - std::min(first, rows), std::size_t{inside.height});
  if (rows == 0) {
    overlay_draw::draw_fitted(buffer, inside, kNoMethodsText, muted);
  } else {
    std::vector<term::Line> lines;
    lines.reserve(shown);
    for (std::size_t row = first; row < first + shown; ++row) {
      lines.push_back(connection_panel::method_status(
          *panel.method_at(row), browse.selection == row, list_width, palette));
    }
    overlay_draw::draw_rows(buffer, inside, lines);
  }
  if (!footer.is_empty()) {
    // An empty list offers only refresh and close, since the other keys need a selected method.
    buffer.set_stringn(footer.x, footer.y, rows == 0 ? kEmptyBrowseFooter : kBrowseFooter,
                       footer.width, muted);
  }

  // Records the inner area, the first drawn row and how many rows were drawn, each one line high.
  OverlayRowMap map;
  map.area = inside;
  map.first_row = first;
  map.row_count = shown;
  map.row_height = 1;
  return map;
}

// The rounded box of key entry, the titles around it, the prompt with the mask and the hint. The
// key itself is never drawn: only its character count and one bullet per character.
void draw_key_entry(term::Frame& frame, term::Rect area, const ConnectionPanel& panel,
                    const ConnectionPanel::KeyEntry& entry, const ResolvedPalette& palette) {
  term::Buffer& buffer = frame.buffer();
  const term::Style muted = colour_style(palette.muted);
  // Only the character count of the key is read here; its text goes no further than this call.
  const std::size_t count = display::char_count(entry.key.view());

  term::Style box_style = colour_style(palette.foreground);
  if (palette.surface) box_style = box_style.with_bg(*palette.surface);
  term::Block block;
  block.with_borders(term::BorderType::Rounded)
      .with_border_style(muted)
      .with_style(box_style)
      .with_padding({1, 1, 0, 0})
      .with_title_top_left(term::Line(fit_to_width(" API key: " + entry.provider + " ",
                                                   area.width > 16 ? area.width - 16u : 0u)));
  // The count title appears only once something has been typed.
  if (count > 0) {
    const std::string chars = std::to_string(count);
    block.with_title_top_right(term::Line(" " + chars + " chars ", muted));
  }
  const std::string_view footer =
      area.width >= kLongKeyFooterWidth ? kLongKeyFooter : kShortKeyFooter;
  // The footer is drawn only when the box is at least two columns wider than it.
  if (area.width >= term::display_width(footer) + 2) {
    block.with_title_bottom_right(term::Line(std::string(footer), muted));
  }
  block.render(area, buffer);

  const term::Rect inside = block.inner(area);
  if (inside.is_empty()) return;
  // The mask may use the inner width minus three columns; past that it collapses to the ellipsis
  // form.
  const std::string mask = key_mask(count, inside.width > 3 ? inside.width - 3u : 0u);
  const std::uint16_t after_prompt = buffer.set_stringn(
      inside.x, inside.y, kKeyPrompt, inside.width, colour_style(palette.primary));
  buffer.set_stringn(after_prompt, inside.y, mask, inside.right() - after_prompt, {});

  // The hint goes two rows below the prompt, so the box needs at least three inner rows. A
  // provider whose key comes from an environment variable gets a warning naming that variable
  // instead of the usual hint.
  if (inside.height >= 3) {
    const term::Rect hint_row(inside.x, static_cast<std::uint16_t>(inside.y + 2), inside.width, 1);
    if (const ConnectionMethodSnapshot* m =
            environment_key_method(panel.providers(), entry.provider)) {
      overlay_draw::draw_fitted(buffer, hint_row,
                                *m->environment_variable + std::string(kEnvironmentHint),
                                colour_style(palette.warning));
    } else {
      overlay_draw::draw_fitted(buffer, hint_row, kKeyHint, muted);
    }
  }

  // Puts the terminal cursor just after the prompt and the mask, clamped to the last inner column
  // so it never lands on the border.
  const std::size_t cursor = inside.x + term::display_width(kKeyPrompt) + term::display_width(mask);
  frame.set_cursor_position(
      {static_cast<std::uint16_t>(std::min<std::size_t>(cursor, inside.right() - 1u)), inside.y});
}

// The login message broken into pieces no wider than `width`, at grapheme-cluster boundaries; an
// empty line stays one empty line and a cluster wider than `width` stands alone.
std::vector<std::string> wrap_message(std::string_view message, std::size_t width) {
  // Sanitizes the message before measuring it, so the widths apply to the text that is actually
  // drawn.
  const std::string safe = display::sanitize_text(message);
  std::vector<std::string> pieces;
  std::size_t line_start = 0;
  while (true) {
    // `find` gives npos on the last line; `min` turns that into the text's end.
    const std::size_t line_end = std::min(safe.find('\n', line_start), safe.size());
    const std::string_view line = std::string_view(safe).substr(line_start, line_end - line_start);
    std::string piece;
    std::size_t piece_width = 0;
    for (const std::string_view cluster : term::graphemes(line)) {
      const std::size_t w = term::display_width(cluster);
      // Breaks before a cluster that would overflow, but never leaves a piece empty. With width 4,
      // "abcdef" becomes "abcd" and "ef".
      if (!piece.empty() && piece_width + w > width) {
        pieces.push_back(std::move(piece));
        piece.clear();
        piece_width = 0;
      }
      piece += cluster;
      piece_width += w;
    }
    // Pushed even when empty, so a blank line in the message stays a blank row.
    pieces.push_back(std::move(piece));
    if (line_end == safe.size()) break;
    line_start = line_end + 1;
  }
  return pieces;
}

std::string login_message(const ConnectionPanel::DeviceLogin& login) {
  // Until both the URI and the user code have arrived, only the requesting text is shown.
  if (!login.verification_uri || !login.user_code) return std::string(kRequestingText);
  std::string message = "Open\n" + *login.verification_uri + "\nEnter code\n" + *login.user_code +
                        "\nLatest poll attempt: ";
  // The attempt number appears only after a progress update for this provider has been seen.
  message += login.progress_seen ? std::to_string(login.attempt) : "waiting";
  return message;
}

void draw_device_login(term::Buffer& buffer, term::Rect area, ConnectionPanel& panel,
                       const ResolvedPalette& palette) {
  using term::Constraint;
  const auto& login = std::get<ConnectionPanel::DeviceLogin>(panel.mode());
  const term::Style muted = colour_style(palette.muted);
  const auto [box, footer] =
      term::vertical_layout(area, {Constraint::min(2), Constraint::length(1)});
  term::Block block;
  block.with_borders().with_border_style(muted).with_title_top_left(term::Line(fit_to_width(
      " device login: " + login.provider + " ", area.width > 2 ? area.width - 2u : 0u)));
  block.render(box, buffer);
  const term::Rect inside = block.inner(box);

  const std::vector<std::string> lines =
      wrap_message(login_message(login), overlay_draw::inner_extent(box.width));
  const std::size_t height = box.height > 2 ? box.height - 2u : 0u;
  // Caps the scroll so the last line can reach the bottom row but never scroll higher. This is
  // also what brings End's maximum value down to the last page, which makes drawing a step that
  // changes the panel.
  panel.clamp_scroll(lines.size() > height ? lines.size() - height : 0);
  const auto scroll = static_cast<std::size_t>(login.scroll);
  for (std::size_t i = 0; i < inside.height && scroll + i < lines.size(); ++i) {
    buffer.set_stringn(inside.x, static_cast<std::uint16_t>(inside.y + i), lines[scroll + i],
                       inside.width, {});
  }
  overlay_draw::draw_fitted(buffer, footer, kLoginFooter, muted);
}

}  // namespace

ConnectionPanel::ConnectionPanel(std::vector<ConnectionProviderSnapshot> providers)
    : providers_(std::move(providers)), mode_(Browse{first_row(*this)}) {}

// Treats rows as numbered across providers in catalog order. With providers holding 2 and 3
// methods, row 3 is the second provider's `methods[1]`; a row past the total gives nullptr.
const ConnectionMethodSnapshot* ConnectionPanel::method_at(std::size_t row) const noexcept {
  for (const ConnectionProviderSnapshot& provider : providers_) {
    if (row < provider.methods.size()) return &provider.methods[row];
    row -= provider.methods.size();
  }
  return nullptr;
}

std::size_t ConnectionPanel::row_count() const noexcept {
  std::size_t rows = 0;
  for (const ConnectionProviderSnapshot& provider : providers_) rows += provider.methods.size();
  return rows;
}

// Only works in Browse mode and only for an existing row; otherwise it returns false and nothing
// changes.
bool ConnectionPanel::select_row(std::size_t row) {
  auto* browse = std::get_if<Browse>(&mode_);
  if (browse == nullptr || row >= row_count()) return false;
  browse->selection = row;
  return true;
}

void ConnectionPanel::set_catalog(std::vector<ConnectionProviderSnapshot> providers) {
  providers_ = std::move(providers);
  if (auto* browse = std::get_if<Browse>(&mode_)) {
    // Keeps a selection that still points at a row after the catalog is replaced. If there was
    // none, or it now falls past the end, it goes back to the first row, or to no row when the
    // catalog is empty.
    if (!browse->selection || *browse->selection >= row_count())
      browse->selection = first_row(*this);
  }
}

void ConnectionPanel::reset_to_browse() { mode_ = Browse{first_row(*this)}; }

// Starts with no code, no progress and scroll 0, so the requesting text shows until
// `set_device_code` arrives.
void ConnectionPanel::begin_device_login(std::string provider) {
  DeviceLogin login;
  login.provider = std::move(provider);
  mode_ = std::move(login);
}

void ConnectionPanel::set_device_code(const protocol::DeviceCodeChallenge& challenge) {
  auto* login = std::get_if<DeviceLogin>(&mode_);
  // Ignores a challenge for another provider or one that arrives outside device login.
  if (login == nullptr || login->provider != challenge.provider) return;
  login->verification_uri = challenge.verification_uri;
  login->user_code = challenge.user_code;
}

void ConnectionPanel::set_device_progress(const protocol::DeviceCodeProgress& progress) {
  auto* login = std::get_if<DeviceLogin>(&mode_);
  if (login == nullptr || login->provider != progress.provider) return;
  login->progress_seen = true;
  login->attempt = progress.attempt;
}

void ConnectionPanel::clamp_scroll(std::uint64_t largest) noexcept {
  if (auto* login = std::get_if<DeviceLogin>(&mode_))
    login->scroll = std::min(login->scroll, largest);
}

// Gives nullopt for a blank key. The returned view reads the entry's own buffer, so it follows any
// later edit or `take_key`.
std::optional<EnteredKey> ConnectionPanel::entered_key() const {
  const auto* entry = std::get_if<KeyEntry>(&mode_);
  if (entry == nullptr || is_blank(entry->key.view())) return std::nullopt;
  return EnteredKey{entry->provider, entry->key.view()};
}

std::optional<TakenKey> ConnectionPanel::take_key() {
  auto* entry = std::get_if<KeyEntry>(&mode_);
  if (entry == nullptr) return std::nullopt;
  // Swaps a fresh empty buffer into the entry before any check, so the entry's key is emptied even
  // when nullopt is returned.
  protocol::CleansedString key = std::exchange(entry->key, empty_key());
  if (is_blank(key.view()) || key.size() > kMaxKeyBytes) return std::nullopt;
  return TakenKey{entry->provider, std::move(key)};
}

void ConnectionPanel::end_key_entry() {
  if (std::holds_alternative<KeyEntry>(mode_)) reset_to_browse();
}

void ConnectionPanel::end_device_login() {
  if (std::holds_alternative<DeviceLogin>(mode_)) reset_to_browse();
}

// Dispatches on the mode. Browse and key entry each return from their own block, so the code after
// them only runs in device login.
ConnectionPanelOutcome ConnectionPanel::handle_key(const term::KeyEvent& key) {
  if (auto* browse = std::get_if<Browse>(&mode_)) {
    // In Browse any modifier makes the key ignored, Esc included.
    if (!is_plain(key)) return {};
    const std::size_t rows = row_count();
    // Moves by `step` through `clamped_step`, bounded by the last row. This does nothing when
    // there is no selection, which is how an empty list is handled.
    const auto move = [&](std::int64_t step) {
      if (browse->selection) {
        browse->selection = overlay_draw::clamped_step(*browse->selection, step, rows - 1);
      }
      return ConnectionPanelOutcome{};
    };
    switch (key.code.key) {
      case Key::Esc:
        return {Kind::Close, {}};
      case Key::Up:
        return move(-1);
      case Key::Down:
        return move(1);
      case Key::PageUp:
        return move(-kPageStep);
      case Key::PageDown:
        return move(kPageStep);
      case Key::Home:
        browse->selection = first_row(*this);
        return {};
      case Key::End:
        browse->selection = rows == 0 ? std::nullopt : std::optional<std::size_t>(rows - 1);
        return {};
      case Key::Enter: {
        const ConnectionMethodSnapshot* method =
            browse->selection ? method_at(*browse->selection) : nullptr;
        if (method == nullptr) return {};
        // An api_key method switches straight into key entry with an empty buffer. A device_code
        // method only reports `BeginDeviceLogin`, leaving the mode as it is until
        // `begin_device_login` is called. Any other kind does nothing.
        if (method->kind == "api_key") {
          mode_ = KeyEntry{method->provider, empty_key()};
          return {Kind::KeyEntryStarted, method->provider};
        }
        if (method->kind == "device_code") return {Kind::BeginDeviceLogin, method->provider};
        return {};
      }
      case Key::Char: {
        if (key.code.ch == U'r') return {Kind::Refresh, {}};
        // 'd' asks for removal only when a row is selected and that method has a stored
        // credential.
        if (key.code.ch != U'd' || !browse->selection) return {};
        const ConnectionMethodSnapshot* method = method_at(*browse->selection);
        if (method == nullptr || !method->has_stored_credential) return {};
        return {Kind::RemoveCredential, method->provider};
      }
      default:
        return {};
    }
  }

  if (auto* entry = std::get_if<KeyEntry>(&mode_)) {
    // Esc and Ctrl-C cancel key entry before the modifier check, so Ctrl-C still works here.
    if (key.code.key == Key::Esc || is_ctrl_c(key)) return {Kind::Close, {}};
    if (holds_ctrl_or_alt(key)) return {};
    switch (key.code.key) {
      case Key::Backspace:
        remove_last_character(entry->key);
        return {};
      case Key::Enter:
        return is_blank(entry->key.view()) ? ConnectionPanelOutcome{}
                                           : ConnectionPanelOutcome{Kind::SubmitKey, {}};
      case Key::Char:
        // Only plain or Shift-held characters are typed. A character past `kMaxKeyBytes` is
        // dropped silently, since the return value is ignored.
        if ((key.modifiers & ~KeyModifiers::Shift) == KeyModifiers::None &&
            is_key_character(key.code.ch)) {
          append_key_character(entry->key, key.code.ch);
        }
        return {};
      default:
        return {};
    }
  }

  // Every other mode returned above, so this `get` always finds DeviceLogin.
  auto& login = std::get<DeviceLogin>(mode_);
  if (key.code.key == Key::Esc || is_ctrl_c(key)) return {Kind::CancelLogin, {}};
  if (!is_plain(key)) return {};
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // Both lambdas saturate: back stops at 0 and forward stops at the largest `uint64_t`, so neither
  // can wrap.
  const auto back = [&](std::uint64_t n) { login.scroll -= std::min(login.scroll, n); };
  const auto forward = [&](std::uint64_t n) { login.scroll += std::min(kLast - login.scroll, n); };
  switch (key.code.key) {
    case Key::Up:
      back(1);
      break;
    case Key::Down:
      forward(1);
      break;
    case Key::PageUp:
      back(kPageStep);
      break;
    case Key::PageDown:
      forward(kPageStep);
      break;
    case Key::Home:
      login.scroll = 0;
      break;
    case Key::End:
      // Set to the maximum here and cut down to the last page by `clamp_scroll` during the next
      // draw.
      login.scroll = kLast;
      break;
    default:
      break;
  }
  return {};
}

// In Browse a plain Enter or 'd' qualifies, and in key entry Enter with any modifiers does. Device
// login has no confirm key.
bool ConnectionPanel::is_confirm_key(const term::KeyEvent& key) const noexcept {
  if (std::holds_alternative<Browse>(mode_)) {
    return is_plain(key) && (key.code.key == Key::Enter || is_char(key, U'd'));
  }
  if (std::holds_alternative<KeyEntry>(mode_)) return key.code.key == Key::Enter;
  return false;
}

void ConnectionPanel::paste(std::string& text) {
  if (auto* entry = std::get_if<KeyEntry>(&mode_)) {
    // Copies valid, non-control scalars into the key and skips malformed or unwanted ones. At
    // least one byte is consumed per step, so a zero-length decode cannot loop forever. Copying
    // stops at the first character that would pass the bound.
    for (std::size_t pos = 0; pos < text.size();) {
      const term::Utf8Char c = term::decode_utf8(text, pos);
      pos += std::max<std::size_t>(c.length, 1);
      if (!c.valid || !is_key_character(c.scalar)) continue;
      if (!append_key_character(entry->key, c.scalar)) break;
    }
  }
  // The pasted text goes to `protocol::cleanse` in every mode, including when nothing was copied.
  protocol::cleanse(text);
}

namespace connection_panel {

// One line per method: ">" marks the selected row, and "—" stands for a missing environment
// variable or OAuth expiry. The whole line is fitted to `width`.
term::Line method_status(const ConnectionMethodSnapshot& method, bool selected, std::size_t width,
                         const ResolvedPalette& palette) {
  std::string text = selected ? ">" : " ";
  text += " " + method.provider + " / " + method.label + " (" + method.kind +
          ") — source: " + method.source +
          " · environment: " + method.environment_variable.value_or("—") +
          " · stored fallback: " + (method.has_stored_credential ? "yes" : "no") +
          " · OAuth expiry: " + method.oauth_expires_at.value_or("—");
  return term::Line(fit_to_width(text, width),
                    selected ? display::selection_style(palette) : term::Style{});
}

// Picks the view for the current mode. Only Browse returns a real row map; the other views return
// an empty one.
OverlayRowMap draw_overlay(term::Frame& frame, term::Rect area, ConnectionPanel& panel,
                           const ResolvedPalette& palette) {
  if (const auto* browse = std::get_if<ConnectionPanel::Browse>(&panel.mode())) {
    return draw_browse(frame.buffer(), area, panel, *browse, palette);
  }
  if (const auto* entry = std::get_if<ConnectionPanel::KeyEntry>(&panel.mode())) {
    draw_key_entry(frame, area, panel, *entry, palette);
    return {};
  }
  draw_device_login(frame.buffer(), area, panel, palette);
  return {};
}

}  // namespace connection_panel
}  // namespace nimb::tui
