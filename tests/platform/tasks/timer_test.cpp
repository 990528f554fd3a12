#include <gtest/gtest.h>

#include "platform/tasks/tasks.hpp"

namespace varkel::platform {
namespace {

TEST(Timer, StoppedTimerNeverFires) {
  auto clock = std::make_shared<ManualClock>();
  Timer t(std::chrono::seconds(5), clock);
  EXPECT_TRUE(t.Stop());
  clock->Advance(std::chrono::seconds(10));
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
}

}  // namespace
}  // namespace varkel::platform
