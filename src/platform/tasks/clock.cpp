/*
 * Runs callbacks at their due time from two maps that must agree: due_, ordered by time and id,
 * and when_, which gives Cancel the time it needs to find the due_ key. RealClock sleeps on a
 * background thread until the earliest entry, while ManualClock runs entries inside Advance. Both
 * remove an entry and release the lock before calling it, so a callback can use the clock again,
 * and Cancel returns false once it has begun.
 */
#include "platform/tasks/clock.hpp"

#include <condition_variable>
#include <thread>
#include <vector>

namespace varkel::platform {
namespace {

class RealClock final : public Clock {
 public:
  RealClock() {
    // Never joined: the clock lives for the whole process, and a program
    // may arm timers from static destructors.
    std::thread([this] { Run(); }).detach();
  }

  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() override { return std::chrono::system_clock::now(); }

  uint64_t Schedule(TimePoint when, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    // Judged before the insert. Only a new earliest entry shortens the thread's sleep: if it waits
    // for 50 ms, one due at 20 must wake it, one due at 80 need not.
    bool earliest = due_.empty() || when < due_.begin()->first.first;
    due_.emplace(std::make_pair(when, id), std::move(fn));
    when_.emplace(id, when);
    if (earliest) cv_.notify_one();
    return id;
  }

  bool Cancel(uint64_t id) override {
    std::lock_guard lock(mu_);
    auto it = when_.find(id);
    if (it == when_.end()) return false;
    due_.erase({it->second, id});
    when_.erase(it);
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      // A copy, because the wait releases the lock and Cancel may erase the entry meanwhile. After
      // each wait the loop looks at the map afresh.
      TimePoint when = first->first.first;
      if (std::chrono::steady_clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      when_.erase(first->first.second);
      due_.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_id_ = 1;
  std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> due_;
  std::map<uint64_t, TimePoint> when_;
};

std::mutex default_mu;
std::shared_ptr<Clock> default_clock;  // guarded by default_mu; null = system

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // Deliberately never destroyed, see RealClock.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}

std::shared_ptr<Clock> DefaultClock() {
  {
    std::lock_guard lock(default_mu);
    if (default_clock) return default_clock;
  }
  // Reached only with no clock installed, so the background thread is not started before it is
  // needed.
  return SystemClock();
}

void SetDefaultClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(default_mu);
  default_clock = std::move(clock);
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now()), wall_(std::chrono::system_clock::now()) {}

TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

WallTime ManualClock::WallNow() {
  std::lock_guard lock(mu_);
  return wall_;
}

uint64_t ManualClock::Schedule(TimePoint when, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  due_.emplace(std::make_pair(when, id), std::move(fn));
  when_.emplace(id, when);
  return id;
}

bool ManualClock::Cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = when_.find(id);
  if (it == when_.end()) return false;
  due_.erase({it->second, id});
  when_.erase(it);
  return true;
}

void ManualClock::Advance(Duration by) {
  std::unique_lock lock(mu_);
  // Fixed before any callback runs. From 0, Advance(10) with a ticker of period 4 fires at 4 and
  // 8; the next, at 12, stays queued and time ends at 10.
  const TimePoint target = now_ + by;
  // One callback at a time, with time standing at its due moment, so that
  // a callback that schedules again (a ticker) is seen in the same advance.
  while (!due_.empty() && due_.begin()->first.first <= target) {
    auto first = due_.begin();
    // An overdue entry runs at the current time; the clock never steps back to meet it.
    if (first->first.first > now_) {
      wall_ += first->first.first - now_;
      now_ = first->first.first;
    }
    std::function<void()> fn = std::move(first->second);
    when_.erase(first->first.second);
    due_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
  // A callback may itself have advanced the clock past target, as the lock was free.
  if (target > now_) {
    wall_ += target - now_;
    now_ = target;
  }
}

size_t ManualClock::Pending() {
  std::lock_guard lock(mu_);
  return due_.size();
}

size_t ManualClock::PendingWithin(Duration within) {
  std::lock_guard lock(mu_);
  const TimePoint until = now_ + within;
  size_t n = 0;
  for (const auto& entry : due_) {
    // Keys are in time order, so the rest are later still. An entry due exactly at until counts,
    // and so does an overdue one.
    if (entry.first.first > until) break;
    ++n;
  }
  return n;
}

}  // namespace varkel::platform
