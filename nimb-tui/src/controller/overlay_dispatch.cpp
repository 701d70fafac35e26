// The overlays as components: where each sits and what it draws, what it does with a key, a paste
// and a click, and which of its keys confirm something. Each concern is one visitor over the open
// overlay, with one case per kind of overlay, so adding an overlay means adding its cases here and
// the compiler names every one left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/input_routing.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "overlays/context_view.hpp"
#include "runtime/diagnostic_text.hpp"
#include "screen/commands.hpp"
#include "screen/detail_pane.hpp"
#include "screen/frame.hpp"
#include "state/command_ids.hpp"
#include "state/connection.hpp"
#include "state/idle.hpp"
#include "state/session_requests.hpp"
#include "text/overlay_area.hpp"

namespace nimb::tui {

namespace {

using term::Key;
using term::KeyModifiers;
using Result = std::expected<bool, FrontendError>;

// Status lines shown when the connection panel closes, a fork is refused, a session selection is
// cancelled, or an open detail has left the transcript.
constexpr std::string_view kConnectionPanelClosedText = "Connection panel closed.";
constexpr std::string_view kNotForkableText = "Only persisted user-message nodes can be forked.";
constexpr std::string_view kSelectionCancelledText = "Session selection cancelled.";
constexpr std::string_view kDetailGoneText = "Retained detail is no longer available.";

// Base heights of the two compact popups; the permissions popup grows as permissions_popup_rows
// computes.
constexpr std::uint16_t kPermissionsPopupRows = 6;
constexpr std::uint16_t kConnectionPopupRows = 5;

bool plain_r(const term::KeyEvent& key) {
  return key.code == term::KeyCode::character(U'r') && key.modifiers == KeyModifiers::None;
}

bool connection_busy(const AppState& state) {
  return !std::holds_alternative<ConnectionIdle>(state.connection);
}

// The permissions popup grows by a row for the project path and one for a request, a notice or an
// unsaved mode.
std::uint16_t permissions_popup_rows(const AppState& state) {
  // Without a report, a pending request or a notice alone adds one row. With a report, a missing
  // saved mode counts as unsaved: a report with a project path and no saved mode gives 6 + 1 + 1 =
  // 8 rows.
  const PermissionsSlot& slot = state.permissions_slot;
  std::uint16_t rows = kPermissionsPopupRows;
  const bool busy_or_notice = slot.pending.has_value() || slot.notice.has_value();
  if (const auto& report = slot.report) {
    if (report->project_path) ++rows;
    if (busy_or_notice || !report->saved_mode || *report->saved_mode != report->mode) ++rows;
  } else if (busy_or_notice) {
    ++rows;
  }
  return rows;
}

// Where each overlay sits: most in the centered modal, the permissions view and the idle
// connection panel in a compact popup over the composer.
struct AreaOf {
  App& app;
  term::Rect frame;

  // An empty result means the overlay has no room this frame; draw_overlay then draws and records
  // nothing for it.
  std::optional<term::Rect> compact(std::uint16_t height) const {
    return ui::compact_popup_area(frame, app.state, app.composer, app.composer_layout, height);
  }
  // Of the discovery views, only the permissions view is compact, sized by its own row count;
  // every other view is centered.
  std::optional<term::Rect> operator()(const DiscoveryView& view) const {
    if (std::holds_alternative<PermissionsView>(view.view)) {
      return compact(permissions_popup_rows(app.state));
    }
    return display::centered_modal_area(frame);
  }
  // The panel is compact only while no connection request is running; during one it takes the
  // centered modal.
  std::optional<term::Rect> operator()(const ConnectionPanel&) const {
    if (std::holds_alternative<ConnectionIdle>(app.state.connection)) {
      return compact(kConnectionPopupRows);
    }
    return display::centered_modal_area(frame);
  }
  // Every overlay without a case of its own takes the centered modal.
  template <class Other>
  std::optional<term::Rect> operator()(const Other&) const {
    return display::centered_modal_area(frame);
  }
};

// What each overlay draws in its area; overlays without mouse rows give none.
struct DrawOn {
  App& app;
  term::Frame& frame;
  term::Rect area;
  const ResolvedPalette& palette;
  std::string_view version;
  DrawnFrame& record;

