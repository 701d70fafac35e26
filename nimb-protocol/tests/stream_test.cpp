// A recorded backend session decoded end to end: the handshake reply, then every frame through the
// live-event entry point. The typed results, one line each, with the report projections each event
// matches, must read exactly as the committed expected text; a change in any reader, writer or
// projection shows up there as a changed line.
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "stream_projections.hpp"

namespace nimb::protocol {
namespace {

const std::string stream_dir = std::string(NIMB_PROTOCOL_TEST_DIR) + "/streams/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 1-based number of the first line where the texts differ, with both versions of it.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected);
  std::istringstream b(actual);
  std::string left;
  std::string right;
  for (std::size_t line = 1;; ++line) {
    const bool more_left = static_cast<bool>(std::getline(a, left));
    const bool more_right = static_cast<bool>(std::getline(b, right));
    if (!more_left && !more_right) {
      return "none";
    }
    if (!more_left || !more_right || left != right) {
      return "line " + std::to_string(line) + "\n  expected: " + (more_left ? left : "(end)") +
             "\n  actual:   " + (more_right ? right : "(end)");
    }
  }
}

TEST(RecordedStream, DecodesEndToEnd) {
  std::ifstream stream(stream_dir + "session.jsonl", std::ios::binary);
  ASSERT_TRUE(stream.good());
  std::string frame;
  ASSERT_TRUE(std::getline(stream, frame));
  auto reply = decode_handshake_frame(frame);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  auto limits = accepted_transport_limits(*reply);
  ASSERT_TRUE(limits.has_value());

  std::string typed;  // every typed result, one line each
  typed += reply->serialize().dump() + "\n";
  std::set<std::string, std::less<>> kinds;
  std::size_t frames = 0;
  std::size_t projected = 0;
  while (std::getline(stream, frame)) {
    ++frames;
    ASSERT_LE(frame.size(), limits->max_server_frame_bytes);
    auto event = decode_live_event_frame(frame);
    ASSERT_TRUE(event.has_value()) << frames << ": " << event.error().text;
    kinds.emplace(event_type(*event));
    typed += std::to_string(event->value.index()) + " " +
             to_compact_json(live_event_to_value(*event)).value() + "\n";
    const std::string projections = project_for_stream(*event);
    projected += !projections.empty();
    typed += projections;
  }
  EXPECT_GE(frames, 300u);
  EXPECT_EQ(kinds.size(), 53u);
  // Every report of the session projects: catalogs, stats, context, compaction, skills, files,
  // device code.
  EXPECT_EQ(projected, 16u);
  const std::string expected = read_file(stream_dir + "session.expected");
  if (typed != expected) {
    // Left beside the build for a diff; if the change is intended, it becomes the new expected
    // text.
    std::ofstream("recorded_stream.actual", std::ios::binary) << typed;
    ADD_FAILURE()
        << "the typed results of the recorded stream changed (recorded_stream.actual in the "
           "test's working directory holds them), first at "
        << first_difference(expected, typed);
  }
}

}  // namespace
}  // namespace nimb::protocol
