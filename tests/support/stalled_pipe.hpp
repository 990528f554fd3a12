#pragma once
// Helpers for a peer that has stopped reading: a task that writes big frames
// until one of its writes stays stuck, a hang guard for calls that must
// come back, and the process's thread count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error.hpp"

namespace varkel::testsupport {

using namespace std::chrono_literals;

// Threads of this process, as the kernel counts them.
inline long ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// Joins a task that has come back, so that none is left running when the
// process exits; one still stuck is left behind.
inline void JoinOrLeave(std::thread& task, bool returned) {
  if (returned) {
    task.join();
  } else {
    task.detach();
  }
}

// Runs `fn` on a task of its own; Wait tells whether it came back within
// the time. A call that never comes back leaves its task behind, and the
// test fails instead of hanging.
class Returning {
 public:
  explicit Returning(std::function<void()> fn) : state_(std::make_shared<State>()) {
    task_ = std::thread([state = state_, fn = std::move(fn)]() mutable {
      fn();
      // What the call holds (a connection, a user) goes before the caller
      // hears of the end: the last hold on it must not be dropped on a task
      // that may still run while the process exits.
      fn = nullptr;
      std::lock_guard lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    });
  }
  ~Returning() { JoinOrLeave(task_, Done()); }
  Returning(const Returning&) = delete;
  Returning& operator=(const Returning&) = delete;
  bool Wait(std::chrono::milliseconds within) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, within, [&] { return state_->done; });
  }
  bool Done() {
    std::lock_guard lock(state_->mu);
    return state_->done;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
  std::thread task_;
};

// Calls `send` over and over on a task of its own until a call fails. With
// the peer not reading, the socket buffers fill and one call stays stuck.
// The kernel tells a writer to go on only once a good part of its buffer is
// free again, so a socket can still take a little when a later frame makes
// the writer try; WaitStuck tries with `nudge` frames until one stays stuck
// too, and from then on nothing more goes out.
class PipeFiller {
 public:
  PipeFiller(std::function<Error()> send, std::function<Error()> nudge)
      : state_(std::make_shared<State>()), nudge_(std::move(nudge)) {
    task_ = std::thread([state = state_, send = std::move(send)]() mutable {
      for (;;) {
        Error err = send();
        if (err) send = nullptr;  // released before the end is told, as above
        std::lock_guard lock(state->mu);
        if (err) {
          state->error = std::move(err);
          state->cv.notify_all();
          return;
        }
        ++state->sent;
        state->cv.notify_all();
      }
    });
  }
  ~PipeFiller() { JoinOrLeave(task_, Ended()); }
  PipeFiller(const PipeFiller&) = delete;
  PipeFiller& operator=(const PipeFiller&) = delete;

  // True once the pipe takes nothing more: a call of `send` and then a
  // nudge behind it have each been under way for `quiet` without finishing.
  bool WaitStuck(std::chrono::milliseconds quiet = 1000ms, std::chrono::milliseconds within = 60s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (!WaitQuiet(quiet, until)) return false;
      nudges_.push_back(std::make_unique<Returning>(nudge_));
      if (!nudges_.back()->Wait(quiet)) return true;
    }
    return false;
  }

  // The error that ended the calls, once there is one (waiting at most `within`).
  std::optional<Error> WaitEnded(std::chrono::milliseconds within = 20s) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, within, [&] { return state_->error.has_value(); });
    return state_->error;
  }
  bool Ended() {
    std::lock_guard lock(state_->mu);
    return state_->error.has_value();
  }
  // Whether every nudge has come back (waiting at most `within`).
  bool NudgesReturned(std::chrono::milliseconds within = 20s) {
    for (auto& n : nudges_) {
      if (!n->Wait(within)) return false;
    }
    return true;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    long sent = 0;
    std::optional<Error> error;
  };

  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(state_->mu);
    long last = state_->sent;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
      if (state_->error) return false;
      if (state_->sent != last) {
        last = state_->sent;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= quiet) {
        return true;
      }
      state_->cv.wait_for(lock, 20ms);
    }
    return false;
  }

  std::shared_ptr<State> state_;
  std::function<Error()> nudge_;
  std::vector<std::unique_ptr<Returning>> nudges_;
  std::thread task_;
};

}  // namespace varkel::testsupport
