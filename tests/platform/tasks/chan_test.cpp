#include <gtest/gtest.h>

#include "platform/tasks/tasks.hpp"

namespace varkel::platform {
namespace {

TEST(Chan, BufferedSendAndReceive) {
  auto ch = std::make_shared<Chan<int>>(2);
  EXPECT_TRUE(ch->Send(1));
  EXPECT_TRUE(ch->TrySend(2));
  EXPECT_FALSE(ch->TrySend(3));
  EXPECT_EQ(ch->Recv(), 1);
  EXPECT_EQ(ch->TryRecv(), 2);
  EXPECT_EQ(ch->TryRecv(), std::nullopt);
}

}  // namespace
}  // namespace varkel::platform
