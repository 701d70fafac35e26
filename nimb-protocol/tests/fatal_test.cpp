// The stop on a broken invariant: the pre-stop callback runs once and before the text is written.
#include "nimb/protocol/fatal.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

void say(const char* text) noexcept {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

TEST(FatalDeathTest, RunsThePreStopCallbackOnceBeforeTheText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*callback)() noexcept;
    const char* output;
  } cases[] = {
      {"no callback", nullptr, "^broken: detail\n$"},
      {"callback first", []() noexcept { say("restored\n"); }, "^restored\nbroken: detail\n$"},
      // A fault inside the callback stops the program with its own text, without running it again.
      {"fault inside the callback",
       []() noexcept {
         say("restoring\n");
         fatal("inner");
       },
       "^restoring\ninner\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          set_fatal_pre_stop(c.callback);
          fatal("broken", "detail");
        },
        c.output)
        << c.name;
  }
}

TEST(FatalDeathTest, ALaterCallbackReplacesTheEarlierOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_fatal_pre_stop([]() noexcept { say("first\n"); });
        set_fatal_pre_stop([]() noexcept { say("second\n"); });
        fatal("stop");
      },
      "^second\nstop\n$");
}

}  // namespace
}  // namespace nimb::protocol