  term::Buffer& buffer() const { return frame.buffer(); }

  OverlayRowMap operator()(KeyHelp& help) const {
    key_help::draw_overlay(help, buffer(), area, app.keybindings, palette, version);
    return {};
  }
  OverlayRowMap operator()(ThemePicker& picker) const {
    return theme_picker::draw_overlay(buffer(), area, picker, palette, app.monochrome);
  }
  OverlayRowMap operator()(LogoPicker& picker) const {
    return logo_picker::draw_overlay(buffer(), area, picker, palette, app.monochrome);
  }
  OverlayRowMap operator()(PromptHistorySearch& search) const {
    return prompt_history::draw_overlay(search, frame, area, app.prompt_history, palette);
  }
  OverlayRowMap operator()(DiscoveryView& view) const {
    return discovery_view::draw_overlay(buffer(), view, area, app.state, app.status, palette);
  }
  OverlayRowMap operator()(QueueView& view) const {
    return queue_view::draw_overlay(buffer(), area, view, app.state, palette);
  }
  OverlayRowMap operator()(ContextOverlay& context) const {
    context_view::draw_overlay(context.scroll, buffer(), area, app.state, palette);
    return {};
  }
  OverlayRowMap operator()(CommandsOverlay& commands) const {
    commands::draw_overlay(buffer(), area, app.state, app.keybindings, palette, commands.selected);
    return {};
  }
  OverlayRowMap operator()(ModelPicker& picker) const {
    picker.drawn.record({});
    return model_picker::draw_overlay(buffer(), area, picker,
                                      app.state.model_request.kind == ModelRequestKind::Configure,
                                      app.status, palette);
  }
  OverlayRowMap operator()(ConnectionPanel& panel) const {
    return connection_panel::draw_overlay(frame, area, panel, palette);
  }
  OverlayRowMap operator()(SessionTreePicker& picker) const {
    return session_tree_picker::draw_overlay(buffer(), area, picker, palette);
  }
  OverlayRowMap operator()(SessionPicker& picker) const {
    return session_picker::draw_overlay(buffer(), area, picker, palette);
  }
  OverlayRowMap operator()(DetailView& view) const {
    ui::draw_detail_view(buffer(), area, app.state, view, palette);
    return {};
  }
};

}  // namespace

// What each overlay does with a key.
struct App::KeyOn {
  App& app;
  const term::KeyEvent& key;
  Instant now;

  Outcome apply(Action action) const { return shown(app.apply_action(std::move(action))); }
  Outcome ctrl_c() const { return shown(app.cancel_or_deny(true)); }

  // Esc closes; Ctrl+C, and No while a question waits, close it and go on to whoever owns the
  // keys underneath; the rest scroll.
  Outcome operator()(KeyHelp& help) const {
    // Closing first means the re-sent key no longer finds the help open, so it reaches the owner
    // below.
    if (key_is_ctrl_c(key) || (is_plain_no(key) && app.pending_decision_id())) {
      app.overlays.close<KeyHelp>();
      return app.handle_key(InputEvent{InputEvent::Key{key}}, now);
    }
    if (key_is_esc(key)) {
      app.overlays.close<KeyHelp>();
      return Handled{};
    }
    // Other keys scroll the help with the commands list's mover, bounded by the help's line count.
    CommandsOverlay::move_selection(help.scroll, key.code, help.line_count);
    return Handled{};
  }

