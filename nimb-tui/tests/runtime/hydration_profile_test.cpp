// The hydration profile file: its lines, its silence on failure, two writers at once, and the
// timer that records a stage only on its clock.
#include "runtime/hydration_profile.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nimb/protocol/json_reader.hpp"
#include "runtime/profile_fixture.hpp"

namespace nimb::tui::hydration_profile {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class HydrationProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nimb-hydration-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    ASSERT_EQ(setenv(kDirectoryVariable, directory_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv(kDirectoryVariable);
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path file() const {
    return directory_ / ("zarn-" + std::to_string(getpid()) + ".jsonl");
  }
  std::vector<std::string> lines() const {
    std::ifstream in(file());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string pid() const { return std::to_string(getpid()); }

  std::filesystem::path directory_;
};

TEST_F(HydrationProfileTest, AppendsOneLinePerStageInOrder) {
  record_stage("zarn.page_projection", milliseconds(1500), 40);
  record_stage("zarn.page_clone", microseconds(250), 40);
  record_stage("quote\"d", milliseconds(2), 0);
  EXPECT_EQ(
      lines(),
      (std::vector<std::string>{
          R"({"count":40,"duration_ms":1500.0,"pid":)" + pid() +
              R"(,"stage":"zarn.page_projection"})",
          R"({"count":40,"duration_ms":0.25,"pid":)" + pid() + R"(,"stage":"zarn.page_clone"})",
          R"({"count":0,"duration_ms":2.0,"pid":)" + pid() + R"(,"stage":"quote\"d"})",
      }));
}

// The work always runs; only a timer with a clock records it, with the count the work gives.
TEST_F(HydrationProfileTest, AStageIsRecordedOnlyByATimerWithAClock) {
  testing::SteppingClock clock(microseconds(250));
  const StageTimer timed(clock);
  int runs = 0;
  const auto counted = [&runs](std::optional<std::uint64_t> count) {
    return [&runs, count] {
      ++runs;
      return count;
    };
  };
  timed.run("zarn.page_projection", counted(40));
  timed.run("zarn.final_projection", counted(std::nullopt));
  StageTimer().run("zarn.history_install", counted(3));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(lines(),
            std::vector<std::string>{testing::profile_line("zarn.page_projection", 40, "0.25")});
}

TEST_F(HydrationProfileTest, UnusableDirectoryOrFileIsSkippedSilently) {
  const std::filesystem::path missing = directory_ / "missing";
  ASSERT_EQ(setenv(kDirectoryVariable, missing.c_str(), 1), 0);
  record_stage("zarn.history_install", milliseconds(1), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A link planted at the file's name is not followed.
  ASSERT_EQ(setenv(kDirectoryVariable, directory_.c_str(), 1), 0);
  const std::filesystem::path target = directory_ / "target";
  std::ofstream(target).close();
  std::filesystem::create_symlink(target, file());
  record_stage("zarn.history_install", milliseconds(1), 1);
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST_F(HydrationProfileTest, AFifoAtTheFileNameIsNeitherWaitedForNorWritten) {
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  // No reader: the open must not wait for one. Should it, a reader released below lets the test
  // fail instead of hanging.
  auto recorded = std::async(std::launch::async,
                             [] { record_stage("zarn.page_projection", milliseconds(1), 1); });
  if (recorded.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    const int released = open(file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    recorded.wait();
    close(released);
    FAIL() << "recording waited for a reader of the FIFO";
  }

  // With a reader the open succeeds, but nothing reaches it.
  const int reader = open(file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  record_stage("zarn.page_projection", milliseconds(1), 1);
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 0);  // no writer left and nothing written
  close(reader);
}

TEST_F(HydrationProfileTest, TwoThreadsAppendWholeLines) {
  constexpr int kRecords = 200;
  const auto writer = [](std::string_view stage) {
    for (int i = 0; i < kRecords; ++i) record_stage(stage, microseconds(i), 1);
  };
  std::thread reader_side(writer, "zarn.page_projection");
  writer("zarn.final_projection");
  reader_side.join();
  const std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 2u * kRecords);
  for (const std::string& line : written) {
    const auto value = nimb::protocol::read_strict_json(line);
    ASSERT_TRUE(value.has_value()) << line;
    EXPECT_EQ(value->size(), 4u);
  }
}

}  // namespace
}  // namespace nimb::tui::hydration_profile
