#include "platform/tasks/chan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace varkel::platform {
namespace detail {

// A parked task. Exactly one of its operations is completed: whoever wins
// the compare-and-swap on `fired` completes it, under that channel's lock.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> woken{false};  // set under mu
  std::atomic<int> fired{-1};
};

namespace {

bool Claim(Parked* p) {
  int expected = -1;
  return p->waiter->fired.compare_exchange_strong(expected, p->index, std::memory_order_acq_rel);
}

void Wake(Parked* p) {
  // Notify under the waiter's lock: the waiter may be gone as soon as it
  // can see `woken`.
  std::lock_guard lock(p->waiter->mu);
  p->waiter->woken.store(true, std::memory_order_release);
  p->waiter->cv.notify_one();
}

// Removes parked operations from the front until one can still be completed;
// the others belong to waits that another operation completed already.
Parked* TakeClaimable(std::deque<Parked*>& queue) {
  while (!queue.empty()) {
    Parked* p = queue.front();
    queue.pop_front();
    if (Claim(p)) return p;
  }
  return nullptr;
}

void Forget(std::deque<Parked*>& queue, Parked* p) {
  auto it = std::find(queue.begin(), queue.end(), p);
  if (it != queue.end()) queue.erase(it);
}

constexpr int kSpins = 400;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

size_t RandomBelow(size_t n) {
  thread_local std::minstd_rand gen(
      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return gen() % n;
}

// A short array on the stack, on the heap when longer.
template <typename T, size_t N = 8>
class Scratch {
 public:
  explicit Scratch(size_t n) : data_(n <= N ? local_ : (heap_ = std::make_unique<T[]>(n)).get()) {}
  T& operator[](size_t i) { return data_[i]; }
  T* data() { return data_; }

 private:
  T local_[N]{};
  std::unique_ptr<T[]> heap_;
  T* data_;
};

// The distinct channels of a wait, locked in address order so that two
// waits on overlapping sets never lock in opposite orders.
class ChanLocks {
 public:
  ChanLocks(const Op* ops, size_t n) : chans_(n) {
    for (size_t i = 0; i < n; ++i) {
      if (ops[i].chan != nullptr) chans_[count_++] = ops[i].chan;
    }
    std::sort(chans_.data(), chans_.data() + count_, std::less<ChanBase*>());
    count_ = static_cast<size_t>(std::unique(chans_.data(), chans_.data() + count_) - chans_.data());
  }
  void Lock() {
    for (size_t i = 0; i < count_; ++i) chans_[i]->mu_.lock();
  }
  void Unlock() {
    for (size_t i = count_; i > 0; --i) chans_[i - 1]->mu_.unlock();
  }

 private:
  Scratch<ChanBase*> chans_;
  size_t count_ = 0;
};

}  // namespace

ChanBase::Try ChanBase::TrySendLocked(void* src) {
  if (closed_) {
    Clear(src);
    return Try::kClosed;
  }
  if (Parked* r = TakeClaimable(receivers_)) {
    Move(src, r->slot);
    r->ok = true;
    Wake(r);
    return Try::kDone;
  }
  if (BufferedLocked() < capacity_) {
    PushLocked(src);
    return Try::kDone;
  }
  return Try::kBlocked;
}

ChanBase::Try ChanBase::TryRecvLocked(void* dst) {
  if (BufferedLocked() > 0) {
    PopLocked(dst);
    // The buffer had been full: a parked sender's value takes the free place.
    if (Parked* s = TakeClaimable(senders_)) {
      PushLocked(s->slot);
      s->ok = true;
      Wake(s);
    }
    return Try::kDone;
  }
  if (Parked* s = TakeClaimable(senders_)) {
    Move(s->slot, dst);
    s->ok = true;
    Wake(s);
    return Try::kDone;
  }
  if (closed_) {
    Clear(dst);
    return Try::kClosed;
  }
  return Try::kBlocked;
}

void ChanBase::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (Parked* r : receivers_) {
    if (Claim(r)) {
      Clear(r->slot);
      r->ok = false;
      Wake(r);
    }
  }
  for (Parked* s : senders_) {
    if (Claim(s)) {
      Clear(s->slot);
      s->ok = false;
      Wake(s);
    }
  }
  receivers_.clear();
  senders_.clear();
}

