// Skills, MCP servers, permissions and project files through the reducer entry: one request per
// kind, its report and its finish in either order.
#include "state/discovery.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::finished;
using Names = std::vector<std::string>;
using SkillsResult = DiscoveryResult<protocol::SkillCatalogSnapshot>;

// Builds a successful skills result whose catalog holds one entry named `name`, shared as a const
// snapshot; shown_skill reads exactly that first entry back.
SkillsResult skills_named(std::string name) {
  protocol::SkillCatalogSnapshot catalog;
  catalog.entries.push_back({});
  catalog.entries.back().name = std::move(name);
  return SkillsResult{std::make_shared<const protocol::SkillCatalogSnapshot>(std::move(catalog))};
}

// The name of the first entry in the report the skills slot holds, or "-" when the slot holds
// none, so a test can tell "no report" apart from any real name.
std::string shown_skill(const AppState& state) {
  return state.skills_slot.report ? state.skills_slot.report->entries.at(0).name : "-";
}

// A successful permissions result carrying only `mode`; the other two members are left empty.
DiscoveryResult<protocol::PermissionState> permissions(protocol::PermissionMode mode) {
  return {std::make_shared<const protocol::PermissionState>(
      protocol::PermissionState{mode, std::nullopt, std::nullopt})};
}

using Discovery = testing::ReducerFixture;

TEST_F(Discovery, ReportAndFinishSettleInEitherOrder) {
  // The first request takes id get_skills-1 and sends get_skills; the report that follows produces
  // no effects by itself because it is only held until the finish with the same id.
  EXPECT_EQ(act(Action::RequestSkills{}), (Names{"Send get_skills get_skills-1", "Redraw"}));
  EXPECT_EQ(event(ClientEvent::Skills{"get_skills-1", skills_named("deploy")}), Names{});
  // The finish publishes the held report and clears pending; a successful skills finish yields the
  // same effect names as a catalog update.
  EXPECT_EQ(event(finished("get_skills-1", "get_skills", true)),
            (Names{"SkillCatalogUpdated", "Redraw"}));
  EXPECT_EQ(shown_skill(state), "deploy");
  EXPECT_FALSE(state.skills_slot.pending);

  // Finish first: the report that comes after has nobody waiting for it.
  act(Action::RequestSkills{});
  // A finish with no held report still emits the update effects, but it keeps the earlier "deploy"
  // report and only sets a notice.
  EXPECT_EQ(event(finished("get_skills-2", "get_skills", true)),
            (Names{"SkillCatalogUpdated", "Redraw"}));
  EXPECT_EQ(state.skills_slot.notice, "Discovery returned no report. Press r to retry.");
  EXPECT_EQ(shown_skill(state), "deploy");
  // The finished id no longer matches a pending request, so this late report yields nothing and
  // the display keeps "deploy".
  EXPECT_EQ(event(ClientEvent::Skills{"get_skills-2", skills_named("late")}), Names{});
  EXPECT_EQ(shown_skill(state), "deploy");
}

TEST_F(Discovery, ASecondRequestWhilePendingIsSilentAndTakesNoId) {
  act(Action::RequestMcpStatus{});
  // Only one request of each kind may be pending: the repeat returns no effects at all, not even a
  // Redraw.
  EXPECT_EQ(act(Action::RequestMcpStatus{}), Names{});
  act(Action::RequestPermissions{PermissionsRequest::Read});
  // A set request is refused in the same silent way while a read of permissions is pending, so
  // reads and sets share one slot.
  EXPECT_EQ(act(Action::RequestPermissions{PermissionsRequest::SetYolo}), Names{});
  // Two ids were handed out, one for MCP status and one for permissions; the two refused repeats
  // took none.
  EXPECT_EQ(counter, 2U);
}