  Outcome operator()(ThemePicker& picker) const {
    // An applied theme becomes current and, when it is dark, also the remembered dark theme. Any
    // other outcome leaves the theme alone.
    const ThemePickerOutcome outcome = picker.handle_key(key);
    if (outcome.kind == ThemePickerOutcome::Kind::Apply) {
      app.overlays.close<ThemePicker>();
      app.theme.current = outcome.theme;
      if (outcome.theme->dark) app.theme.last_dark = outcome.theme;
      app.apply_theme_choice();
    } else if (outcome.kind == ThemePickerOutcome::Kind::Cancel) {
      app.overlays.close<ThemePicker>();
    }
    // Every key, applied or not, forgets the drawn frame, so no click or confirm lands on rows
    // drawn before this key.
    app.forget_drawn_frame();
    return Handled{};
  }

  Outcome operator()(LogoPicker& picker) const {
    const LogoPickerOutcome outcome = picker.handle_key(key);
    if (outcome.kind == LogoPickerOutcome::Kind::Apply) {
      app.overlays.close<LogoPicker>();
      app.apply_startup_logo(outcome.choice, outcome.logo);
    } else if (outcome.kind == LogoPickerOutcome::Kind::Cancel) {
      app.overlays.close<LogoPicker>();
    }
    // Only the recorded surface is cleared here, which is enough for on_overlay's surface check to
    // refuse clicks until the next frame.
    app.drawn.surface = ActiveSurface::None;
    return Handled{};
  }

  Outcome operator()(PromptHistorySearch& search) const {
    const PromptHistoryOutcome outcome = search.handle_key(key, app.prompt_history);
    // A restore that names a missing entry, or any outcome other than Close and Restore, keeps the
    // search open.
    if (outcome.kind == PromptHistoryOutcomeKind::Close) {
      app.overlays.close<PromptHistorySearch>();
      return Handled{};
    }
    if (outcome.kind != PromptHistoryOutcomeKind::Restore) return Handled{};
    const PromptHistoryEntry* entry = app.prompt_history.find(outcome.id);
    if (entry == nullptr) return Handled{};
    const EditOutcome edit = app.composer.restore_text(entry->prompt);
    // The edit's outcome is reported before its status is checked, so a refused restore is still
    // reported while the search stays open. Only Ok closes the search.
    app.report_edit_outcome(edit);
    if (edit.status != EditStatus::Ok) return Handled{};
    app.overlays.close<PromptHistorySearch>();
    // Completion is refreshed against the restored text and then dismissed, as it is after a
    // discovery insert.
    app.completion.refresh(app.composer);
    app.completion.dismiss();
    return Handled{};
  }

  Outcome operator()(DiscoveryView& view) const {
    const DiscoveryOutcome outcome = view.handle_key(key, app.state);
    switch (outcome.kind) {
      case DiscoveryOutcome::Kind::Ignored:
        return Handled{};
      case DiscoveryOutcome::Kind::Close:
        app.overlays.close<DiscoveryView>();
        return Handled{};
      case DiscoveryOutcome::Kind::InsertText: {
        // The text is inserted at offset 0, the start of the composer. The view closes on any
        // status but Rejected, unlike the history search, which needs Ok.
        const EditOutcome edit = app.composer.replace_range(0, 0, outcome.text);
        app.report_edit_outcome(edit);
        if (edit.status != EditStatus::Rejected) {
          app.overlays.close<DiscoveryView>();
          app.completion.refresh(app.composer);
          app.completion.dismiss();
        }
        return Handled{};
      }
      case DiscoveryOutcome::Kind::RefreshSkills:
        return apply(Action::RequestSkills{});
      case DiscoveryOutcome::Kind::RefreshMcp:
        return apply(Action::RequestMcpStatus{});
      case DiscoveryOutcome::Kind::InspectPermissions:
        return apply(Action::RequestPermissions{PermissionsRequest::Read});
      // Every mode other than Ask requests Yolo.
      case DiscoveryOutcome::Kind::SetPermissions:
        return apply(Action::RequestPermissions{outcome.mode == protocol::PermissionMode::Ask
                                                    ? PermissionsRequest::SetAsk
                                                    : PermissionsRequest::SetYolo});
    }
    return Handled{};
  }

