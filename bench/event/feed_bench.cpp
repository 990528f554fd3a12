// Feed costs: the time from Send to the subscriber holding the value, and
// values per second through a feed with 1, 2 and 20 draining subscribers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "event/feed.hpp"

namespace varkel::event {
namespace {

using Clock = std::chrono::steady_clock;

// One value at a time, each stamped when sent; the subscriber measures how
// long it took to reach it and hands back an acknowledgement, so no value
// ever waits behind another.
void BM_FeedSendToReceiveLatency(benchmark::State& state) {
  Feed<Clock::time_point> feed;
  auto q = std::make_shared<Chan<Clock::time_point>>(static_cast<size_t>(state.range(0)));
  auto ack = std::make_shared<Chan<long>>(1);
  auto sub = *feed.Subscribe(q);
  std::jthread subscriber([q, ack] {
    while (auto sent = q->Recv()) {
      ack->Send(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *sent).count());
    }
  });
  long total_ns = 0;
  for (auto _ : state) {
    feed.Send(Clock::now());
    total_ns += *ack->Recv();
  }
  sub->Unsubscribe();
  q->Close();
  state.counters["send_to_receive_ns"] =
      benchmark::Counter(static_cast<double>(total_ns) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FeedSendToReceiveLatency)->Arg(0)->Arg(1)->UseRealTime();

void BM_FeedThroughput(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  Feed<long> feed;
  std::vector<std::shared_ptr<Chan<long>>> queues;
  std::vector<std::shared_ptr<Subscription>> subs;
  std::vector<std::jthread> threads;
  for (int i = 0; i < subscribers; ++i) {
    auto q = std::make_shared<Chan<long>>(2);
    queues.push_back(q);
    subs.push_back(*feed.Subscribe(q));
    threads.emplace_back([q] {
      while (auto v = q->Recv()) benchmark::DoNotOptimize(*v);
    });
  }
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(feed.Send(n++));
  for (auto& s : subs) s->Unsubscribe();
  for (auto& q : queues) q->Close();
  state.SetItemsProcessed(state.iterations());
  state.counters["deliveries_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * subscribers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedThroughput)->Arg(1)->Arg(2)->Arg(20)->UseRealTime();

// The bare queue underneath, for comparison: one value handed between two
// tasks and back.
void BM_ChanPingPong(benchmark::State& state) {
  auto there = std::make_shared<Chan<int>>(static_cast<size_t>(state.range(0)));
  auto back = std::make_shared<Chan<int>>(static_cast<size_t>(state.range(0)));
  std::jthread echo([there, back] {
    while (auto v = there->Recv()) back->Send(*v);
  });
  for (auto _ : state) {
    there->Send(1);
    benchmark::DoNotOptimize(back->Recv());
  }
  there->Close();
}
BENCHMARK(BM_ChanPingPong)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace varkel::event

BENCHMARK_MAIN();
