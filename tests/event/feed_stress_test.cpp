// Several senders and twenty subscribers that join and leave at random, some
// ending their own subscription while a send waits on them, some ended by
// another task. Meant to run under TSan as well.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "event/feed.hpp"
#include "platform/tasks/watchdog.hpp"

namespace varkel::event {
namespace {

using testing::Watchdog;

struct Value {
  int sender;
  int seq;
};

constexpr int kSenders = 3;
constexpr int kPerSender = 1500;
constexpr int kSubscribers = 20;

struct Shared {
  Feed<Value> feed;
  std::array<std::vector<int>, kSenders> counts;                 // what each send returned
  std::array<std::unique_ptr<std::atomic<int>[]>, kSenders> taken;  // what subscribers got
  std::shared_ptr<Chan<int>> done = std::make_shared<Chan<int>>(0);
  std::shared_ptr<Chan<std::shared_ptr<Subscription>>> to_end =
      std::make_shared<Chan<std::shared_ptr<Subscription>>>(kSubscribers);
  std::mutex retired_mu;
  std::vector<std::shared_ptr<Chan<Value>>> retired;

  Shared() {
    for (int s = 0; s < kSenders; ++s) {
      counts[s].assign(kPerSender, -1);
      taken[s] = std::make_unique<std::atomic<int>[]>(kPerSender);
    }
  }
};

// Checks one subscription's run: per sender, consecutive numbers.
void CheckRun(Shared& shared, const std::vector<Value>& got) {
  std::array<int, kSenders> last;
  last.fill(-1);
  for (const Value& v : got) {
    ASSERT_TRUE(v.sender >= 0 && v.sender < kSenders);
    if (last[v.sender] >= 0) {
      ASSERT_EQ(v.seq, last[v.sender] + 1) << "gap or repeat from sender " << v.sender;
    }
    last[v.sender] = v.seq;
    shared.taken[v.sender][v.seq]++;
  }
}

void Subscriber(Shared& shared, unsigned seed) {
  std::mt19937 gen(seed);
  for (;;) {
    auto q = std::make_shared<Chan<Value>>(gen() % 3);
    auto sub = shared.feed.Subscribe(q);
    ASSERT_TRUE(sub.Ok());
    std::shared_ptr<Subscription> s = *sub;
    const unsigned mode = gen() % 3;  // 0, 1: leave by own hand; 2: ended by another task
    int budget = 1 + static_cast<int>(gen() % 40);
    if (mode == 2) shared.to_end->Send(s);

    std::vector<Value> got;
    std::optional<Value> v;
    std::optional<Error> e;
    std::optional<int> d;
    Case cases[] = {Case::Recv(q, v), Case::Recv(s->Err(), e), Case::Recv(shared.done, d)};
    bool finished = false;
    for (;;) {
      const int i = Select(cases);
      if (i == 0) {
        got.push_back(*v);
        if (mode != 2 && --budget == 0) break;
      } else if (i == 1) {
        break;  // ended by the other task
      } else {
        finished = true;
        break;
      }
    }
    // Mode 1 stops draining first, so that a send is likely to be waiting
    // on this queue when it leaves.
    if (mode == 1) std::this_thread::yield();
    s->Unsubscribe();
    while (auto left = q->TryRecv()) got.push_back(*left);
    CheckRun(shared, got);
    {
      std::lock_guard lock(shared.retired_mu);
      shared.retired.push_back(q);
    }
    if (finished) return;
  }
}

void Ender(Shared& shared) {
  std::mt19937 gen(99);
  std::optional<std::shared_ptr<Subscription>> s;
  std::optional<int> d;
  Case cases[] = {Case::Recv(shared.to_end, s), Case::Recv(shared.done, d)};
  while (Select(cases) == 0) {
    for (unsigned k = gen() % 50; k > 0; --k) std::this_thread::yield();
    (*s)->Unsubscribe();
  }
}

TEST(FeedStress, OrderedRunsAndExactCounts) {
  Watchdog dog("feed stress", std::chrono::seconds(240));
  Shared shared;
  {
    std::vector<std::jthread> subscribers;
    for (int i = 0; i < kSubscribers; ++i) {
      subscribers.emplace_back([&shared, i] { Subscriber(shared, static_cast<unsigned>(i) + 1); });
    }
    std::jthread ender([&shared] { Ender(shared); });
    {
      std::vector<std::jthread> senders;
      for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&shared, s] {
          for (int k = 0; k < kPerSender; ++k) shared.counts[s][k] = shared.feed.Send(Value{s, k});
        });
      }
    }
    shared.done->Close();
  }
  for (const auto& q : shared.retired) {
    EXPECT_EQ(q->TryRecv().has_value(), false) << "a value arrived after Unsubscribe returned";
  }
  for (int s = 0; s < kSenders; ++s) {
    for (int k = 0; k < kPerSender; ++k) {
      ASSERT_EQ(shared.counts[s][k], shared.taken[s][k].load()) << "sender " << s << " value " << k;
    }
  }
}

}  // namespace
}  // namespace varkel::event