  Outcome operator()(QueueView& view) const {
    // Ctrl+C goes to cancel_or_deny before the view sees it, and any other modified key is
    // ignored. A change is submitted with the token the view produced.
    if (key_is_ctrl_c(key)) return ctrl_c();
    if (key.modifiers != KeyModifiers::None) return Handled::unchanged();
    QueueViewOutcome outcome = view.handle_key(key.code, app.state);
    if (std::holds_alternative<QueueViewOutcome::Refresh>(outcome.value)) {
      return apply(Action::RefreshQueue{});
    }
    if (auto* change = std::get_if<QueueViewOutcome::Change>(&outcome.value)) {
      return shown(
          app.submit_queue_item(Action::ChangeQueue{change->change, std::move(change->token)}));
    }
    if (std::holds_alternative<QueueViewOutcome::Close>(outcome.value)) {
      app.overlays.close<QueueView>();
    }
    return Handled{};
  }

  Outcome operator()(ContextOverlay& context) const {
    if (key_is_esc(key) || key_is_ctrl_c(key)) {
      app.overlays.close<ContextOverlay>();
      return Handled{};
    }
    // A plain r refreshes the context metadata; every other key scrolls.
    if (plain_r(key)) return apply(Action::RefreshMetadata{});
    context.scroll.apply_key(key.code);
    return Handled{};
  }

  // Esc and Ctrl+C close it, r refreshes, the rest move.
  Outcome operator()(CommandsOverlay& commands) const {
    if (key_is_esc(key) || key_is_ctrl_c(key)) {
      app.overlays.close<CommandsOverlay>();
      return Handled{};
    }
    if (plain_r(key)) return apply(Action::RequestCommands{});
    // The lines are rebuilt on each key, so the selection is bounded by the current catalog's
    // count.
    const auto lines = commands::overlay_lines(app.state.commands_catalog.get(), app.keybindings,
                                               app.resolved_palette());
    CommandsOverlay::move_selection(commands.selected, key.code, lines.size());
    return Handled{};
  }

  Outcome operator()(ModelPicker& picker) const {
    // Until a frame has shown the picker only Esc and Ctrl+C reach it.
    if (!picker.drawn.shown() && !key_is_esc(key) && !key_is_ctrl_c(key))
      return Handled::unchanged();
    // Whether a configuration is on its way is passed in. Refresh and Apply go through
    // send_model_request, which turns a refused request into a status line.
    ModelPickerOutcome outcome =
        picker.handle_key(key, app.state.model_request.kind == ModelRequestKind::Configure);
    switch (outcome.kind) {
      case ModelPickerOutcome::Kind::Ignored:
        return Handled{};
      case ModelPickerOutcome::Kind::Close:
        app.overlays.close<ModelPicker>();
        return Handled{};
      case ModelPickerOutcome::Kind::Refresh:
        return shown(app.send_model_request(Action::RequestModelCatalog{}));
      case ModelPickerOutcome::Kind::Apply:
        return shown(
            app.send_model_request(Action::ConfigureModel{std::move(outcome.configuration)}));
    }
    return Handled{};
  }

  Outcome operator()(ConnectionPanel& panel) const {
    const ConnectionPanelOutcome outcome = panel.handle_key(key);
    switch (outcome.kind) {
      case ConnectionPanelOutcome::Kind::Ignored:
      case ConnectionPanelOutcome::Kind::KeyEntryStarted:
        return Handled{};
      case ConnectionPanelOutcome::Kind::Close:
        app.overlays.close<ConnectionPanel>();
        // A close from the panel's own outcome leaves a status line; CancelLogin instead closes
        // the panel and sends the cancel.
        app.set_status(kConnectionPanelClosedText);
        return Handled{};
      case ConnectionPanelOutcome::Kind::Refresh:
        return apply(Action::RefreshConnectionCatalog{});
      case ConnectionPanelOutcome::Kind::SubmitKey:
        return submit_key(panel);
      case ConnectionPanelOutcome::Kind::RemoveCredential:
        return apply(Action::DisconnectProvider{outcome.provider});
      case ConnectionPanelOutcome::Kind::BeginDeviceLogin:
        // A device login is refused while any connection request runs. Otherwise the panel
        // switches to it before the request is applied.
        if (connection_busy(app.state)) {
          app.set_status(reducer::kConnectionBusyRefusal);
          return Handled{};
        }
        panel.begin_device_login(outcome.provider);
        return apply(Action::BeginDeviceCode{outcome.provider});
      case ConnectionPanelOutcome::Kind::CancelLogin:
        app.overlays.close<ConnectionPanel>();
        return apply(Action::CancelConnectionRequest{});
    }
    return Handled{};
  }

