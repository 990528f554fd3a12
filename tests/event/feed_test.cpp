#include <gtest/gtest.h>

#include "event/feed.hpp"

namespace varkel::event {
namespace {

TEST(Feed, SendWithoutSubscribersTakesNobody) {
  Feed<int> feed;
  EXPECT_EQ(feed.Send(1), 0);
}

}  // namespace
}  // namespace varkel::event
