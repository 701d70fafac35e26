// The SIGINT stream: one registration at a time, signals taken as one and known to be pending
// without a read, the old disposition back.
#include "runtime/sigint.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace nimb::tui {
namespace {

TEST(SigintStream, SignalsArriveAndTheDispositionComesBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
  {
    auto stream = SigintStream::register_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(SigintStream::register_stream().error(),
              std::make_error_code(std::errc::device_or_resource_busy));
    EXPECT_FALSE(stream->pending());
    EXPECT_FALSE(stream->try_next().value());
    EXPECT_FALSE(stream->next(std::chrono::steady_clock::now()).value());
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(stream->pending());
    EXPECT_TRUE(stream->next().value());
    EXPECT_FALSE(stream->pending());
    EXPECT_FALSE(stream->try_next().value());
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_TRUE(SigintStream::register_stream());
}

}  // namespace
}  // namespace nimb::tui