  Outcome submit_key(ConnectionPanel& panel) const {
    if (connection_busy(app.state)) {
      app.set_status(reducer::kConnectionBusyRefusal);
      return Handled{};
    }
    // The key is read, not taken, and encoded with a peeked id only to measure its frame. With a
    // 4096-byte limit, a 5000-byte frame leaves the key in the panel and sets a status.
    const auto entered = panel.entered_key();
    if (!entered) return Handled::unchanged();
    // Measured in place: the key leaves the panel only once its command fits.
    auto command = protocol::store_api_key_command(
        peek_command_id(app.command_counter, CommandKind::StoreApiKey), entered->provider,
        entered->key);
    // A key that cannot be encoded becomes a protocol error for the caller, not a status.
    if (!command) return std::unexpected(FrontendError::protocol({std::move(command.error())}));
    const std::size_t size = protocol::command_frame_size(*command);
    if (size > app.commands().frame_limit()) {
      app.set_status("API key encoded RPC frame is " + std::to_string(size) +
                     " bytes, exceeding the negotiated " +
                     std::to_string(app.commands().frame_limit()) +
                     "-byte limit; the key was kept for retry.");
      return Handled{};
    }
    // The key is taken only after it is known to fit. The panel then returns to browsing and the
    // status is cleared before the store is applied.
    auto taken = panel.take_key();
    if (!taken) return Handled::unchanged();
    panel.reset_to_browse();
    app.clear_status();
    return apply(Action::StoreApiKey{std::move(taken->provider), std::move(taken->key)});
  }

  Outcome operator()(SessionTreePicker& picker) const {
    if (key_is_ctrl_c(key)) return ctrl_c();
    SessionTreeOutcome outcome = picker.handle_key(key);
    // Local outcomes finish in this switch; the three that send a request fall through to the
    // session-operation check.
    switch (outcome.kind) {
      case SessionTreeOutcome::Kind::Nothing:
        return Handled{};
      case SessionTreeOutcome::Kind::Close:
        app.overlays.close<SessionTreePicker>();
        app.clear_status();
        return Handled{};
      case SessionTreeOutcome::Kind::ForkRefused:
        app.set_status(kNotForkableText);
        return Handled{};
      case SessionTreeOutcome::Kind::Navigate:
      case SessionTreeOutcome::Kind::Fork:
      case SessionTreeOutcome::Kind::NextPage:
        break;
    }
    // Dropped while a session-level request is in flight.
    if (app.state.session_operation) return Handled::unchanged();
    switch (outcome.kind) {
      case SessionTreeOutcome::Kind::Navigate:
        return shown(
            app.run_session_command(Action::NavigateSessionTree{std::move(outcome.entry_id)}));
      case SessionTreeOutcome::Kind::Fork:
        return shown(app.run_session_command(Action::ForkSession{std::move(outcome.entry_id)}));
      // Reached only by NextPage, which requests the tree from the outcome's entry id.
      default:
        return shown(
            app.run_session_command(Action::RequestSessionTree{std::move(outcome.entry_id)}));
    }
  }

