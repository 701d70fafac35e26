// Open overlays with a little content, for tests of keys and clicks on them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/app.hpp"

namespace nimb::tui::testing {

// Two steering items, drawn as they are now.
inline void open_queue(App& app) {
  app.state.queue.steering = {{std::nullopt, "first", std::nullopt, 0},
                              {std::nullopt, "second", std::nullopt, 1}};
  app.state.queue.token = "q1";
  QueueView view;
  view.drawn_key = QueueView::snapshot_key(app.state);
  view.row_count = 2;
  app.overlays.open<QueueView>(view);
}

// Rows: 0 Orbita, 1 gxa-5, 2 gxa-4m, 3 Local (unavailable), 4 lumen.
inline ModelPicker make_model_picker() {
  protocol::ModelCatalogSnapshot catalog;
  catalog.selection.provider = "orbita";
  catalog.selection.model = "gxa-5";
  catalog.providers = {
      protocol::ModelCatalogProvider{"orbita",
                                     "Orbita",
                                     "gxa-5",
                                     true,
                                     {protocol::ModelCatalogEntry{"gxa-5", std::nullopt, {}},
                                      protocol::ModelCatalogEntry{"gxa-4m", std::nullopt, {}}}},
      protocol::ModelCatalogProvider{"local",
                                     "Local",
                                     "lumen",
                                     false,
                                     {protocol::ModelCatalogEntry{"lumen", std::nullopt, {}}}},
  };
  ModelPicker picker;
  picker.set_catalog(std::move(catalog));
  picker.loading = false;
  return picker;
}

inline ConnectionMethodSnapshot method(std::string provider, std::string kind) {
  ConnectionMethodSnapshot m;
  m.provider = std::move(provider);
  m.label = m.provider + " " + kind;
  m.kind = std::move(kind);
  m.source = "missing";
  return m;
}

// Three method rows: orbita's key, aldercorp's key and aldercorp's login.
inline ConnectionPanel make_connection_panel() {
  return ConnectionPanel({{"orbita", "Orbita", {method("orbita", "api_key")}},
                          {"aldercorp",
                           "Aldercorp",
                           {method("aldercorp", "api_key"), method("aldercorp", "device_code")}}});
}

// Three nodes n0..n2; with `next_after`, a further page of three follows them.
inline SessionTreePicker make_session_tree(std::optional<std::string> next_after = std::nullopt) {
  SessionTreePage page;
  page.session = SessionRef{"sess-1", "/sessions/one.jsonl", std::nullopt};
  page.total_node_count = next_after ? 6 : 3;
  page.next_after_entry_id = std::move(next_after);
  for (const char* id : {"n0", "n1", "n2"}) {
    SessionTreeNode node;
    node.entry_id = id;
    node.kind = SessionTreeNodeKind::Message;
    node.role = SessionTreeNodeRole::User;
    node.preview = "hello";
    page.nodes.push_back(node);
  }
  return SessionTreePicker(std::move(page));
}

// Three sessions s0..s2 answered under `id`; `drawn` says whether a frame showed them.
inline SessionPicker make_session_picker(bool drawn) {
  const SessionPicker::Clock::time_point start{};
  SessionPicker picker(start);
  std::vector<SessionSummary> rows;
  for (const char* id : {"s0", "s1", "s2"}) {
    rows.push_back({id, "/sessions/x.jsonl", std::nullopt, "2026-12-01 10:00", 3});
  }
  EXPECT_TRUE(picker.due_request(start));
  picker.begin_request("get_sessions-1");
  picker.apply_page("get_sessions-1", std::move(rows), std::nullopt, std::nullopt, std::nullopt);
  if (drawn) picker.confirm_selection();
  return picker;
}

}  // namespace nimb::tui::testing
