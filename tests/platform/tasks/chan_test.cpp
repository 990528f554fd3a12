#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/tasks/tasks.hpp"
#include "platform/tasks/watchdog.hpp"

namespace varkel::platform {
namespace {

using testing::Settle;
using testing::Watchdog;
using namespace std::chrono_literals;

TEST(Chan, BufferedQueueKeepsOrderAndLimits) {
  Watchdog dog("buffered queue");
  auto ch = std::make_shared<Chan<std::string>>(2);
  EXPECT_TRUE(ch->Send("a"));
  EXPECT_TRUE(ch->TrySend("b"));
  EXPECT_FALSE(ch->TrySend("c")) << "a full queue refuses a try";
  EXPECT_EQ(ch->Recv(), "a");
  EXPECT_EQ(ch->TryRecv(), "b");
  EXPECT_EQ(ch->TryRecv(), std::nullopt);
  EXPECT_FALSE(ch->IsClosed());

  Case send = Case::Send(ch, "d");  // the value converts to the queue's type
  Case cases[] = {std::move(send)};
  EXPECT_EQ(TrySelect(cases), 0);
  EXPECT_EQ(ch->TryRecv(), "d");
}

TEST(Chan, HandOverNeedsBothSides) {
  Watchdog dog("hand-over");
  auto ch = std::make_shared<Chan<int>>(0);
  EXPECT_FALSE(ch->TrySend(1)) << "nobody receives";
  EXPECT_EQ(ch->TryRecv(), std::nullopt) << "nobody sends";

  std::atomic<bool> sent{false};
  std::jthread sender([ch, &sent] {
    EXPECT_TRUE(ch->Send(7));
    sent = true;
  });
  Settle();
  EXPECT_FALSE(sent) << "a send on a hand-over queue waits for its receiver";
  EXPECT_EQ(ch->Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Chan, CloseDrainsThenEnds) {
  Watchdog dog("close");
  auto ch = std::make_shared<Chan<int>>(3);
  ASSERT_TRUE(ch->Send(1));
  ASSERT_TRUE(ch->Send(2));
  ch->Close();
  ch->Close();  // a second close is harmless
  EXPECT_FALSE(ch->Send(3));
  EXPECT_FALSE(ch->TrySend(3));
  EXPECT_EQ(ch->Recv(), 1);
  EXPECT_EQ(ch->Recv(), 2);
  EXPECT_EQ(ch->Recv(), std::nullopt);
  EXPECT_EQ(ch->TryRecv(), std::nullopt);
  EXPECT_TRUE(ch->IsClosed());
}

TEST(Chan, CloseWakesWaitingSendersAndReceivers) {
  Watchdog dog("close wakes");
  struct Row {
    const char* name;
    size_t capacity;
    bool sender;  // which side waits
  } rows[] = {
      {"receiver on hand-over queue", 0, false},
      {"receiver on empty buffered queue", 2, false},
      {"sender on hand-over queue", 0, true},
      {"sender on full buffered queue", 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ch = std::make_shared<Chan<int>>(row.capacity);
    if (row.sender && row.capacity > 0) {
      ASSERT_TRUE(ch->Send(0));
    }
    std::optional<bool> outcome;
    std::jthread waiter([&] {
      if (row.sender) {
        outcome = ch->Send(1);
      } else {
        outcome = ch->Recv().has_value();
      }
    });
    Settle();
    ch->Close();
    waiter.join();
    EXPECT_EQ(outcome, false);
  }
}

TEST(Chan, TimedReceive) {
  Watchdog dog("timed receive");
  auto clock = std::make_shared<ManualClock>();
  auto ch = std::make_shared<Chan<int>>(1);
  ASSERT_TRUE(ch->Send(5));
  EXPECT_EQ(ch->RecvFor(1s, clock), 5) << "a ready value needs no time";

  std::optional<int> got = 99;
  std::jthread waiter([&] { got = ch->RecvFor(6s, clock); });
  while (clock->Pending() == 0) std::this_thread::yield();
  clock->Advance(5s);
  Settle();
  EXPECT_EQ(got, 99) << "still waiting before the time is up";
  clock->Advance(1s);
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(Chan, ReceiveEndsOnStop) {
  Watchdog dog("stoppable receive");
  auto ch = std::make_shared<Chan<int>>(0);
  std::stop_source stop;
  std::optional<int> got = 1;
  std::jthread waiter([&] { got = ch->Recv(stop.get_token()); });
  Settle();
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(Select, ReadyQueueOfARunTimeSetWins) {
  Watchdog dog("select ready");
  std::mt19937 gen(12345);
  for (size_t size : {1u, 2u, 5u, 21u}) {
    for (int round = 0; round < 5; ++round) {
      std::vector<std::shared_ptr<Chan<int>>> queues;
      for (size_t i = 0; i < size; ++i) queues.push_back(std::make_shared<Chan<int>>(i % 2));
      const size_t ready = gen() % size;
      std::vector<std::optional<int>> outs(size);
      std::vector<Case> cases;
      for (size_t i = 0; i < size; ++i) cases.push_back(Case::Recv(queues[i], outs[i]));

      std::jthread sender([&] { queues[ready]->Send(static_cast<int>(ready) + 100); });
      const int chosen = Select(cases);
      sender.join();
      ASSERT_EQ(chosen, static_cast<int>(ready));
      EXPECT_TRUE(cases[ready].Ok());
      EXPECT_EQ(outs[ready], static_cast<int>(ready) + 100);
      for (size_t i = 0; i < size; ++i) {
        if (i != ready) {
          EXPECT_EQ(outs[i], std::nullopt);
        }
      }
    }
  }
}

TEST(Select, SendCaseIntoQueueWithRoomWins) {
  Watchdog dog("select send");
  auto full = std::make_shared<Chan<int>>(1);
  ASSERT_TRUE(full->Send(0));
  auto handover = std::make_shared<Chan<int>>(0);
  auto roomy = std::make_shared<Chan<int>>(1);
  Case cases[] = {Case::Send(full, 1), Case::Send(handover, 2), Case::Send(roomy, 3), Case()};
  EXPECT_EQ(Select(cases), 2);
  EXPECT_TRUE(cases[2].Ok());
  EXPECT_EQ(roomy->TryRecv(), 3);
  EXPECT_EQ(TrySelect(cases), -1) << "the sent case holds no value any more, the rest are blocked";
  cases[2].SetValue<int>(4);
  EXPECT_EQ(TrySelect(cases), 2);
  EXPECT_EQ(roomy->TryRecv(), 4);
  EXPECT_EQ(full->TryRecv(), 0) << "the losing cases sent nothing";
  EXPECT_EQ(full->TryRecv(), std::nullopt);
}

TEST(Select, CloseWakesTheWaiter) {
  Watchdog dog("select close");
  std::vector<std::shared_ptr<Chan<int>>> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(std::make_shared<Chan<int>>(0));
  std::vector<std::optional<int>> outs(queues.size(), 42);
  std::vector<Case> cases;
  for (size_t i = 0; i < queues.size(); ++i) cases.push_back(Case::Recv(queues[i], outs[i]));
  int chosen = -2;
  std::jthread waiter([&] { chosen = Select(cases); });
  Settle();
  queues[2]->Close();
  waiter.join();
  EXPECT_EQ(chosen, 2);
  EXPECT_FALSE(cases[2].Ok());
  EXPECT_EQ(outs[2], std::nullopt);
}

TEST(Select, SendIntoClosedQueueProceedsWithoutDelivering) {
  Watchdog dog("select closed send");
  auto closed = std::make_shared<Chan<int>>(1);
  closed->Close();
  auto never = std::make_shared<Chan<int>>(0);
  Case cases[] = {Case::Send(never, 1), Case::Send(closed, 2)};
  EXPECT_EQ(Select(cases), 1);
  EXPECT_FALSE(cases[1].Ok());
}

TEST(Select, TwoWaitsMeetOnAHandOverQueue) {
  // Both ends wait through Select, so neither is a plain blocked call that
  // the other could complete on its own.
  Watchdog dog("select meets select");
  auto ch = std::make_shared<Chan<int>>(0);
  auto nobody_receives = std::make_shared<Chan<int>>(0);
  auto nobody_sends = std::make_shared<Chan<int>>(0);
  for (int round = 0; round < 200; ++round) {
    std::jthread sender([&] {
      Case cases[] = {Case::Send(nobody_receives, -1), Case::Send(ch, round)};
      EXPECT_EQ(Select(cases), 1);
    });
    std::optional<int> got, none;
    Case cases[] = {Case::Recv(nobody_sends, none), Case::Recv(ch, got)};
    EXPECT_EQ(Select(cases), 1);
    EXPECT_EQ(got, round);
  }
}

TEST(Select, TimesOutAndStops) {
  Watchdog dog("select time-out");
  auto clock = std::make_shared<ManualClock>();
  auto ch = std::make_shared<Chan<int>>(0);
  std::optional<int> out;
  Case cases[] = {Case::Recv(ch, out)};

  int timed = -2;
  std::jthread a([&] { timed = SelectFor(cases, 3s, clock); });
  while (clock->Pending() == 0) std::this_thread::yield();
  clock->Advance(3s);
  a.join();
  EXPECT_EQ(timed, -1);

  std::stop_source stop;
  int stopped = -2;
  std::jthread b([&] { stopped = Select(cases, stop.get_token()); });
  Settle();
  stop.request_stop();
  b.join();
  EXPECT_EQ(stopped, -1);

  std::stop_source already;
  already.request_stop();
  EXPECT_EQ(Select(cases, already.get_token()), -1);
  EXPECT_EQ(SelectFor(cases, 0s, clock), -1);
}

// Many tasks move values through a mesh of queues by Select; every value
// must arrive exactly once.
TEST(Select, StressEveryValueOnce) {
  Watchdog dog("select stress", std::chrono::seconds(120));
  constexpr int kQueues = 5;
  constexpr int kSenders = 4;
  constexpr int kReceivers = 4;
  constexpr int kPerSender = 2000;
  std::vector<std::shared_ptr<Chan<int>>> queues;
  for (int i = 0; i < kQueues; ++i) queues.push_back(std::make_shared<Chan<int>>(static_cast<size_t>(i % 3)));
  auto stop = std::make_shared<Chan<int>>(0);
  std::vector<std::atomic<int>> seen(kSenders * kPerSender);

  std::vector<std::jthread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&] {
      std::vector<std::optional<int>> outs(kQueues + 1);
      std::vector<Case> cases;
      for (int i = 0; i < kQueues; ++i) cases.push_back(Case::Recv(queues[i], outs[i]));
      cases.push_back(Case::Recv(stop, outs[kQueues]));
      for (;;) {
        const int i = Select(cases);
        if (i == kQueues) return;
        seen[static_cast<size_t>(*outs[static_cast<size_t>(i)])]++;
      }
    });
  }
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        std::mt19937 gen(static_cast<unsigned>(s));
        for (int k = 0; k < kPerSender; ++k) {
          const int v = s * kPerSender + k;
          if (gen() % 2) {
            ASSERT_TRUE(queues[gen() % kQueues]->Send(v));
          } else {
            std::vector<Case> cases;
            for (int i = 0; i < kQueues; ++i) cases.push_back(Case::Send(queues[i], v));
            const int i = Select(cases);
            ASSERT_TRUE(cases[static_cast<size_t>(i)].Ok());
          }
        }
      });
    }
  }
  stop->Close();
  receivers.clear();
  // Select picks among ready cases at random, so a receiver may take the
  // closed stop while a buffered value still waits; those are counted here.
  for (auto& q : queues) {
    while (std::optional<int> v = q->TryRecv()) seen[static_cast<size_t>(*v)]++;
  }
  for (size_t v = 0; v < seen.size(); ++v) ASSERT_EQ(seen[v].load(), 1) << "value " << v;
}

TEST(WaitGroup, WaitsForEveryTask) {
  Watchdog dog("wait group");
  constexpr int kTasks = 8;
  WaitGroup group;
  auto results = std::make_shared<std::vector<int>>(kTasks, 0);
  for (int i = 0; i < kTasks; ++i) {
    group.Add();
    Go([&group, results, i] {
      (*results)[static_cast<size_t>(i)] = i * i;
      group.Done();
    });
  }
  group.Wait();
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ((*results)[static_cast<size_t>(i)], i * i);
  WaitGroup empty;
  empty.Wait();  // nothing to wait for
}

}  // namespace
}  // namespace varkel::platform
