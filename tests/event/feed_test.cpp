/*
 * Pins down how a feed hands one value to its subscribed queues: who receives it, what count Send
 * returns, when Send waits, and how leaving or closing a queue ends that wait. Each case is a
 * closure in one table, run by a parameterised test under a watchdog. Blocked sends run on their
 * own task, and receiving from a queue with room proves that such a send has started before the
 * case goes on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event/feed.hpp"
#include "platform/tasks/watchdog.hpp"

namespace varkel::event {
namespace {

using testing::Settle;
using testing::Watchdog;
using Queue = std::shared_ptr<Chan<int>>;

Queue MakeQueue(size_t capacity) { return std::make_shared<Chan<int>>(capacity); }

// Uses EXPECT because a fatal gtest assertion can't be used in a function that returns a value. On
// failure the case is marked failed and gets null.
std::shared_ptr<Subscription> Sub(Feed<int>& feed, const Queue& q) {
  auto sub = feed.Subscribe(q);
  EXPECT_TRUE(sub.Ok()) << sub.Err().Text();
  return sub.Ok() ? *sub : nullptr;
}

// The async policy matters: a deferred send would not start until get(). The feed is captured by
// reference and the future's destructor waits for the send, so the feed must outlive the future.
std::future<int> SendLater(Feed<int>& feed, int value) {
  return std::async(std::launch::async, [&feed, value] { return feed.Send(value); });
}

// Polls without waiting. False also covers a send that hasn't started, so callers first settle or
// receive one of its values.
bool Returned(const std::future<int>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Sets up a send that is known to be running and waiting: `full` holds an
// earlier value, `roomy` has already taken the waiting send's value.
struct WaitingSend {
  // Member order matters: `pending` is destroyed first and waits for its send while the feed and
  // queues still exist.
  Feed<int> feed;
  Queue full = MakeQueue(1);
  Queue roomy = MakeQueue(1);
  std::shared_ptr<Subscription> full_sub = Sub(feed, full);
  std::shared_ptr<Subscription> roomy_sub = Sub(feed, roomy);
  std::future<int> pending;

  // With value 2: the first send puts 1 in both queues and returns 2, then 1 is taken from `roomy`
  // only. The send of 2 enters `roomy` and waits on `full`, which still holds 1.
  explicit WaitingSend(int value) {
    EXPECT_EQ(feed.Send(value - 1), 2);
    EXPECT_EQ(roomy->Recv(), value - 1);
    pending = SendLater(feed, value);
    EXPECT_EQ(roomy->Recv(), value) << "the send is under way";
  }
};

struct EdgeCase {
  std::string name;
  std::function<void()> run;
};

// Built once, on the first call, so an index names the same case at registration and at run time,
// and references into the table stay valid.
const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> cases = {
      {"NoSubscribersReturnsZeroAtOnce",
       [] {
         Feed<int> feed;
         EXPECT_EQ(feed.Send(1), 0);
         EXPECT_EQ(feed.Send(2), 0);
       }},
      {"SubscribersWithRoomTakeWithoutWaiting",
       [] {
         Feed<int> feed;
         Queue a = MakeQueue(1), b = MakeQueue(2);
         auto sa = Sub(feed, a), sb = Sub(feed, b);
         EXPECT_EQ(feed.Send(5), 2);
         EXPECT_EQ(a->TryRecv(), 5);
         EXPECT_EQ(b->TryRecv(), 5);
       }},
      {"FullQueueHoldsTheSendUntilItReceives",
       [] {
         Feed<int> feed;
         Queue q = MakeQueue(1);
         auto s = Sub(feed, q);
         EXPECT_EQ(feed.Send(1), 1);
         auto pending = SendLater(feed, 2);
         Settle();
         EXPECT_FALSE(Returned(pending));
         // Taking 1 frees the only slot; the waiting send then puts 2 there and returns 1.
         EXPECT_EQ(q->Recv(), 1);
         EXPECT_EQ(pending.get(), 1);
         EXPECT_EQ(q->Recv(), 2);
       }},
      {"FullQueueThatUnsubscribesIsNotCounted",
       [] {
         WaitingSend w(2);
         Settle();
         EXPECT_FALSE(Returned(w.pending));
         w.full_sub->Unsubscribe();
         EXPECT_EQ(w.pending.get(), 1) << "only the roomy queue took it";
         EXPECT_EQ(w.feed.Send(3), 1);
         // This 1 was delivered before the subscription ended, so it stays in the queue; the
         // abandoned 2 must not follow it.
         EXPECT_EQ(w.full->TryRecv(), 1);
         EXPECT_EQ(w.full->TryRecv(), std::nullopt) << "nothing entered after Unsubscribe";
         EXPECT_EQ(w.roomy->TryRecv(), 3);
       }},
      {"HandOverSubscriberLeavesFromItsOwnTaskDuringTheSend",
       [] {
         Feed<int> feed;
         // Capacity 0 and no receiver: the send can't complete on this queue, so only Unsubscribe
         // can release it.
         Queue q = MakeQueue(0);
         Queue roomy = MakeQueue(1);
         auto s = Sub(feed, q);
         auto r = Sub(feed, roomy);
         auto go = std::make_shared<Chan<int>>(0);
         std::jthread subscriber([s, go] {
           go->Recv();
           s->Unsubscribe();
           EXPECT_EQ(s->Err().Recv(), std::nullopt);
         });
         auto pending = SendLater(feed, 9);
         EXPECT_EQ(roomy->Recv(), 9);
         go->Send(1);
         EXPECT_EQ(pending.get(), 1);
         EXPECT_EQ(q->TryRecv(), std::nullopt);
       }},
      {"AnotherTaskEndsTheSubscriptionAndTheSubscriberSeesErr",
       [] {
         Feed<int> feed;
         Queue q = MakeQueue(1);
         auto s = Sub(feed, q);
         std::promise<int> outcome;
         std::jthread subscriber([q, s, &outcome] {
           std::optional<int> v;
           std::optional<Error> e;
           // Nothing is ever sent to `q`, so Select can return only through index 1, the closed
           // error channel.
           Case cases[] = {Case::Recv(q, v), Case::Recv(s->Err(), e)};
           outcome.set_value(Select(cases));
         });
         Settle();
         s->Unsubscribe();
         EXPECT_EQ(outcome.get_future().get(), 1);
       }},
      {"SubscriptionDuringAWaitingSendGetsOnlyTheNext",
       [] {
         WaitingSend w(2);
         Queue late = MakeQueue(1);
         auto s = Sub(w.feed, late);
         EXPECT_EQ(w.full->Recv(), 1);
         // Counts `full` and `roomy` only; `late` joined after this send began and first counts in
         // the send of 3.
         EXPECT_EQ(w.pending.get(), 2);
         EXPECT_EQ(late->TryRecv(), std::nullopt);
         EXPECT_EQ(w.full->Recv(), 2);
         EXPECT_EQ(w.roomy->TryRecv(), std::nullopt);
         EXPECT_EQ(w.feed.Send(3), 3);
         EXPECT_EQ(late->TryRecv(), 3);
       }},
      {"UnsubscribeBeforeTakeOverNeedsNoToken",
       [] {
         WaitingSend w(2);
         Queue late = MakeQueue(1);
         auto s = Sub(w.feed, late);
         // Would wait for ever if it needed the token the waiting send holds.
         s->Unsubscribe();
         EXPECT_TRUE(s->Err().IsClosed());
         EXPECT_FALSE(Returned(w.pending));
         EXPECT_EQ(w.full->Recv(), 1);
         EXPECT_EQ(w.pending.get(), 2);
         EXPECT_EQ(w.full->Recv(), 2);
         EXPECT_EQ(w.feed.Send(3), 2);
         EXPECT_EQ(late->TryRecv(), std::nullopt);
       }},
      {"ErrClosesAtUnsubscribeAndCarriesNoValue",
       [] {
         Feed<int> feed;
         Queue q = MakeQueue(1);
         auto s = Sub(feed, q);
         EXPECT_FALSE(s->Err().IsClosed());
         EXPECT_EQ(s->Err().TryRecv(), std::nullopt);
         s->Unsubscribe();
         EXPECT_EQ(s->Err().Recv(), std::nullopt);
         EXPECT_TRUE(s->Err().IsClosed());
         s->Unsubscribe();  // a second call does nothing
         EXPECT_EQ(feed.Send(1), 0);
         EXPECT_EQ(q->TryRecv(), std::nullopt);
       }},
      {"SecondSenderDeliversOnlyAfterTheFirstReturned",
       [] {
         WaitingSend w(10);
         auto second = SendLater(w.feed, 20);
         Settle();
         // `roomy` is empty here, so a missing 20 means the second send waits for the whole first
         // send, not for space.
         EXPECT_EQ(w.roomy->TryRecv(), std::nullopt) << "the second send started delivering";
         EXPECT_FALSE(Returned(second));
         // Taking 9 lets 10 in and ends the first send with 2. The second then fills `roomy` with
         // 20 and waits on `full` until 10 is taken.
         EXPECT_EQ(w.full->Recv(), 9);
         EXPECT_EQ(w.pending.get(), 2);
         EXPECT_EQ(w.roomy->Recv(), 20);
         EXPECT_EQ(w.full->Recv(), 10);
         EXPECT_EQ(w.full->Recv(), 20);
         EXPECT_EQ(second.get(), 2);
       }},
      {"QueueSubscribedTwiceReceivesTwice",
       [] {
         Feed<int> feed;
         Queue q = MakeQueue(2);
         auto first = Sub(feed, q), second = Sub(feed, q);
         EXPECT_EQ(feed.Send(7), 2);
         EXPECT_EQ(q->TryRecv(), 7);
         EXPECT_EQ(q->TryRecv(), 7);
         first->Unsubscribe();
         EXPECT_EQ(feed.Send(8), 1);
         EXPECT_EQ(q->TryRecv(), 8);
         EXPECT_EQ(q->TryRecv(), std::nullopt);
         second->Unsubscribe();
         EXPECT_EQ(feed.Send(9), 0);
         EXPECT_EQ(q->TryRecv(), std::nullopt);
       }},
      {"QueueSubscribedTwiceThatIsFullLeavesOneEntryAtATime",
       [] {
         Feed<int> feed;
         Queue q = MakeQueue(0);
         auto first = Sub(feed, q), second = Sub(feed, q);
         auto pending = SendLater(feed, 4);
         // One receive satisfies one of the two entries; the send still waits for the other until
         // `first` leaves, and so returns 1.
         EXPECT_EQ(q->Recv(), 4);
         first->Unsubscribe();
         EXPECT_EQ(pending.get(), 1);
         second->Unsubscribe();
         EXPECT_EQ(feed.Send(5), 0);
       }},
      {"SubscribeWithoutAQueueFails",
       [] {
         Feed<int> feed;
         auto sub = feed.Subscribe(nullptr);
         ASSERT_TRUE(sub.Failed());
         EXPECT_EQ(sub.Err().Text(), "event: Subscribe argument does not have sendable channel type");
       }},
      {"QueueClosedByItsOwnerTakesNothingAndHoldsNothing",
       [] {
         Feed<int> feed;
         Queue closed = MakeQueue(0), open = MakeQueue(1);
         auto sc = Sub(feed, closed), so = Sub(feed, open);
         closed->Close();
         // The closed queue is still subscribed, yet it neither blocks the send nor adds to the
         // count.
         EXPECT_EQ(feed.Send(1), 1);
         EXPECT_EQ(open->TryRecv(), 1);
         sc->Unsubscribe();
         EXPECT_EQ(feed.Send(2), 1);
         EXPECT_EQ(open->TryRecv(), 2);

         // Closed while the send waits on it.
         Queue handover = MakeQueue(0);
         auto sh = Sub(feed, handover);
         auto pending = SendLater(feed, 3);
         EXPECT_EQ(open->Recv(), 3);
         handover->Close();
         EXPECT_EQ(pending.get(), 1);
       }},
      {"SubscriptionOutlivesItsFeed",
       [] {
         Queue q = MakeQueue(1);
         // Declared outside the inner scope so that Unsubscribe runs after the feed is destroyed;
         // it must still close the error channel.
         std::shared_ptr<Subscription> s;
         {
           Feed<int> feed;
           s = Sub(feed, q);
           EXPECT_EQ(feed.Send(1), 1);
         }
         s->Unsubscribe();
         EXPECT_TRUE(s->Err().IsClosed());
       }},
  };
  return cases;
}

class FeedEdge : public ::testing::TestWithParam<size_t> {};

TEST_P(FeedEdge, Holds) {
  const EdgeCase& c = EdgeCases()[GetParam()];
  // Cases block on Recv and get() without time limits, so a lost wake-up would otherwise hang the
  // run.
  Watchdog dog(c.name, std::chrono::seconds(30));
  c.run();
}

INSTANTIATE_TEST_SUITE_P(Table, FeedEdge, ::testing::Range<size_t>(0, EdgeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // gtest requires unique parameter names of letters, digits and
                           // underscores, so a new case's name must have no spaces.
                           return EdgeCases()[info.param].name;
                         });

}  // namespace
}  // namespace varkel::event
