// Client events: the declaration order of the kinds and the deep copy.
#include "state/client_event.hpp"

#include <gtest/gtest.h>

namespace nimb::tui {
namespace {

// The kind is the position of the alternative in its declaration order. LiveMessage must stay at 0
// and Other must stay at kClientEventKinds - 1, so inserting a kind after Other breaks this test.
TEST(ClientEventTest, KindsFollowTheirDeclarationOrder) {
  EXPECT_EQ(ClientEvent(ClientEvent::LiveMessage{}).kind(), ClientEventKind::LiveMessage);
  EXPECT_EQ(static_cast<int>(ClientEventKind::LiveMessage), 0);
  EXPECT_EQ(ClientEvent(ClientEvent::Other{"agent.started"}).kind(), ClientEventKind::Other);
  EXPECT_EQ(static_cast<std::size_t>(ClientEventKind::Other), kClientEventKinds - 1);
  EXPECT_EQ(ClientEvent(ClientEvent::Messages{}).kind(), ClientEventKind::Messages);
}

// clone gives uniquely owned parts new storage and shares parts held by shared_ptr. Here the
// nested event and its ToolResult are owned, while the Commands catalog is shared.
TEST(ClientEventTest, CloneCopiesOwnedPartsAndSharesSnapshots) {
  auto result = std::make_unique<ToolResult>();
  result->call_key = "r6:call-1";
  result->output = "ok";
  ClientEvent::LiveMessage live;
  // The outer LiveMessage owns a nested ClientEvent, which in turn owns the ToolResult, so the
  // copy must reach two levels down.
  live.event = std::make_unique<ClientEvent>(ClientEvent::ToolResult{std::move(result)});
  live.message_entry_id = "e-4";
  live.tool_call_keys = {"r6:call-1"};
  const ClientEvent original(std::move(live));

  const ClientEvent copy = original.clone();
  const auto* outer = copy.get_if<ClientEvent::LiveMessage>();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->message_entry_id, "e-4");
  EXPECT_EQ(outer->tool_call_keys, std::vector<std::string>{"r6:call-1"});
  const auto* inner = outer->event->get_if<ClientEvent::ToolResult>();
  ASSERT_NE(inner, nullptr);
  const auto* source = original.get_if<ClientEvent::LiveMessage>();
  // Different addresses at each level show that the nested event and its result were copied rather
  // than moved or aliased, while their content still reads "ok".
  EXPECT_NE(outer->event.get(), source->event.get());
  EXPECT_NE(inner->result.get(), source->event->get_if<ClientEvent::ToolResult>()->result.get());
  EXPECT_EQ(inner->result->output, "ok");

  auto commands = std::make_shared<const std::vector<protocol::CommandDescriptor>>();
  const ClientEvent listed(ClientEvent::Commands{"c-1", commands});
  const ClientEvent listed_copy = listed.clone();
  // The catalog is a shared_ptr to a const vector, so the clone holds the same pointer and no copy
  // is made.
  EXPECT_EQ(listed_copy.get_if<ClientEvent::Commands>()->commands.get(), commands.get());
}

}  // namespace
}  // namespace nimb::tui
