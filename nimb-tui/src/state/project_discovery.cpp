// Project-file discovery: the file picker's snapshot, asked for again after every newer
// invalidation, one request at a time.
#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/discovery.hpp"
#include "state/effect_lists.hpp"
#include "state/status_text.hpp"

namespace nimb::tui {
namespace {

using reducer::file_snapshot_changed;

// The request stays pending until its finish, so that no second one goes out meanwhile; only its
// answer is forgotten.
void discard(std::optional<ProjectFilesRequest>& pending) {
  if (!pending) return;
  pending->discarded = true;
  pending->result.reset();
}

void settle(ProjectDiscovery& discovery, ProjectFilesRequest request,
            const ClientEvent::CommandFinished& finished) {
  // The checks run in order: failure, a second snapshot for the request, no snapshot, a null
  // snapshot, then an older generation. Only the case that passes all of them installs the
  // snapshot.
  if (!finished.ok) {
    discovery.notice = reducer::status_text_or(finished.error, kProjectDiscoveryFailedText);
  } else if (request.duplicate) {
    discovery.notice = std::string(kProjectDiscoveryDuplicateText);
  } else if (!request.result) {
    discovery.notice = std::string(kProjectDiscoveryNoSnapshotText);
  } else if (*request.result == nullptr) {
    discovery.notice = std::string(kProjectFilesFailureText);
  } else if (auto checked = ProjectDiscovery::check_generation(std::move(*request.result),
                                                               discovery.generation)) {
    // The generation rises to the snapshot's, so later invalidations at or below it are ignored.
    discovery.generation = (*checked)->generation;
    discovery.snapshot = std::move(*checked);
  } else {
    discovery.notice = std::string(checked.error());
  }
}

}  // namespace

void ProjectDiscovery::set_active(bool on) {
  if (on == active) return;
  active = on;
  // Turning on asks for a snapshot. Turning off also clears wanted, so request_project_files sends
  // nothing.
  wanted = on;
  if (on) {
    clear();
  } else {
    discard(pending);
  }
}

void ProjectDiscovery::clear() {
  snapshot.reset();
  notice.reset();
  discard(pending);
}

void ProjectDiscovery::reset() {
  // After the answer is discarded, the request itself is forgotten, unlike in set_active. A later
  // finish for it is then taken with no effects.
  if (active) set_active(false);
  pending.reset();
  snapshot.reset();
}

std::expected<ProjectDiscovery::Snapshot, std::string_view> ProjectDiscovery::check_generation(
    Snapshot snapshot, std::uint64_t current) {
  // An equal generation passes; only a strictly older snapshot is refused.
  if (snapshot->generation < current) return std::unexpected(kProjectDiscoveryObsoleteText);
  return snapshot;
}

std::optional<Effects> ProjectDiscovery::apply_event(const ClientEvent& event) {
  if (const auto* files = event.get_if<ClientEvent::ProjectFiles>()) {
    if (pending && !pending->discarded && pending->command_id == files->command_id) {
      // A second snapshot for the same command marks the request duplicate, and settle then shows
      // a notice instead of either snapshot.
      if (pending->result) pending->duplicate = true;
      pending->result = files->files;
    }
    return Effects{};
  }
  if (const auto* invalidated = event.get_if<ClientEvent::ProjectFilesInvalidated>()) {
    // Only strictly newer invalidations count. With generation 5, an invalidation of 5 or 4 is
    // ignored; one of 6 clears the snapshot and sets wanted if discovery is active.
    if (invalidated->generation <= generation) return Effects{};
    generation = invalidated->generation;
    clear();
    wanted = active;
    return file_snapshot_changed();
  }
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  // Any other event is not discovery's, and nullopt lets the caller pass it on.
  if (finished == nullptr || finished->command_type != "get_project_files") return std::nullopt;
  if (!pending || pending->command_id != finished->command_id) return Effects{};

  ProjectFilesRequest request = std::move(*pending);
  pending.reset();
  // The answer of a discovery switched off or restarted since is dropped.
  if (!request.discarded && active) settle(*this, std::move(request), *finished);
  return file_snapshot_changed();
}

namespace reducer {

std::expected<Effects, std::string> request_project_files(AppState& state, std::uint64_t& counter) {
  ProjectDiscovery& discovery = state.project_discovery;
  // One request at a time, sent only after activation or an invalidation has set wanted.
  if (!discovery.active || !discovery.wanted || discovery.pending) return Effects{};
  std::string id = next_command_id(counter, CommandKind::GetProjectFiles);
  auto command = protocol::get_project_files_command(id);
  if (!command) return std::unexpected(command.error().display());
  // wanted is cleared only once the command has been built, so a builder failure leaves it to be
  // tried again.
  discovery.wanted = false;
  discovery.pending = ProjectFilesRequest{std::move(id), std::nullopt, false, false};
  return send_and_redraw(std::move(*command));
}

}  // namespace reducer
}  // namespace nimb::tui
