#pragma once
// Typed queues between tasks, and a wait on several queue operations.
//
//   auto ch = std::make_shared<Chan<int>>(2);   // capacity 2; 0 = hand-over
//   ch->Send(1);                 // waits while full; false once closed
//   std::optional<int> v = ch->Recv();   // waits; nullopt once closed and empty
//
// Semantics:
// - Capacity 0: a value passes only when a sender and a receiver meet.
// - Send blocks while the queue is full; it returns false (and drops the
//   value) when the queue is or becomes closed. TrySend never waits.
// - Recv blocks while the queue is empty and open; after Close it still
//   yields the buffered values, then nullopt at once. TryRecv never waits
//   (nullopt when nothing is ready; IsClosed tells the two apart).
// - Close is idempotent and wakes every waiting sender and receiver.
// - Select waits on a set of cases known at run time (receives and sends on
//   any queues), completes exactly one that can proceed and returns its
//   index; when several can, one is picked at random. A default-made Case
//   never proceeds, nor does a send case whose value has been sent or
//   cleared (until SetValue gives it a new one). A send case into a closed queue proceeds with Ok() false
//   and its value dropped; a receive case on a closed, empty queue proceeds
//   with Ok() false and its output nullopt.
// Queues are shared between tasks through std::shared_ptr: a task that may
// outlive its creator keeps its own reference.

#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/tasks/clock.hpp"

namespace varkel::platform {

class Case;

namespace detail {

struct Waiter;
struct CaseAccess;

// One pending operation of a parked task, queued on one channel.
struct Parked {
  Waiter* waiter = nullptr;
  int index = 0;
  void* slot = nullptr;  // std::optional<T>*: the value to send, or the place to receive into
  bool ok = false;       // set by whoever completes the operation
};

class ChanBase {
 public:
  explicit ChanBase(size_t capacity) : capacity_(capacity) {}
  virtual ~ChanBase() = default;
  ChanBase(const ChanBase&) = delete;
  ChanBase& operator=(const ChanBase&) = delete;

  void Close();
  bool IsClosed();
  size_t Capacity() const { return capacity_; }
  size_t Size();

  // Everything below is used by the select machinery with mu_ held.
  enum class Try { kDone, kClosed, kBlocked };
  Try TrySendLocked(void* src);
  Try TryRecvLocked(void* dst);

  std::mutex mu_;
  bool closed_ = false;
  const size_t capacity_;
  std::deque<Parked*> senders_;
  std::deque<Parked*> receivers_;

 protected:
  // Element moves, all on std::optional<T> slots; the source is left empty.
  virtual size_t BufferedLocked() const = 0;
  virtual void PushLocked(void* src) = 0;
  virtual void PopLocked(void* dst) = 0;
  virtual void Move(void* src, void* dst) = 0;

 public:
  virtual void Clear(void* slot) = 0;
  virtual bool Holds(void* slot) const = 0;
};

// One operation of a wait.
struct Op {
  ChanBase* chan = nullptr;  // null: never proceeds
  bool send = false;
  void* slot = nullptr;
  bool ok = false;
};

// Completes one of the operations and returns its index; with `block` false
// it returns -1 when none can proceed at once.
int SelectOps(Op* ops, size_t n, bool block);
// As above, waiting at most `timeout` on `clock`; -1 when the time ran out.
int SelectOpsFor(Op* ops, size_t n, Duration timeout, Clock& clock);
// As above, until `stop` is requested; -1 when it was.
int SelectOpsUntilStopped(Op* ops, size_t n, std::stop_token stop);

}  // namespace detail

template <typename T>
class Chan final : public detail::ChanBase {
 public:
  using value_type = T;

  explicit Chan(size_t capacity = 0) : ChanBase(capacity) {}

  bool Send(T value) {
    std::optional<T> slot(std::move(value));
    detail::Op op{this, true, &slot, false};
    detail::SelectOps(&op, 1, true);
    return op.ok;
  }
  bool TrySend(T value) {
    std::optional<T> slot(std::move(value));
    detail::Op op{this, true, &slot, false};
    return detail::SelectOps(&op, 1, false) == 0 && op.ok;
  }
  std::optional<T> Recv() {
    std::optional<T> out;
    detail::Op op{this, false, &out, false};
    detail::SelectOps(&op, 1, true);
    return out;
  }
  std::optional<T> TryRecv() {
    std::optional<T> out;
    detail::Op op{this, false, &out, false};
    detail::SelectOps(&op, 1, false);
    return out;
  }
  // nullopt when nothing arrived within `timeout` or the queue is closed.
  std::optional<T> RecvFor(Duration timeout, const std::shared_ptr<Clock>& clock = DefaultClock()) {
    std::optional<T> out;
    detail::Op op{this, false, &out, false};
    detail::SelectOpsFor(&op, 1, timeout, *clock);
    return out;
  }
  // nullopt when `stop` was requested first or the queue is closed.
  std::optional<T> Recv(std::stop_token stop) {
    std::optional<T> out;
    detail::Op op{this, false, &out, false};
    detail::SelectOpsUntilStopped(&op, 1, std::move(stop));
    return out;
  }

