// The program's start in a process of its own: the application comes up
// with the login window, and closing that window ends the event loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QTabWidget>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/app.hpp"
#include "client/login_window.hpp"
#include "platform/gui/gui.hpp"

namespace varkel::client {
namespace {

using namespace std::chrono_literals;

TEST(Start, LoginWindowRunsTheLoopUntilItIsClosed) {
  std::atomic<bool> seen{false};
  std::string style;
  QStringList tabs;
  std::thread closer([&] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !seen) {
      std::this_thread::sleep_for(20ms);
      if (!QApplication::instance()) continue;
      platform::RunOnGuiThread(
          [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
              if (w->isVisible() && w->windowTitle() == kLoginWindowTitle) {
                style = QApplication::style()->name().toLower().toStdString();
                if (auto* t = w->findChild<QTabWidget*>())
                  for (int i = 0; i < t->count(); ++i) tabs << t->tabText(i);
                seen = true;
                w->close();
              }
            }
          },
          true);
    }
    // A loop that never came up or never ended must not hang the test.
    if (!seen) std::_Exit(3);
  });
  MainNewAppRun();
  closer.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(style, "fusion");
  EXPECT_EQ(tabs, QStringList({"Login", "Export bill"}));
}

}  // namespace
}  // namespace varkel::client
