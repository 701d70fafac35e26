// Exploration groups over small transcripts: which runs form a group, the group's status colour,
// and whether a group is folded.
#include "render/exploration_group.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/transcript_builder.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::process_card;
using testing::tool_card;
using testing::TranscriptBuilder;
using Ids = std::vector<std::uint64_t>;

// The group of every entry, as "-" for none or the group's ids joined by ",".
std::vector<std::string> groups_of(const TranscriptBuilder& builder) {
  // One string per entry of the builder, in the order of `builder.ids()`.
  std::vector<std::string> out;
  for (const std::uint64_t id : builder.ids()) {
    // `std::nullopt` means the entry belongs to no group, and it is printed as "-".
    const std::optional<ExplorationGroup> group = exploration_group(builder.transcript(), id);
    if (!group) {
      out.emplace_back("-");
      continue;
    }
    // Every group's `first_id` must be its first member, so a group is also checked for this each
    // time it is looked up from any of its members.
    EXPECT_EQ(group->first_id, group->ids.front());
    std::string text;
    for (const std::uint64_t member : group->ids) {
      // The separator goes only between members: ids {0, 1} give "0,1".
      if (!text.empty()) text += ',';
      text += std::to_string(member);
    }
    out.push_back(text);
  }
  return out;
}

// Each member of a run reports the whole run. A single exploration card between other entries gets
// no group, so a run needs at least two cards.
TEST(ExplorationGroup, RunsOfExplorationCards) {
  using Groups = std::vector<std::string>;
  {
    TranscriptBuilder b;
    b.tool("read").tool("read");
    EXPECT_EQ(groups_of(b), (Groups{"0,1", "0,1"}));
  }
  {
    TranscriptBuilder b;
    b.tool("read").tool("bash").tool("read");
    // `bash` breaks the run and leaves each `read` alone, and a run of one forms no group.
    EXPECT_EQ(groups_of(b), (Groups{"-", "-", "-"}));
  }
  {
    TranscriptBuilder b;
    b.user("look around").tool("ls").assistant("done");
    // A lone `ls` between two messages is a run of one, so no entry is grouped.
    EXPECT_EQ(groups_of(b), (Groups{"-", "-", "-"}));
  }
  {
    TranscriptBuilder b;
    b.tool("read").process(process_card(ProcessCardState::Running)).tool("read");
    // A process card also splits the reads into two runs of one.
    EXPECT_EQ(groups_of(b), (Groups{"-", "-", "-"}));
  }
  {
    // Any state counts; names are compared exactly; messages end a run.
    TranscriptBuilder b;
    // Trace: grep, find and ls (ids 0 to 2) form a group whatever their states. "Read" (3) does
    // not match "read", so it is "-" and splits the run. The two reads (4, 5) group. The assistant
    // message (6) ends that run, and grep and find (7, 8) start a new one.
    b.tool("grep", ToolCardState::Failed)
        .tool("find", ToolCardState::Pending)
        .tool("ls")
        .tool("Read")
        .tool("read")
        .tool("read", ToolCardState::Denied)
        .assistant("found it")
        .tool("grep")
        .tool("find");
    EXPECT_EQ(groups_of(b),
              (Groups{"0,1,2", "0,1,2", "0,1,2", "-", "4,5", "4,5", "-", "7,8", "7,8"}));
  }
  TranscriptBuilder b;
  b.tool("read").tool("read");
  // An id absent from the transcript yields no group rather than failing.
  EXPECT_EQ(exploration_group(b.transcript(), 99), std::nullopt);
}

// The ranking the cases pin down is Failed over Running over Stopped (Denied, Cancelled) over
// Succeeded, and the order of the states in the group does not matter.
TEST(ExplorationGroup, StatusRanking) {
  struct Case {
    std::string name;
    std::vector<ToolCardState> states;
    RowTone tone;
  };
  using S = ToolCardState;
  const std::vector<Case> cases = {
      {"a failed grep with a running read", {S::Failed, S::Running}, RowTone::Failed},
      {"a running read with a failed grep", {S::Running, S::Failed}, RowTone::Failed},
      {"completed with denied", {S::Completed, S::Denied}, RowTone::Stopped},
      {"cancelled with completed", {S::Cancelled, S::Completed}, RowTone::Stopped},
      {"pending over stopped", {S::Denied, S::Pending, S::Completed}, RowTone::Running},
      {"awaiting approval over completed", {S::Completed, S::AwaitingApproval}, RowTone::Running},
      {"all completed", {S::Completed, S::Completed}, RowTone::Succeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptBuilder b;
    // Each case builds a fresh transcript of read cards, so `b.ids()` covers exactly the states
    // listed.
    for (const ToolCardState state : c.states) b.tool(tool_card("read", state));
    const Ids ids = b.ids();
    EXPECT_EQ(exploration_group_status(b.transcript(), ids), c.tone);
  }

  // Unknown ids and entries without a tool card contribute nothing.
  TranscriptBuilder b;
  b.user("hi").process(process_card(ProcessCardState::Failed)).tool("grep", ToolCardState::Denied);
  // The user entry, the process card and the unknown id 42 add nothing, which gives Running, the
  // same result as an empty id list on the next line.
  EXPECT_EQ(exploration_group_status(b.transcript(), Ids{0, 1, 42}), RowTone::Running);
  EXPECT_EQ(exploration_group_status(b.transcript(), Ids{}), RowTone::Running);
  // Adding id 2, the denied grep, is the only contribution, so the status becomes Stopped.
  EXPECT_EQ(exploration_group_status(b.transcript(), Ids{0, 1, 2, 42}), RowTone::Stopped);
}

// Entries: 0 user, 1 read, 2 grep, 3 bash. Only 1 and 2 form a group, and its first id is 1.
TEST(ExplorationGroup, CollapsedByDefault) {
  TranscriptBuilder b;
  b.user("where").tool("read").tool("grep").tool("bash");
  const Transcript& t = b.transcript();

  // With an empty expanded set, a grouped entry is collapsed and reports first id 1.
  EXPECT_EQ(collapsed_group_of({}, t, 1), (CollapsedGroup{true, 1}));
  EXPECT_EQ(collapsed_group_of({}, t, 2), (CollapsedGroup{true, 1}));
  // Expanding id 1, the group's first id, unfolds the group for its other members too.
  EXPECT_EQ(collapsed_group_of({1}, t, 2), (CollapsedGroup{false, 1}));
  // Only the first card's id expands the group.
  EXPECT_EQ(collapsed_group_of({2}, t, 2), (CollapsedGroup{true, 1}));
  // An entry in no group, such as the user message, gets a default `CollapsedGroup`.
  EXPECT_EQ(collapsed_group_of({}, t, 0), CollapsedGroup{});
  EXPECT_EQ(collapsed_group_of({}, t, 3), CollapsedGroup{});
  // An unknown id also gets the default, even when the expanded set is not empty.
  EXPECT_EQ(collapsed_group_of({3}, t, 7), CollapsedGroup{});

  // Built from the two-member group of read and grep.
  EXPECT_EQ(group_summary_text(*exploration_group(t, 2)), "explored 2 files");
}

}  // namespace
}  // namespace nimb::tui::transcript_view