  Outcome operator()(SessionPicker& picker) const {
    if (key_is_ctrl_c(key)) return ctrl_c();
    SessionPickerOutcome outcome = picker.handle_key(key, now);
    switch (outcome.kind) {
      case SessionPickerOutcome::Kind::Nothing:
        return Handled{};
      case SessionPickerOutcome::Kind::Close:
        app.overlays.close<SessionPicker>();
        app.set_status(kSelectionCancelledText);
        return Handled{};
      case SessionPickerOutcome::Kind::Select:
        break;
    }
    // An id that is empty or longer than kSessionIdentifierBytes is refused with a status, before
    // the idle check runs.
    if (outcome.session_id.empty() ||
        outcome.session_id.size() > reducer::kSessionIdentifierBytes) {
      app.set_status(reducer::kSessionIdRefusal);
      return Handled{};
    }
    // A session that is not idle is refused with a status rather than queued.
    if (!session_idle(app.state)) {
      app.set_status(kSessionCommandsWaitText);
      return Handled{};
    }
    Action select = Action::SelectSession{std::move(outcome.session_id)};
    // A preflight error goes back to the caller; a refusal message becomes the status, and nothing
    // is sent.
    auto refused = app.preflight_action(select, "session command");
    if (!refused) return std::unexpected(std::move(refused.error()));
    if (*refused) {
      app.set_status(**refused);
      return Handled{};
    }
    // The picker is marked before the action is applied, and ClickOn refuses rows while the picker
    // is selecting.
    picker.mark_selecting();
    return apply(std::move(select));
  }

  // Enter, Esc and Space close it; a detail that left the transcript closes it and ends browsing.
  Outcome operator()(DetailView& view) const {
    if (key_is_ctrl_c(key)) return ctrl_c();
    if (key_is_enter(key) || key_is_esc(key) || is_space_key(key)) {
      app.overlays.close<DetailView>();
      // Closing also resets the history's exact_detail.
      app.state.history.exact_detail.reset();
      return Handled{};
    }
    // The detail is looked up again on every other key. A view with no entry, or one whose detail
    // is no longer retained, closes, ends browsing and sets a status saying so.
    const ToolDetail* detail =
        view.open_entry() ? app.state.retained_detail(*view.open_entry()) : nullptr;
    if (detail == nullptr) {
      app.overlays.close<DetailView>();
      app.browser.end();
      app.set_status(kDetailGoneText);
      return Handled{};
    }
    // The result is unchanged when the view's key handling returns false.
    return view.handle_key(key, detail->rows) ? Handled{} : Handled::unchanged();
  }
};

namespace {

// What each overlay does with a paste: the searches and the key entry take it, the rest drop it.
struct PasteOn {
  App& app;
  std::string& text;
  Instant now;

  void operator()(PromptHistorySearch& search) const { search.paste(text, app.prompt_history); }
  void operator()(ConnectionPanel& panel) const { panel.paste(text); }
  void operator()(SessionPicker& picker) const { picker.edit_search(text, now); }
  template <class Other>
  void operator()(Other&) const {}
};

// Theme and logo pickers: taken only while the last frame drew the current highlight; the click
// then forgets it, as a move key does, so that Enter waits for the next frame.
bool select_preview_row(DrawnMark<std::size_t>& drawn, std::size_t& highlight, std::size_t rows,
                        std::size_t row) {
  // The click is refused while the last frame does not show the current highlight, or for a row
  // past the list: a click on row 5 of 5 entries does nothing.
  if (!drawn.shown() || row >= rows) return false;
  highlight = row;
  drawn.forget();
  return true;
}

// What a click on a row of each overlay's list selects, as the movement keys would, and only
// while the overlay still shows what was clicked. The file picker's clicks are the mouse
// handling's own.
struct ClickOn {
  const AppState& state;
  std::size_t row;