bool ChanBase::IsClosed() {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t ChanBase::Size() {
  std::lock_guard lock(mu_);
  return BufferedLocked();
}

int SelectOps(Op* ops, size_t n, bool block) {
  ChanLocks locks(ops, n);
  locks.Lock();
  const size_t start = n > 1 ? RandomBelow(n) : 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (start + k) % n;
    Op& op = ops[i];
    if (op.chan == nullptr) continue;
    ChanBase::Try t = op.send ? op.chan->TrySendLocked(op.slot) : op.chan->TryRecvLocked(op.slot);
    if (t != ChanBase::Try::kBlocked) {
      op.ok = t == ChanBase::Try::kDone;
      locks.Unlock();
      return static_cast<int>(i);
    }
  }
  if (!block) {
    locks.Unlock();
    return -1;
  }

  Waiter waiter;
  Scratch<Parked> parked(n);
  for (size_t i = 0; i < n; ++i) {
    if (ops[i].chan == nullptr) continue;
    parked[i] = Parked{&waiter, static_cast<int>(i), ops[i].slot, false};
    (ops[i].send ? ops[i].chan->senders_ : ops[i].chan->receivers_).push_back(&parked[i]);
  }
  locks.Unlock();

  // A counterpart that is running usually comes within microseconds; a
  // short spin saves the sleep and wake-up in that case.
  for (int spin = 0; spin < kSpins && !waiter.woken.load(std::memory_order_acquire); ++spin) {
    CpuRelax();
  }
  {
    // Taken even after a successful spin: the waker may still be inside
    // Wake, and the waiter must not go before it is done.
    std::unique_lock lock(waiter.mu);
    waiter.cv.wait(lock, [&] { return waiter.woken.load(std::memory_order_relaxed); });
  }
  const int fired = waiter.fired.load(std::memory_order_acquire);

  locks.Lock();
  for (size_t i = 0; i < n; ++i) {
    if (ops[i].chan == nullptr || static_cast<int>(i) == fired) continue;
    Forget(ops[i].send ? ops[i].chan->senders_ : ops[i].chan->receivers_, &parked[i]);
  }
  locks.Unlock();
  ops[fired].ok = parked[fired].ok;
  return fired;
}

int SelectOpsFor(Op* ops, size_t n, Duration timeout, Clock& clock) {
  if (timeout <= Duration::zero()) return SelectOps(ops, n, false);
  auto expired = std::make_shared<Chan<char>>(1);
  const uint64_t id = clock.Schedule(clock.Now() + timeout, [expired] { expired->TrySend(0); });
  Scratch<Op> all(n + 1);
  std::copy(ops, ops + n, all.data());
  std::optional<char> tick;
  all[n] = Op{expired.get(), false, &tick, false};
  const int r = SelectOps(all.data(), n + 1, true);
  clock.Cancel(id);
  if (r == static_cast<int>(n)) return -1;
  ops[r].ok = all[r].ok;
  return r;
}

int SelectOpsUntilStopped(Op* ops, size_t n, std::stop_token stop) {
  if (stop.stop_requested()) return -1;
  auto stopped = std::make_shared<Chan<char>>(0);
  std::stop_callback on_stop(stop, [stopped] { stopped->Close(); });
  Scratch<Op> all(n + 1);
  std::copy(ops, ops + n, all.data());
  std::optional<char> none;
  all[n] = Op{stopped.get(), false, &none, false};
  const int r = SelectOps(all.data(), n + 1, true);
  if (r == static_cast<int>(n)) return -1;
  ops[r].ok = all[r].ok;
  return r;
}

struct CaseAccess {
  static Op ToOp(const Case& c) {
    // A send case with nothing to send sits the wait out.
    if (c.send_ && c.chan_ && !c.chan_->Holds(c.slot_)) return Op{};
    return Op{c.chan_.get(), c.send_, c.slot_, false};
  }
  static void SetOk(Case& c, bool ok) { c.ok_ = ok; }
};

}  // namespace detail

namespace {

template <typename Wait>
int SelectCases(std::span<Case> cases, Wait wait) {
  detail::Scratch<detail::Op> ops(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ops[i] = detail::CaseAccess::ToOp(cases[i]);
  }
  const int r = wait(ops.data(), cases.size());
  if (r >= 0) detail::CaseAccess::SetOk(cases[static_cast<size_t>(r)], ops[static_cast<size_t>(r)].ok);
  return r;
}

}  // namespace

int Select(std::span<Case> cases) {
  return SelectCases(cases, [](detail::Op* ops, size_t n) { return detail::SelectOps(ops, n, true); });
}

int TrySelect(std::span<Case> cases) {
  return SelectCases(cases, [](detail::Op* ops, size_t n) { return detail::SelectOps(ops, n, false); });
}

int SelectFor(std::span<Case> cases, Duration timeout, const std::shared_ptr<Clock>& clock) {
  return SelectCases(cases, [&](detail::Op* ops, size_t n) {
    return detail::SelectOpsFor(ops, n, timeout, *clock);
  });
}

int Select(std::span<Case> cases, std::stop_token stop) {
  return SelectCases(cases, [&](detail::Op* ops, size_t n) {
    return detail::SelectOpsUntilStopped(ops, n, stop);
  });
}

}  // namespace varkel::platform
