/*
 * Builds timers, tickers, sleeping and the task helpers on the clock's Schedule and Cancel and on
 * queues with one slot. A timer schedules one callback that puts the time into its queue; a
 * ticker's callback does the same and then arms its successor under the state's mutex. Both Sleep
 * forms wait on such a timer's queue. Go runs work on a detached thread, and WaitGroup counts work
 * under its own mutex.
 */
#include "platform/tasks/timer.hpp"

#include <mutex>
#include <thread>

#include "platform/tasks/tasks.hpp"

namespace varkel::platform {

struct Timer::State {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Chan<TimePoint>> chan = std::make_shared<Chan<TimePoint>>(1);
  uint64_t id = 0;
};

Timer::Timer(Duration after, std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  // The firing owns the queue, not the timer: it may come after every copy
  // of the timer is gone. The clock outlives its own callbacks.
  Clock* c = state_->clock.get();
  state_->id = c->Schedule(c->Now() + after, [chan = state_->chan, c] { chan->TrySend(c->Now()); });
}

RecvOnly<TimePoint> Timer::C() const { return RecvOnly<TimePoint>(state_->chan); }

bool Timer::Stop() const { return state_->clock->Cancel(state_->id); }

Timer AfterFunc(Duration after, std::function<void()> fn, std::shared_ptr<Clock> clock) {
  auto state = std::make_shared<Timer::State>();
  state->clock = std::move(clock);
  Clock* c = state->clock.get();
  state->id = c->Schedule(c->Now() + after, [fn = std::move(fn)] { Go(fn); });
  return Timer(std::move(state));
}

struct Ticker::State {
  std::mutex mu;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Chan<TimePoint>> chan = std::make_shared<Chan<TimePoint>>(1);
  Duration period{};
  TimePoint next{};
  uint64_t id = 0;     // guarded by mu
  bool stopped = false;  // guarded by mu

  ~State() {
    if (!stopped) clock->Cancel(id);
  }

  // Arms the next tick. The pending tick holds the state only weakly, so a
  // ticker that every holder dropped stops by itself.
  static void Arm(const std::shared_ptr<State>& s) {
    std::weak_ptr<State> weak = s;
    // The caller must hold mu. A tick can come due before its id is stored here; its callback then
    // waits for mu, so a newer id is never overwritten by an older one.
    s->id = s->clock->Schedule(s->next, [weak] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mu);
      if (self->stopped) return;
      const TimePoint now = self->clock->Now();
      self->chan->TrySend(now);
      // Counting from the due time keeps lateness from adding up. With a period of 10, a tick due
      // at 100 that runs at 103 arms 110; one that runs at 125 finds 110 already past and arms
      // 135.
      self->next += self->period;
      // Fallen behind (a stalled process): skip the missed ticks.
      if (self->next <= now) self->next = now + self->period;
      Arm(self);
    });
  }
};

Ticker::Ticker(Duration period, std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
  if (period <= Duration::zero()) period = Duration(1);
  state_->clock = std::move(clock);
  state_->period = period;
  std::lock_guard lock(state_->mu);
  state_->next = state_->clock->Now() + period;
  State::Arm(state_);
}

RecvOnly<TimePoint> Ticker::C() const { return RecvOnly<TimePoint>(state_->chan); }

void Ticker::Stop() const {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->stopped = true;
  state_->clock->Cancel(state_->id);
}

void Sleep(Duration d, const std::shared_ptr<Clock>& clock) {
  if (d <= Duration::zero()) return;
  Timer t(d, clock);
  t.C().Recv();
}

bool Sleep(Duration d, std::stop_token stop, const std::shared_ptr<Clock>& clock) {
  // A stop already requested wins even over a zero wait.
  if (stop.stop_requested()) return false;
  if (d <= Duration::zero()) return true;
  Timer t(d, clock);
  std::optional<TimePoint> fired;
  Case cases[] = {Case::Recv(t.C(), fired)};
  if (Select(cases, std::move(stop)) < 0) {
    t.Stop();
    return false;
  }
  return true;
}

// Detaching lets the temporary thread object go without a join. An exception that leaves `fn` ends
// the process.
void Go(std::function<void()> fn) { std::jthread(std::move(fn)).detach(); }

// Call Add before starting the work it counts; otherwise Wait can see zero and return too early.
void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  assert(count_ >= 0 && "WaitGroup count below zero");
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

}  // namespace varkel::platform
