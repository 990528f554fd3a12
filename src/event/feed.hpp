#pragma once
// A typed publish-and-subscribe feed with back-pressure.
//
// Every subscriber hands the feed a queue of its own; Send delivers the
// value into each queue and returns only when every subscriber present when
// the send began has taken the value or has unsubscribed. Sends on one feed
// run one after the other. A subscriber that stops draining therefore stops
// the publisher: keep receiving until you unsubscribe.
//
//   auto q = std::make_shared<Chan<Msg>>(1);
//   auto sub = feed.Subscribe(q);            // Result<shared_ptr<Subscription>>
//   std::optional<Msg> m; std::optional<Error> e;
//   Case cases[] = {Case::Recv(q, m), Case::Recv((*sub)->Err(), e)};
//   while (Select(cases) == 0 && m) { ... }  // the error queue closes at the end
//   (*sub)->Unsubscribe();
//
// Unsubscribe may be called from any task, also while a send waits on this
// very subscriber; it never waits for a subscriber that is not draining, and
// once it returns the feed puts nothing more into the queue.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/tasks/chan.hpp"

namespace varkel::event {

using platform::Case;
using platform::Chan;
using platform::RecvOnly;

// The subscriber's handle.
class Subscription {
 public:
  virtual ~Subscription() = default;
  // Closed once the subscription has ended, by its own hand or another's;
  // it never carries a value.
  virtual RecvOnly<Error> Err() = 0;
  // Ends the subscription; later calls do nothing.
  virtual void Unsubscribe() = 0;
};

template <typename T>
class Feed {
 public:
  Feed() = default;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // From the next send on, every value sent is delivered into `queue`.
  Result<std::shared_ptr<Subscription>> Subscribe(std::shared_ptr<Chan<T>> queue) {
    return core_->Subscribe(core_, std::move(queue));
  }

  // Delivers `value` to every subscriber; returns how many took it.
  int Send(const T& value) {
    auto core = core_;  // held for the whole send, whoever drops the feed meanwhile
    return core->Send(value);
  }

 private:
  struct Token {};
  using Queue = std::shared_ptr<Chan<T>>;

  static long Find(const std::vector<Case>& list, const platform::detail::ChanBase* queue,
                   size_t from = 0) {
    for (size_t i = from; i < list.size(); ++i) {
      if (list[i].Queue() == queue) return static_cast<long>(i);
    }
    return -1;
  }

  struct Core;

  class FeedSub final : public Subscription {
   public:
    FeedSub(std::shared_ptr<Core> feed, Queue channel)
        : feed_(std::move(feed)), channel_(std::move(channel)) {}

    RecvOnly<Error> Err() override { return RecvOnly<Error>(err_); }

    void Unsubscribe() override {
      std::call_once(err_once_, [this] {
        feed_->Remove(channel_);
        err_->Close();
      });
    }

   private:
    std::shared_ptr<Core> feed_;  // co-owned: a subscription may outlive its feed's owner
    Queue channel_;
    std::once_flag err_once_;
    std::shared_ptr<Chan<Error>> err_ = std::make_shared<Chan<Error>>(1);
  };

  struct Core {
    std::once_flag once;
    std::shared_ptr<Chan<Token>> send_lock;  // holds the token while no send runs
    std::shared_ptr<Chan<Queue>> remove_sub;  // hands a removal to the running send
    std::vector<Case> send_cases;             // guarded by the token
    std::optional<Queue> removed;             // what entry 0 of send_cases receives into
    std::mutex mu;
    std::vector<Case> inbox;  // guarded by mu

    void Init() {
      std::call_once(once, [this] {
        remove_sub = std::make_shared<Chan<Queue>>(0);
        send_lock = std::make_shared<Chan<Token>>(1);
        send_lock->TrySend(Token{});
        send_cases.push_back(Case::Recv(remove_sub, removed));
      });
    }

    Result<std::shared_ptr<Subscription>> Subscribe(const std::shared_ptr<Core>& self, Queue queue) {
      Init();
      if (!queue) return Error("event: Subscribe argument does not have sendable channel type");
      auto sub = std::make_shared<FeedSub>(self, queue);
      std::lock_guard lock(mu);
      inbox.push_back(Case::Send(queue));
      return std::shared_ptr<Subscription>(std::move(sub));
    }

    int Send(const T& value) {
      Init();
      send_lock->Recv();
      {
        std::lock_guard lock(mu);
        for (Case& c : inbox) send_cases.push_back(std::move(c));
        inbox.clear();
      }
      for (size_t i = 1; i < send_cases.size(); ++i) send_cases[i].SetValue<T>(value);

      size_t active = send_cases.size();
      int count = 0;
      for (;;) {
        // Queues with room take the value without any wait.
        for (size_t i = 1; i < active;) {
          if (platform::TrySelect(std::span<Case>(&send_cases[i], 1)) == 0) {
            if (send_cases[i].Ok()) ++count;
            --active;
            std::swap(send_cases[i], send_cases[active]);
          } else {
            ++i;
          }
        }
        if (active == 1) break;

        const int chosen = platform::Select(std::span<Case>(send_cases.data(), active));
        if (chosen == 0) {
          // A subscriber left while we wait on it: drop its entry in place.
          const long at = Find(send_cases, removed->get(), 1);
          removed.reset();
          if (at < 0) continue;
          send_cases.erase(send_cases.begin() + at);
          if (static_cast<size_t>(at) < active) --active;
        } else {
          // A queue closed by its owner took nothing and is not counted.
          if (send_cases[static_cast<size_t>(chosen)].Ok()) ++count;
          --active;
          std::swap(send_cases[static_cast<size_t>(chosen)], send_cases[active]);
        }
      }

      for (size_t i = 1; i < send_cases.size(); ++i) send_cases[i].ClearValue();
      send_lock->TrySend(Token{});
      return count;
    }

    void Remove(const Queue& queue) {
      {
        std::lock_guard lock(mu);
        const long at = Find(inbox, queue.get());
        if (at >= 0) {
          inbox.erase(inbox.begin() + at);
          return;
        }
      }
      std::optional<Token> token;
      Case cases[] = {Case::Send(remove_sub, queue), Case::Recv(send_lock, token)};
      if (platform::Select(cases) == 0) return;  // the running send drops the entry
      const long at = Find(send_cases, queue.get(), 1);
      if (at >= 0) send_cases.erase(send_cases.begin() + at);
      send_lock->TrySend(Token{});
    }
  };

  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace varkel::event
