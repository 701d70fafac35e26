// A recorded backend session decoded end to end: the handshake reply, then every frame through the
// strict reader and the live-event pipeline. The typed results are summed up in a digest that must stay
// what was committed; a change in any reader, writer or projection shows up here.
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "stream_digest.hpp"

namespace nimb::protocol {
namespace {

std::string hex_digest(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::string out;
  for (unsigned char b : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

TEST(RecordedStream, DecodesEndToEnd) {
  std::ifstream stream(std::string(NIMB_PROTOCOL_TEST_DIR) + "/streams/session.jsonl", std::ios::binary);
  ASSERT_TRUE(stream.good());
  std::string frame;
  ASSERT_TRUE(std::getline(stream, frame));
  auto reply = decode_handshake_frame(frame);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto limits = accepted_transport_limits(*reply);
  ASSERT_TRUE(limits.has_value());

  std::string typed;  // every typed result, one line each
  typed += reply->serialize().dump() + "\n";
  std::set<std::string> kinds;
  std::size_t frames = 0;
  std::size_t projected = 0;
  while (std::getline(stream, frame)) {
    ++frames;
    ASSERT_LE(frame.size(), limits->max_server_frame_bytes);
    std::size_t position = 0;
    auto value = read_strict_json_value(frame, position);
    ASSERT_TRUE(value.has_value()) << frames << ": " << value.error().text();
    auto event = decode_live_event(std::move(*value));
    ASSERT_TRUE(event.has_value()) << frames << ": " << event.error();
    ASSERT_TRUE(check_json_end(frame, position).has_value());
    const Json written = live_event_to_value(*event);
    kinds.insert(written["type"].get<std::string>());
    typed += std::to_string(event->value.index()) + " " + to_compact_json(written).value() + "\n";
    const std::string projections = project_for_digest(*event);
    projected += !projections.empty();
    typed += projections;
  }
  EXPECT_GE(frames, 300u);
  EXPECT_EQ(kinds.size(), 53u);
  // Every report of the session projects: catalogs, stats, context, compaction, skills, files, device code.
  EXPECT_EQ(projected, 16u);
  EXPECT_EQ(hex_digest(typed), recorded_stream_digest)
      << "the typed results of the recorded stream changed; if that is intended, update stream_digest.hpp";
}

}  // namespace
}  // namespace nimb::protocol
