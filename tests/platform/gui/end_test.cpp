#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/gui/gui.hpp"

namespace varkel::platform {
namespace {

using namespace std::chrono_literals;

TEST(GuiApplicationEnd, ReleasesCallersWaitingOnTheGuiThread) {
  // Ends the program if a caller stays blocked.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 60s, [&] { return done; })) {
      ADD_FAILURE() << "a caller stayed blocked after the application ended";
      std::abort();
    }
  });

  auto app = std::make_unique<GuiApplication>();
  std::atomic<bool> ran{false}, action_ran{false};
  std::atomic<int> asking{0};
  bool call_result = true, dialog_result = true;
  std::thread caller([&] {
    ++asking;
    call_result = RunOnGuiThread([&] { ran = true; }, true);
  });
  std::thread asker([&] {
    ++asking;
    dialog_result = AskYesNo(nullptr, "t", QSize(200, 100), "m", [&] { action_ran = true; },
                             [&] { action_ran = true; });
  });
  while (asking < 2) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // lets both calls be queued (either order is right)
  app.reset();  // the loop never ran
  caller.join();
  asker.join();
  EXPECT_FALSE(call_result);
  EXPECT_FALSE(dialog_result);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(action_ran);
  EXPECT_FALSE(RunOnGuiThread([] {}, true));  // no application at all

  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

}  // namespace
}  // namespace varkel::platform