  bool operator()(ThemePicker& picker) const {
    // Bounded by the full theme catalog; the logo picker is bounded by its row table.
    return select_preview_row(picker.drawn, picker.highlight, theme::catalog().themes.size(), row);
  }
  bool operator()(LogoPicker& picker) const {
    return select_preview_row(picker.drawn, picker.highlight, logo_picker::kRows.size(), row);
  }
  bool operator()(PromptHistorySearch& search) const {
    // Rows map through matches, so the selection is the match shown on that row, not the row
    // number.
    if (!search.drawn.shown() || row >= search.matches.size()) return false;
    search.selected = search.matches[row];
    search.drawn.forget();
    return true;
  }
  bool operator()(DiscoveryView& view) const {
    // Of the discovery overlay's views, only the skills view has clickable rows.
    auto* skills = std::get_if<SkillsView>(&view.view);
    return skills != nullptr && skills->select_row(row, state.skills_slot.report.get());
  }
  bool operator()(QueueView& view) const { return view.select_row(row, state); }
  // Only a model of an available provider, and never while the list is being replaced or a
  // configuration is on its way.
  bool operator()(ModelPicker& picker) const {
    if (!picker.catalog || picker.loading || row >= picker.rows.size() ||
        state.model_request.kind == ModelRequestKind::Configure) {
      return false;
    }
    // Beyond the range check, the row must be one that selectable_rows offers for this catalog.
    const std::vector<std::size_t> selectable =
        model_picker::selectable_rows(picker.rows, *picker.catalog);
    if (std::ranges::find(selectable, row) == selectable.end()) return false;
    picker.selection = row;
    return true;
  }
  bool operator()(ConnectionPanel& panel) const { return panel.select_row(row); }
  bool operator()(SessionTreePicker& picker) const { return picker.select_row(row); }
  // Only on a list that is on screen: nothing pending, and drawn at the current generation.
  bool operator()(SessionPicker& picker) const {
    // A drawn_marker that differs from the current generation refuses the click, as does a row
    // past the list.
    if (!picker.is_idle() || picker.selecting() || picker.drawn_marker() != picker.generation() ||
        row >= picker.rows().size()) {
      return false;
    }
    picker.select_row(row);
    return true;
  }
  template <class Other>
  bool operator()(Other&) const {
    return false;
  }
};

// The keys that confirm something on each overlay: before a frame has shown the overlay they only
// ask for that frame.
struct ConfirmsOn {
  const term::KeyEvent& key;

