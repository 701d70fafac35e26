// Command ids: kind names, consecutive numbers across kinds, peeking ahead, and the counter's stop.
#include "state/command_ids.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace nimb::tui {
namespace {

// The largest counter value; an id may reach it but never step past it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each kind's name is its snake_case wire type.
TEST(CommandIds, NamesAreTheWireTypesInTableOrder) {
  const struct {
    CommandKind kind;
    std::string_view name;
  } cases[] = {
      {CommandKind::Prompt, "prompt"},
      {CommandKind::FollowUp, "follow_up"},
      {CommandKind::GetQueueState, "get_queue_state"},
      {CommandKind::GetSessionStats, "get_session_stats"},
      {CommandKind::Permissions, "permissions"},
      {CommandKind::GetMessages, "get_messages"},
      {CommandKind::UnrevertSessionTree, "unrevert_session_tree"},
      {CommandKind::Configure, "configure"},
      {CommandKind::BeginDeviceCode, "begin_device_code"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_kind_name(c.kind), c.name);
  // kCommandKinds equals the last enumerator plus one, so BeginDeviceCode must stay the final
  // kind.
  static_assert(static_cast<std::size_t>(CommandKind::BeginDeviceCode) + 1 == kCommandKinds);
}

// All kinds draw from one counter: next_command_id increments it first and then formats the id.
// Counter 0 gives prompt-1, and counter 6 gives get_skills-7, then get_mcp_status-8, leaving the
// counter at 8.
TEST(CommandIds, OneCounterNumbersEveryKindInTurn) {
  std::uint64_t counter = 0;
  EXPECT_EQ(next_command_id(counter, CommandKind::Prompt), "prompt-1");
  counter = 6;
  EXPECT_EQ(next_command_id(counter, CommandKind::GetSkills), "get_skills-7");
  EXPECT_EQ(next_command_id(counter, CommandKind::GetMcpStatus), "get_mcp_status-8");
  EXPECT_EQ(counter, 8U);
}

// peek_command_id names counter + 1 without writing it back. command_id_ahead names counter + n,
// so 41 + 2 gives cancel-43.
TEST(CommandIds, PeekNamesTheNextIdWithoutTakingIt) {
  std::uint64_t counter = 41;
  EXPECT_EQ(peek_command_id(counter, CommandKind::Steer), "steer-42");
  EXPECT_EQ(counter, 41U);
  EXPECT_EQ(command_id_ahead(counter, CommandKind::Cancel, 2), "cancel-43");
  // The peek did not take steer-42, so next_command_id still hands it out.
  EXPECT_EQ(next_command_id(counter, CommandKind::Steer), "steer-42");
  // kMax - 2 plus 2 lands exactly on kMax, which is still a valid id.
  EXPECT_EQ(command_id_ahead(kMax - 2, CommandKind::GetMessages, 2),
            "get_messages-18446744073709551615");
}

// Any step past kMax aborts with this message instead of wrapping: taking the next id at kMax,
// peeking at kMax, or looking two ahead from kMax - 1.
TEST(CommandIdsDeathTest, TheCounterNeverWraps) {
  std::uint64_t counter = kMax;
  EXPECT_DEATH(next_command_id(counter, CommandKind::Prompt),
               "a frontend process cannot exhaust u64 command IDs");
  EXPECT_DEATH(peek_command_id(kMax, CommandKind::Steer),
               "a frontend process cannot exhaust u64 command IDs");
  EXPECT_DEATH(command_id_ahead(kMax - 1, CommandKind::Cancel, 2),
               "a frontend process cannot exhaust u64 command IDs");
}

}  // namespace
}  // namespace nimb::tui
