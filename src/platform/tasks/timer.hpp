#pragma once
// One-shot timers, tickers and sleeping, on a replaceable clock.
//
//   Timer t(std::chrono::seconds(6));
//   std::optional<TimePoint> fired;
//   Case cs[] = {Case::Recv(replies, reply), Case::Recv(t.C(), fired)};
//   Select(cs);
//   t.Stop();
//
// Copies of a Timer or Ticker refer to the same timer, so a task that stops
// it may hold its own copy; the clock keeps what a pending firing needs.

#include <functional>
#include <memory>
#include <stop_token>

#include "platform/tasks/chan.hpp"
#include "platform/tasks/clock.hpp"

namespace varkel::platform {

class Timer {
 public:
  // Fires once, `after` from now: puts the clock's time into C().
  explicit Timer(Duration after, std::shared_ptr<Clock> clock = DefaultClock());

  // Receives one value when the timer fires (capacity 1, so firing never
  // waits); never receives anything once Stop has returned true.
  RecvOnly<TimePoint> C() const;
  // True when this call kept the timer from firing; false when it had fired
  // or had been stopped already.
  bool Stop() const;

 private:
  friend Timer AfterFunc(Duration, std::function<void()>, std::shared_ptr<Clock>);
  struct State;
  Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Runs `fn` once on a task of its own, `after` from now, unless the returned
// timer is stopped first. Its C() never receives anything.
Timer AfterFunc(Duration after, std::function<void()> fn,
                std::shared_ptr<Clock> clock = DefaultClock());

class Ticker {
 public:
  // Puts the clock's time into C() every `period` (which must be positive);
  // a tick that finds the queue full is dropped, so a slow reader sees fewer
  // ticks, never a backlog.
  explicit Ticker(Duration period, std::shared_ptr<Clock> clock = DefaultClock());

  RecvOnly<TimePoint> C() const;
  // No tick is put after Stop returns; a tick already queued stays there.
  void Stop() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Waits `d` on the clock.
void Sleep(Duration d, const std::shared_ptr<Clock>& clock = DefaultClock());
// Waits `d`, or less when `stop` is requested; false when it was stopped.
bool Sleep(Duration d, std::stop_token stop, const std::shared_ptr<Clock>& clock = DefaultClock());

}  // namespace varkel::platform
