#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/tasks/tasks.hpp"
#include "platform/tasks/watchdog.hpp"

namespace varkel::platform {
namespace {

using testing::Settle;
using testing::Watchdog;
using namespace std::chrono_literals;

TEST(Timer, FiresOnceWhenDue) {
  Watchdog dog("timer fires");
  auto clock = std::make_shared<ManualClock>();
  const TimePoint start = clock->Now();
  Timer t(5s, clock);
  clock->Advance(4s);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  clock->Advance(1s);
  EXPECT_EQ(t.C().TryRecv(), start + 5s);
  clock->Advance(10s);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt) << "one-shot";
  EXPECT_FALSE(t.Stop()) << "stopping a fired timer reports that it had fired";
}

TEST(ManualClock, PendingWithinCountsByDueTimeFromNow) {
  auto clock = std::make_shared<ManualClock>();
  Timer soon(2s, clock);
  Timer late(10s, clock);
  EXPECT_EQ(clock->Pending(), 2u);
  EXPECT_EQ(clock->PendingWithin(1s), 0u);
  EXPECT_EQ(clock->PendingWithin(2s), 1u) << "one due exactly at the bound counts";
  EXPECT_EQ(clock->PendingWithin(10s), 2u);
  clock->Advance(3s);
  EXPECT_EQ(clock->PendingWithin(2s), 0u) << "the bound moves with the clock";
  EXPECT_EQ(clock->PendingWithin(7s), 1u);
  EXPECT_TRUE(late.Stop());
  EXPECT_EQ(clock->PendingWithin(7s), 0u);
}

TEST(Timer, StoppedTimerNeverFires) {
  Watchdog dog("timer stop");
  auto clock = std::make_shared<ManualClock>();
  Timer t(5s, clock);
  Timer copy = t;  // another task's handle on the same timer
  EXPECT_TRUE(copy.Stop());
  EXPECT_FALSE(t.Stop()) << "only the first stop stops it";
  clock->Advance(10s);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);

  // The same on the real clock, waited on beside a queue that stays silent.
  // A loaded machine may let the short timer fire before Stop; such a timer
  // was not stopped, so take a fresh one.
  std::optional<Timer> real;
  do {
    real.emplace(20ms);
  } while (!real->Stop());
  Timer later(60ms);
  auto silent = std::make_shared<Chan<int>>(0);
  std::optional<TimePoint> stopped_fired, later_fired;
  std::optional<int> none;
  Case cases[] = {Case::Recv(real->C(), stopped_fired), Case::Recv(silent, none),
                  Case::Recv(later.C(), later_fired)};
  EXPECT_EQ(Select(cases), 2) << "the stopped timer lost to one due after it";
}

TEST(Timer, FiringOutlivesEveryHandle) {
  Watchdog dog("timer after handles");
  auto clock = std::make_shared<ManualClock>();
  RecvOnly<TimePoint> c;
  {
    Timer t(1s, clock);
    c = t.C();
  }
  clock->Advance(1s);
  EXPECT_TRUE(c.TryRecv().has_value());
}

TEST(Timer, AfterFuncRunsUnlessStopped) {
  Watchdog dog("after func");
  auto clock = std::make_shared<ManualClock>();
  auto ran = std::make_shared<Chan<int>>(2);
  Timer kept = AfterFunc(1s, [ran] { ran->Send(1); }, clock);
  Timer stopped = AfterFunc(1s, [ran] { ran->Send(2); }, clock);
  EXPECT_TRUE(stopped.Stop());
  clock->Advance(2s);
  EXPECT_EQ(ran->Recv(), 1);
  Settle();
  EXPECT_EQ(ran->TryRecv(), std::nullopt);
  EXPECT_FALSE(kept.Stop());
}

TEST(Ticker, TicksEveryPeriodAndDropsWhatIsNotTaken) {
  Watchdog dog("ticker");
  auto clock = std::make_shared<ManualClock>();
  const TimePoint start = clock->Now();
  Ticker ticker(10s, clock);
  clock->Advance(9s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  clock->Advance(1s);
  EXPECT_EQ(ticker.C().TryRecv(), start + 10s);
  clock->Advance(30s);  // three ticks, one place in the queue
  EXPECT_EQ(ticker.C().TryRecv(), start + 20s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  ticker.Stop();
  clock->Advance(30s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  EXPECT_EQ(clock->Pending(), 0u) << "a stopped ticker leaves nothing armed";
}

TEST(Ticker, DroppedTickerDisarms) {
  Watchdog dog("ticker dropped");
  auto clock = std::make_shared<ManualClock>();
  { Ticker ticker(1s, clock); }
  EXPECT_EQ(clock->Pending(), 0u);
}

TEST(Sleep, WaitsForTheClockOrAStop) {
  Watchdog dog("sleep");
  auto clock = std::make_shared<ManualClock>();
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] {
    Sleep(2s, clock);
    woke = true;
  });
  while (clock->Pending() == 0) std::this_thread::yield();
  clock->Advance(1s);
  Settle();
  EXPECT_FALSE(woke);
  clock->Advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);

  std::stop_source stop;
  std::optional<bool> full;
  std::jthread stoppable([&] { full = Sleep(1h, stop.get_token(), clock); });
  while (clock->Pending() == 0) std::this_thread::yield();
  stop.request_stop();
  stoppable.join();
  EXPECT_EQ(full, false);
  EXPECT_EQ(clock->Pending(), 0u) << "an interrupted sleep disarms its timer";

  std::optional<bool> done;
  std::jthread plain([&] { done = Sleep(1s, std::stop_token(), clock); });
  while (clock->Pending() == 0) std::this_thread::yield();
  clock->Advance(1s);
  plain.join();
  EXPECT_EQ(done, true);

  Sleep(1ms);  // the real clock
}

TEST(Clock, DefaultClockCanBeReplaced) {
  auto manual = std::make_shared<ManualClock>();
  SetDefaultClock(manual);
  EXPECT_EQ(DefaultClock(), manual);
  Timer t(1s);
  manual->Advance(1s);
  EXPECT_TRUE(t.C().TryRecv().has_value());
  SetDefaultClock(nullptr);
  EXPECT_EQ(DefaultClock(), SystemClock());
}

}  // namespace
}  // namespace varkel::platform