 private:
  size_t BufferedLocked() const override { return buffer_.size(); }
  void PushLocked(void* src) override {
    auto* s = static_cast<std::optional<T>*>(src);
    buffer_.push_back(std::move(**s));
    s->reset();
  }
  void PopLocked(void* dst) override {
    static_cast<std::optional<T>*>(dst)->emplace(std::move(buffer_.front()));
    buffer_.pop_front();
  }
  void Move(void* src, void* dst) override {
    auto* s = static_cast<std::optional<T>*>(src);
    static_cast<std::optional<T>*>(dst)->emplace(std::move(**s));
    s->reset();
  }
  void Clear(void* slot) override { static_cast<std::optional<T>*>(slot)->reset(); }
  bool Holds(void* slot) const override { return static_cast<std::optional<T>*>(slot)->has_value(); }

  std::deque<T> buffer_;
};

// The receiving end of a queue only, for queues that their owner alone puts
// into (a timer's, a subscription's error queue).
template <typename T>
class RecvOnly {
 public:
  RecvOnly() = default;
  explicit RecvOnly(std::shared_ptr<Chan<T>> chan) : chan_(std::move(chan)) {}

  std::optional<T> Recv() const { return chan_->Recv(); }
  std::optional<T> TryRecv() const { return chan_->TryRecv(); }
  std::optional<T> RecvFor(Duration timeout, const std::shared_ptr<Clock>& clock = DefaultClock()) const {
    return chan_->RecvFor(timeout, clock);
  }
  std::optional<T> Recv(std::stop_token stop) const { return chan_->Recv(std::move(stop)); }
  bool IsClosed() const { return chan_->IsClosed(); }
  size_t Size() const { return chan_->Size(); }
  // Identity of the queue behind this end.
  const detail::ChanBase* Id() const { return chan_.get(); }
  explicit operator bool() const { return chan_ != nullptr; }

 private:
  friend class Case;
  std::shared_ptr<Chan<T>> chan_;
};

// One case of a Select. A receive case writes into the caller's optional,
// which must outlive the wait; a send case owns its value until it is sent.
// Move-only, so that no two cases share one value to send.
class Case {
 public:
  Case() = default;
  Case(Case&&) = default;
  Case& operator=(Case&&) = default;
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;

  template <typename T>
  static Case Recv(const std::shared_ptr<Chan<T>>& chan, std::optional<T>& out) {
    Case c;
    c.chan_ = chan;
    c.slot_ = &out;
    return c;
  }
  template <typename T>
  static Case Recv(const RecvOnly<T>& chan, std::optional<T>& out) {
    return Recv(chan.chan_, out);
  }
  template <typename T>
  static Case Send(const std::shared_ptr<Chan<T>>& chan, std::type_identity_t<T> value) {
    Case c = Send(chan);
    c.SetValue<T>(std::move(value));
    return c;
  }
  // A send case without a value yet; SetValue gives it one.
  template <typename T>
  static Case Send(const std::shared_ptr<Chan<T>>& chan) {
    Case c;
    c.chan_ = chan;
    c.send_ = true;
    auto store = std::make_shared<std::optional<T>>();
    c.slot_ = store.get();
    c.store_ = std::move(store);
    return c;
  }

  // The element type is named, not deduced: SetValue<std::string>("x").
  template <typename T>
  void SetValue(std::type_identity_t<T> value) {
    const bool matches = send_ && dynamic_cast<Chan<T>*>(chan_.get()) != nullptr;
    assert(matches && "SetValue with another type than the queue's");
    if (matches) *static_cast<std::optional<T>*>(slot_) = std::move(value);
  }
  // Drops a send case's value, if it still holds one.
  void ClearValue() {
    if (send_ && chan_) chan_->Clear(slot_);
  }

  bool IsSend() const { return send_; }
  // The queue's identity, to find a case again.
  const detail::ChanBase* Queue() const { return chan_.get(); }
  // After this case was chosen: a value was sent or received (false: the
  // queue was closed).
  bool Ok() const { return ok_; }

 private:
  friend struct detail::CaseAccess;

  std::shared_ptr<detail::ChanBase> chan_;
  bool send_ = false;
  void* slot_ = nullptr;
  std::shared_ptr<void> store_;
  bool ok_ = false;
};

// Waits until one case proceeds; returns its index. With no case that can
// ever proceed it waits for ever.
int Select(std::span<Case> cases);
// Returns the index of a case that proceeded at once, or -1.
int TrySelect(std::span<Case> cases);
// Returns -1 when no case proceeded within `timeout`.
int SelectFor(std::span<Case> cases, Duration timeout,
              const std::shared_ptr<Clock>& clock = DefaultClock());
// Returns -1 once `stop` is requested (at once when it already is).
int Select(std::span<Case> cases, std::stop_token stop);

}  // namespace varkel::platform
