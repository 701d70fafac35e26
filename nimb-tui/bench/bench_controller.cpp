// The dry run of a session selection (the follow-up history frame measured, the state cloned and
// reduced, the selection's frame measured) on a fresh state and on one with a 10,000-entry
// transcript, 10,000 loaded history ids and both queues full: the clone shares what it can, so
// the two should stay close.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "runtime/clipboard.hpp"
#include "state/queue.hpp"

namespace {

using namespace nimb::tui;

class NoClipboard final : public ClipboardAccess {
 public:
  std::expected<void, ClipboardError> set_text(std::string_view /*text*/) override { return {}; }
  std::expected<std::string, ClipboardError> get_text() override {
    return std::unexpected(ClipboardError{ClipboardErrorKind::NoText});
  }
};

void fill(App& app) {
  Transcript& transcript = Transcript::make_mut(app.state.transcript);
  for (int i = 0; i < 10000; ++i) {
    transcript.push_entry(i % 2 == 0 ? EntryRole::User : EntryRole::Assistant,
                          "entry " + std::to_string(i), std::nullopt, SettleState::Settled);
    app.state.history.entries.mut().push_back("persisted-" + std::to_string(i));
  }
  app.state.history.entry_index = EntryIdSet(*app.state.history.entries);
  for (std::uint64_t i = 0; i < queue::kMaxMessages; ++i) {
    auto& list = i % 2 == 0 ? app.state.queue.steering : app.state.queue.follow_up;
    list.push_back(QueueItem{i, "queued message " + std::to_string(i), std::nullopt, i});
  }
  app.state.queue.token = "rev-1";
}

// Arg 0: a fresh state; arg 1: the large one.
void BM_PreflightSessionSelection(benchmark::State& state) {
  App app(std::make_unique<NoClipboard>());
  if (state.range(0) == 1) fill(app);
  auto writer = BoundedChannel<transport::WriterRequest>::create(1);
  app.connect(CommandSink(writer.first, 65536));
  const Action select = Action::SelectSession{"session-0123456789"};
  for (auto _ : state) {
    auto refusal = nimb::tui::testing::internals(app).preflight_action(select, "session selection");
    if (!refusal) state.SkipWithError(refusal.error().display().c_str());
    benchmark::DoNotOptimize(refusal);
  }
  state.SetLabel(
      std::to_string(app.state.transcript->entries().size()) + " entries, " +
      std::to_string(app.state.queue.steering.size() + app.state.queue.follow_up.size()) +
      " queued");
}
BENCHMARK(BM_PreflightSessionSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
