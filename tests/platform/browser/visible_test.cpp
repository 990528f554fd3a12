// The browser window on a virtual X display, as a person sees it: an
// application window with no browser chrome, its pictures kept under the
// build's Testing folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/browser/browser.hpp"
#include "support/virtual_display.hpp"

namespace varkel::platform {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::VirtualDisplay;

VirtualDisplay* g_display = nullptr;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = VirtualDisplay::Start(1280, 800);
    ASSERT_TRUE(started.Ok()) << started.Err().Text();
    g_display = started->release();
  }
  void TearDown() override {
    delete g_display;
    g_display = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Set-up installs Xvfb, so a missing one fails rather than skips.
#define NEED_DISPLAY() ASSERT_NE(g_display, nullptr) << "no virtual display"

// The page fills whatever the window gives it.
const char* kPage =
    "<!doctype html><meta charset=utf-8><title>Visible page</title>"
    "<style>html,body{margin:0;height:100%;overflow:hidden}"
    "body{background:linear-gradient(#fc9,#9cf)}</style><body><p>visible page</p></body>";

std::unique_ptr<BrowserWindow> OpenVisible() {
  BrowserWindowOptions options;  // 965 x 665, not headless
  auto window = BrowserWindow::Open(options);
  EXPECT_TRUE(window.Ok()) << window.Err().Text();
  return window.Ok() ? std::move(*window) : nullptr;
}

json Bounds(BrowserWindow& window) {
  auto reply = window.Command("Browser.getWindowForTarget");
  EXPECT_TRUE(reply.Ok()) << reply.Err().Text();
  return reply.Ok() ? reply->value("bounds", json::object()) : json::object();
}

TEST(VisibleBrowserWindow, OpensAsAnApplicationWindowWithoutBrowserChrome) {
  NEED_DISPLAY();
  auto window = OpenVisible();
  ASSERT_TRUE(window);
  // Nothing but the empty start page: no New Tab page before ours.
  auto targets = window->Command("Target.getTargets", json::object(), false);
  ASSERT_TRUE(targets.Ok()) << targets.Err().Text();
  int pages = 0;
  for (const auto& info : targets->value("targetInfos", json::array())) {
    EXPECT_EQ(info.value("url", "").find("new-tab"), std::string::npos) << info.dump();
    if (info.value("type", "") == "page") {
      ++pages;
      EXPECT_EQ(info.value("url", ""), "data:text/html,");
    }
  }
  EXPECT_EQ(pages, 1);

  ASSERT_FALSE(window->LoadPage(kPage));
  const json bounds = Bounds(*window);
  EXPECT_EQ(bounds.value("width", 0), 965);
  EXPECT_EQ(bounds.value("height", 0), 665);
  EXPECT_EQ(bounds.value("windowState", ""), "normal");
  auto view = window->Evaluate("[innerWidth, innerHeight, document.title]");
  ASSERT_TRUE(view.Ok()) << view.Err().Text();
  EXPECT_EQ((*view)[2], "Visible page");
  // The page gets the whole window: no tab strip, address bar or toolbar.
  // Run as root the browser cannot sandbox itself and shows its one-line
  // warning bar above the page.
  EXPECT_EQ((*view)[0], 965);
  const int chrome = 665 - (*view)[1].get<int>();
  if (::geteuid() == 0) {
    EXPECT_GT(chrome, 0);
    EXPECT_LE(chrome, 64);
  } else {
    EXPECT_EQ(chrome, 0);
  }
  // Let the window draw before the screen is read.
  ASSERT_FALSE(testsupport::Painted(*window));
  const std::string dir = testsupport::ArtifactDirectory();
  EXPECT_FALSE(testsupport::SavePagePicture(*window, dir + "/browser_app_window_page.png"));
  EXPECT_FALSE(g_display->SaveScreen(dir + "/browser_app_window_screen.png"));
}

TEST(VisibleBrowserWindow, ReloadKeysCountAsClosing) {
  NEED_DISPLAY();
  for (const std::vector<std::string>& keys : {std::vector<std::string>{"F5"}, {"Control_L", "r"}}) {
    SCOPED_TRACE(keys.back());
    auto window = OpenVisible();
    ASSERT_TRUE(window);
    ASSERT_FALSE(window->LoadPage(kPage));
    const json bounds = Bounds(*window);
    // A click into the page gives it the keyboard.
    ASSERT_FALSE(g_display->Click(bounds.value("left", 0) + 400, bounds.value("top", 0) + 400));
    ASSERT_FALSE(testsupport::Focused(*window));
    // Typing as such closes nothing.
    ASSERT_FALSE(g_display->PressKeys({"a"}));
    EXPECT_FALSE(window->WaitClosedFor(1s));
    ASSERT_FALSE(g_display->PressKeys(keys));
    EXPECT_TRUE(window->WaitClosedFor(30s));
  }
}

}  // namespace
}  // namespace varkel::platform