// What the finish leaves in the skills slot, after a report "deploy" was shown.
TEST_F(Discovery, HowAFinishSettles) {
  // Each row starts from a shown "deploy" report and an "earlier" notice, delivers its reports,
  // then a finish with `ok` and `error`, and states the skill shown and the notice left. Only a
  // single good report with a successful finish replaces "deploy". Two identical reports, a
  // too-large report and any failed finish keep the old report. A failed finish with an error
  // shows that text even though a report came before it.
  const struct Row {
    const char* name;
    std::vector<SkillsResult> reports;
    bool ok;
    std::optional<std::string> error;
    const char* skill;
    std::optional<std::string> notice;
  } rows[] = {
      {"a report", {skills_named("review")}, true, {}, "review", {}},
      {"two reports",
       {skills_named("review"), skills_named("review")},
       true,
       {},
       "deploy",
       "Discovery returned duplicate reports. Press r to retry."},
      {"a report too large to show",
       {SkillsResult{DiscoveryFailure::TooLarge}},
       true,
       {},
       "deploy",
       "Discovery report exceeds the 1 MiB display limit. Press r to retry."},
      {"failed", {skills_named("review")}, false, "catalog locked", "deploy", "catalog locked"},
      {"failed without error", {}, false, {}, "deploy", "Discovery failed. Press r to retry."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Reset per row so rows do not leak into each other; the id counter is not reset, which is why
    // the id is read back from the pending request below.
    state = AppState{};
    state.skills_slot.report = *skills_named("deploy").snapshot();
    state.skills_slot.notice = "earlier";
    act(Action::RequestSkills{});
    EXPECT_FALSE(state.skills_slot.notice);  // a new request drops the notice
    const std::string id = state.skills_slot.pending->command_id;
    // Rows with an empty report list send the finish alone.
    for (const SkillsResult& report : row.reports) event(ClientEvent::Skills{id, report});
    event(finished(id, "get_skills", row.ok, row.error));
    EXPECT_EQ(shown_skill(state), row.skill);
    EXPECT_EQ(state.skills_slot.notice, row.notice);
  }
}

TEST_F(Discovery, ACatalogUpdateSupersedesThePendingAnswer) {
  act(Action::RequestSkills{});
  // This answer is held, waiting for its finish.
  event(ClientEvent::Skills{"get_skills-1", skills_named("older")});
  // An unsolicited catalog update is shown at once, while the request is still pending.
  EXPECT_EQ(event(ClientEvent::SkillCatalogUpdated{skills_named("newest")}),
            (Names{"SkillCatalogUpdated", "Redraw"}));
  EXPECT_EQ(shown_skill(state), "newest");
  // The finish discards the older held answer instead of showing it over the newer update, and
  // leaves no notice.
  EXPECT_EQ(event(finished("get_skills-1", "get_skills", true)),
            (Names{"SkillCatalogUpdated", "Redraw"}));
  EXPECT_EQ(shown_skill(state), "newest");
  EXPECT_FALSE(state.skills_slot.notice);

  // An update that cannot be shown drops the report.
  event(ClientEvent::SkillCatalogUpdated{SkillsResult{DiscoveryFailure::Undisplayable}});
  // The failed update clears the shown report instead of keeping the last good one, and its
  // failure text becomes the notice.
  EXPECT_EQ(shown_skill(state), "-");
  EXPECT_EQ(state.skills_slot.notice, "Discovery report could not be displayed. Press r to retry.");
}

TEST_F(Discovery, PermissionsReadAtOnceButChangeOnlyWhenIdle) {
  // A prompt marked as running blocks only permission changes.
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  // The refused change gets a status message and takes no id, so the read that follows is numbered
  // permissions-1.
  EXPECT_EQ(act(Action::RequestPermissions{PermissionsRequest::SetAsk}),
            Names{"SetStatus Finish the current operation before changing permissions."});
  EXPECT_EQ(act(Action::RequestPermissions{PermissionsRequest::Read}),
            (Names{"Send get_permissions permissions-1", "Redraw"}));
  event(ClientEvent::Permissions{"permissions-1", permissions(protocol::PermissionMode::Ask)});
  // Unlike a skills finish, a permissions finish asks only for a redraw.
  EXPECT_EQ(event(finished("permissions-1", "get_permissions", true)), Names{"Redraw"});
  EXPECT_EQ(state.permissions_slot.report->mode, protocol::PermissionMode::Ask);

  // A fresh state has no running command, so the change is sent, as set_permissions, with the next
  // permissions id.
  state = AppState{};
  EXPECT_EQ(act(Action::RequestPermissions{PermissionsRequest::SetYolo}),
            (Names{"Send set_permissions permissions-2", "Redraw"}));
  // A pending set counts as configuration in flight.
  EXPECT_TRUE(state.configuration_in_flight());
  event(ClientEvent::Permissions{"permissions-2", permissions(protocol::PermissionMode::Yolo)});
  EXPECT_EQ(event(finished("permissions-2", "set_permissions", true)), Names{"Redraw"});
  EXPECT_EQ(state.permissions_slot.report->mode, protocol::PermissionMode::Yolo);
}

TEST_F(Discovery, AClosedConnectionEndsPendingRequests) {
  // Only skills has a pending request when the connection closes.
  act(Action::RequestSkills{});
  state.mcp_slot.notice = "earlier";
  act(Action::ConnectionClosed{});
  EXPECT_FALSE(state.skills_slot.pending);
  // Only a slot with a pending request gets the closed-connection notice: the MCP slot keeps its
  // earlier notice and the permissions slot stays without one.
  EXPECT_EQ(state.skills_slot.notice, "Connection closed before discovery finished.");
  EXPECT_EQ(state.mcp_slot.notice, "earlier");
  EXPECT_FALSE(state.permissions_slot.notice);
}

// Project files -----------------------------------------------------------------------------

std::shared_ptr<const protocol::ProjectFileSnapshot> files_at(std::uint64_t generation) {
  // A project file snapshot at `generation` with no entries; the third member is false.
  return std::make_shared<const protocol::ProjectFileSnapshot>(
      protocol::ProjectFileSnapshot{generation, {}, false});
}

// Adds shown_generation, which reports 0 when no snapshot is held; the tests here only show
// snapshots at generations above 0.
struct ProjectFiles : testing::ReducerFixture {
  std::uint64_t shown_generation() const {
    return state.project_discovery.snapshot ? state.project_discovery.snapshot->generation : 0;
  }
};

TEST_F(ProjectFiles, SwitchingOnAsksOnceAndEachNewerInvalidationAsksAgain) {
  // Turning discovery on first syncs the file snapshot and redraws, then sends the first
  // get_project_files request.
  EXPECT_EQ(act(Action::SetProjectDiscovery{true}),
            (Names{"SyncFileSnapshot", "Redraw", "Send get_project_files get_project_files-1",
                   "Redraw"}));
  // The report is held until its finish.
  EXPECT_EQ(event(ClientEvent::ProjectFiles{"get_project_files-1", files_at(4)}), Names{});
  EXPECT_EQ(event(finished("get_project_files-1", "get_project_files", true)),
            (Names{"SyncFileSnapshot", "Redraw"}));
  EXPECT_EQ(shown_generation(), 4U);

  // An invalidation no newer than what is held changes nothing.
  EXPECT_EQ(event(ClientEvent::ProjectFilesInvalidated{4}), Names{});
  // Generation 5 is newer than the held 4, so the snapshot is dropped and, with nothing pending, a
  // request is sent at once.
  EXPECT_EQ(event(ClientEvent::ProjectFilesInvalidated{5}),
            (Names{"SyncFileSnapshot", "Redraw", "Send get_project_files get_project_files-2",
                   "Redraw"}));
  EXPECT_FALSE(state.project_discovery.snapshot);
  // While request 2 is pending, a newer invalidation only records generation 6 and syncs; it sends
  // nothing.
  EXPECT_EQ(event(ClientEvent::ProjectFilesInvalidated{6}), (Names{"SyncFileSnapshot", "Redraw"}));

  // The pending answer came before the newest invalidation: it is dropped, and one new request
  // follows its finish.
  event(ClientEvent::ProjectFiles{"get_project_files-2", files_at(5)});
  // The held answer is generation 5, older than the 6 now recorded, so it is not shown and exactly
  // one new request follows this finish.
  EXPECT_EQ(event(finished("get_project_files-2", "get_project_files", true)),
            (Names{"SyncFileSnapshot", "Redraw", "Send get_project_files get_project_files-3",
                   "Redraw"}));
  EXPECT_EQ(shown_generation(), 0U);
}

TEST_F(ProjectFiles, SwitchedOffAndOnBeforeTheFinishAsksOnlyAfterIt) {
  act(Action::SetProjectDiscovery{true});
  // Turning discovery off while request 1 is pending sends nothing.
  EXPECT_EQ(act(Action::SetProjectDiscovery{false}), (Names{"SyncFileSnapshot", "Redraw"}));
  // Turning it back on sends nothing either, because request 1 is still pending; the counter below
  // confirms that only one id was taken.
  EXPECT_EQ(act(Action::SetProjectDiscovery{true}), (Names{"SyncFileSnapshot", "Redraw"}));
  EXPECT_EQ(counter, 1U);
  event(ClientEvent::ProjectFiles{"get_project_files-1", files_at(2)});
  // The answer to the request from before the off/on switch is not shown, and its finish sends the
  // request the second switch-on deferred, without any notice.
  EXPECT_EQ(event(finished("get_project_files-1", "get_project_files", true)),
            (Names{"SyncFileSnapshot", "Redraw", "Send get_project_files get_project_files-2",
                   "Redraw"}));
  EXPECT_FALSE(state.project_discovery.snapshot);
  EXPECT_FALSE(state.project_discovery.notice);

  // Off, an invalidation is recorded but asks for nothing.
  act(Action::SetProjectDiscovery{false});
  // This finish comes while discovery is off, so it sends no follow-up.
  event(finished("get_project_files-2", "get_project_files", true));
  // While off, the invalidation is still recorded as generation 9, but it takes no id.
  EXPECT_EQ(event(ClientEvent::ProjectFilesInvalidated{9}), (Names{"SyncFileSnapshot", "Redraw"}));
  EXPECT_EQ(state.project_discovery.generation, 9U);
  EXPECT_EQ(counter, 2U);
}

// The notice a finish leaves; the snapshot of generation 3 held before stays in every case.
TEST_F(ProjectFiles, HowAFinishSettles) {
  // Every row holds the generation 3 snapshot, has generation 7 recorded and request
  // get_project_files-1 pending. Generation 8 is newer than 7 and generation 6 is older, which is
  // why only the last row is obsolete. A null snapshot in a report gives the size-or-decode
  // notice.
  const struct Row {
    const char* name;
    std::vector<std::shared_ptr<const protocol::ProjectFileSnapshot>> reports;
    bool ok;
    std::optional<std::string> error;
    const char* notice;
  } rows[] = {
      {"failed", {files_at(8)}, false, "walk failed", "walk failed"},
      {"failed without error", {}, false, {}, "Project discovery failed."},
      {"two reports",
       {files_at(8), files_at(8)},
       true,
       {},
       "Project discovery returned duplicate reports."},
      {"no report", {}, true, {}, "Project discovery returned no current snapshot."},
      {"a report that could not be read",
       {nullptr},
       true,
       {},
       "Project discovery report exceeds the 1 MiB display limit or could not be decoded."},
      {"older than an invalidation seen",
       {files_at(6)},
       true,
       {},
       "Project discovery returned an obsolete snapshot."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    // The request below is set directly rather than sent, so no id is taken from the counter.
    counter = 0;
    state.project_discovery.active = true;
    state.project_discovery.snapshot = files_at(3);
    state.project_discovery.generation = 7;
    // The pending request is written into state directly, with only its id given a value.
    state.project_discovery.pending = ProjectFilesRequest{"get_project_files-1", {}, false, false};
    for (const auto& files : row.reports) {
      event(ClientEvent::ProjectFiles{"get_project_files-1", files});
    }
    // Every row's finish only syncs and redraws; none sends a follow-up request.
    EXPECT_EQ(event(finished("get_project_files-1", "get_project_files", row.ok, row.error)),
              (Names{"SyncFileSnapshot", "Redraw"}));
    EXPECT_EQ(state.project_discovery.notice, row.notice);
    // No row replaces the held snapshot, whether the finish failed or succeeded.
    EXPECT_EQ(shown_generation(), 3U);
  }
}

TEST_F(ProjectFiles, AClosedConnectionSwitchesDiscoveryOff) {
  act(Action::SetProjectDiscovery{true});
  state.project_discovery.snapshot = files_at(1);
  state.project_discovery.notice = "earlier";
  // Closing switches discovery off and drops both the pending request and the snapshot, yet leaves
  // the earlier notice in place.
  act(Action::ConnectionClosed{});
  EXPECT_FALSE(state.project_discovery.active);
  EXPECT_FALSE(state.project_discovery.pending);
  EXPECT_FALSE(state.project_discovery.snapshot);
  EXPECT_EQ(state.project_discovery.notice, "earlier");
}

}  // namespace
}  // namespace nimb::tui
