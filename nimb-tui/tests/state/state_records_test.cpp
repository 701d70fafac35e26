// The request slots and mirrors of the reducer state start empty, and an operation's kind follows
// its alternative.
#include <gtest/gtest.h>

#include <variant>

#include "state/command_controls_state.hpp"
#include "state/connection_state.hpp"
#include "state/context_state.hpp"
#include "state/discovery_state.hpp"
#include "state/history_state.hpp"
#include "state/model_state.hpp"
#include "state/queue_state.hpp"
#include "state/session_state.hpp"

namespace nimb::tui {
namespace {

// Every request slot and mirror default-constructs empty: both queue modes start at OneAtATime and
// the identity counter at zero.
TEST(StateRecords, StartEmpty) {
  const QueueSnapshot queue;
  EXPECT_TRUE(queue.steering.empty() && queue.follow_up.empty());
  EXPECT_FALSE(queue.token || queue.refresh_request || queue.pending_operation || queue.notice);
  EXPECT_EQ(queue.steering_mode, QueueMode::OneAtATime);
  EXPECT_EQ(queue.follow_up_mode, QueueMode::OneAtATime);
  EXPECT_EQ(queue.next_identity, 0U);

  EXPECT_TRUE(std::holds_alternative<ConnectionIdle>(ConnectionSlot{}));
  // connection_request_type turns the Disconnect kind into its wire command name.
  EXPECT_EQ(connection_request_type(ConnectionRequestKind::Disconnect), "disconnect_provider");

  const ModelRequest model;
  EXPECT_EQ(model.kind, ModelRequestKind::None);
  EXPECT_FALSE(model.refresh_owed || model.reply);

  const SkillsSlot skills;
  EXPECT_FALSE(skills.notice || skills.pending || skills.report);

  const ProjectDiscovery files;
  EXPECT_FALSE(files.notice || files.pending || files.snapshot || files.active || files.wanted);
  EXPECT_EQ(files.generation, 0U);

  const HistoryPager pager;
  // A default pager equals a value-initialized one, and its entries and index can be dereferenced
  // as empty rather than absent.
  EXPECT_EQ(pager, HistoryPager{});
  EXPECT_TRUE(pager.entries->empty() && pager.entry_index->empty());
  EXPECT_FALSE(pager.session || pager.before_cursor || pager.after_cursor || pager.exact_detail ||
               pager.newer_history);
}

// kind() is checked against the alternative each record holds, for both a SessionOperation and a
// HistoryRequest.
TEST(StateRecords, OperationKindFollowsItsAlternative) {
  const SessionOperation fork{SessionOperation::Fork{.command_id = "fork_session-4",
                                                     .entry_id = "e1",
                                                     .reply = std::nullopt,
                                                     .outcome = std::nullopt}};
  EXPECT_EQ(fork.kind(), SessionOperationKind::Fork);
  HistoryRequest before;
  before.request = HistoryRequest::Before{"c"};
  EXPECT_EQ(before.kind(), HistoryRequestKind::Before);
}

}  // namespace
}  // namespace nimb::tui