  // For these six overlays, Enter is the only confirm key.
  bool operator()(const ThemePicker&) const { return key_is_enter(key); }
  bool operator()(const LogoPicker&) const { return key_is_enter(key); }
  bool operator()(const PromptHistorySearch&) const { return key_is_enter(key); }
  bool operator()(const QueueView&) const { return key_is_enter(key); }
  bool operator()(const ModelPicker&) const { return key_is_enter(key); }
  bool operator()(const SessionPicker&) const { return key_is_enter(key); }
  bool operator()(const DiscoveryView& view) const { return view.is_confirm_key(key); }
  bool operator()(const ConnectionPanel& panel) const { return panel.is_confirm_key(key); }
  bool operator()(const SessionTreePicker&) const {
    // The f key counts with any modifiers, since only its code is compared.
    return key_is_enter(key) || key.code == term::KeyCode::character(U'f');
  }
  template <class Other>
  bool operator()(const Other&) const {
    return false;
  }
};

}  // namespace

std::optional<ActiveSurface> App::open_overlay() const {
  // The key help is skipped, so it is never the reported surface; with nothing else open, the
  // result is empty.
  if (const Overlay* open = overlays.first_below_help()) return surface_of(*open);
  return std::nullopt;
}

void App::draw_overlay(term::Frame& frame, const ResolvedPalette& palette, std::string_view version,
                       DrawnFrame& record) {
  // When the key help is open, it is drawn alone, with no surface or layout recorded, so no
  // overlay row can be clicked through it.
  if (auto* help = overlays.find<KeyHelp>()) {
    // Over a bare screen: the key help clears nothing around it.
    if (const auto area = display::centered_modal_area(frame.area())) {
      DrawOn{*this, frame, *area, palette, version, record}(*help);
    }
    return;
  }
  // While a decision is pending no overlay is drawn, so no area is recorded for clicks.
  if (state.decision_pending()) return;
  const auto draw = [&](auto& overlay, ActiveSurface surface) {
    const std::optional<term::Rect> area = AreaOf{*this, frame.area()}(overlay);
    if (!area) return;
    // The area is cleared before drawing. The surface is recorded even without a layout, while the
    // area and row map are stored only where a layout is recorded.
    display::clear_overlay_area(frame.buffer(), *area, palette);
    OverlayRowMap rows = DrawOn{*this, frame, *area, palette, version, record}(overlay);
    record.surface = surface;
    if (record.layout) {
      record.layout->overlay_area = *area;
      record.layout->overlay_rows = std::move(rows);
    }
  };
  if (Overlay* open = overlays.first_below_help()) {
    std::visit([&](auto& overlay) { draw(overlay, surface_of(*open)); }, *open);
  }
}

Outcome App::route_overlay_key(const term::KeyEvent& key, Instant now) {
  Overlay* open = overlays.first_below_help();
  if (open == nullptr) return Handled::unchanged();
  // KeyOn has no fallback case, so every overlay kind needs one of its own.
  return std::visit(KeyOn{*this, key, now}, *open);
}

void App::route_overlay_paste(std::string& text, Instant now) {
  // Without an open overlay below the help, the paste is dropped.
  if (Overlay* open = overlays.first_below_help()) std::visit(PasteOn{*this, text, now}, *open);
}

bool App::confirms_on_open_overlay(const term::KeyEvent& key) const {
  if (const Overlay* open = overlays.first_below_help()) return std::visit(ConfirmsOn{key}, *open);
  return false;
}

bool App::select_overlay_row(ActiveSurface surface, std::size_t row) {
  // The overlay is found by the surface the click was recorded for, not by the topmost overlay. A
  // surface with no open overlay selects nothing.
  Overlay* open = overlays.find(surface);
  return open != nullptr && std::visit(ClickOn{state, row}, *open);
}

std::optional<Outcome> App::handle_key_help(InputEvent& input, Instant now) {
  const auto* key_item = std::get_if<InputEvent::Key>(&input.value);
  // The toggle opens the help, remembering whose keys it covers, or closes it, whatever else is
  // open.
  if (key_item != nullptr && is_key_help_toggle(key_item->key)) {
    if (overlays.contains<KeyHelp>()) {
      overlays.close<KeyHelp>();
    } else {
      overlays.open<KeyHelp>().context = input_owner();
    }
    // The frame the key was aimed at is gone: nothing of it may be hit until the next.
    forget_drawn_frame();
    return Handled{};
  }
  KeyHelp* help = overlays.find<KeyHelp>();
  // A null result tells the caller to route the input as usual.
  if (help == nullptr) return std::nullopt;
  if (key_item != nullptr) {
    const term::KeyEvent key = key_item->key;
    return KeyOn{*this, key, now}(*help);
  }
  // A resize moves every region, so the drawn frame is forgotten.
  if (std::holds_alternative<InputEvent::Resize>(input.value)) {
    forget_drawn_frame();
    return Handled{};
  }
  // A failed terminal read ends the run the same way whatever is open.
  if (std::holds_alternative<InputEvent::ReadError>(input.value)) {
    return handle_key(std::move(input), now);
  }
  // A click or a paste under the help does nothing.
  return Handled::unchanged();
}

std::expected<bool, FrontendError> App::send_model_request(Action action) {
  // Both refusals below return false with a status line rather than an error; only a request that
  // passes preflight reaches apply_action.
  auto refused = preflight_action(action, "model request");
  if (!refused) {
    // The picker stays usable: a request that cannot be built is shown, not fatal.
    set_status(format_fatal_error(refused.error()));
    return false;
  }
  if (*refused) {
    set_status("Model request exceeds the negotiated " + std::to_string(commands_.frame_limit()) +
               "-byte limit. Edit the command or close the picker.");
    return false;
  }
  // A sent request first clears any earlier refusal status.
  clear_status();
  return apply_action(std::move(action));
}

}  // namespace nimb::tui
