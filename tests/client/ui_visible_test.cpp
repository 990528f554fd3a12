// The login window on a virtual X display, as a person uses it: clicked into
// and typed at with the keyboard, its pictures kept under the build's
// Testing folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "client/login.hpp"
#include "client/login_window.hpp"
#include "platform/gui/gui.hpp"
#include "support/qt_pump.hpp"
#include "support/virtual_display.hpp"

namespace varkel::client {
namespace {

using testsupport::PumpUntil;
using testsupport::VirtualDisplay;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

VirtualDisplay* g_display = nullptr;
platform::GuiApplication* g_app = nullptr;

// Qt draws on the virtual display here, not offscreen: the display comes
// first, then the application on it.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = VirtualDisplay::Start(1280, 800);
    ASSERT_TRUE(started.Ok()) << started.Err().Text();
    g_display = started->release();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The display has no session bus. Unset, the bus library would try to
    // start one through the display (and leak on the way); an address that
    // leads nowhere makes Qt's attempt fail at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
    g_app = new platform::GuiApplication();
  }
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
    delete g_display;
    g_display = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The keys a US keyboard types the text with: letters, digits, '_' and ' '.
std::vector<std::vector<std::string>> KeysFor(const std::string& text) {
  std::vector<std::vector<std::string>> keys;
  for (const char c : text) {
    if (c == '_') keys.push_back({"Shift_L", "underscore"});
    else if (c == ' ') keys.push_back({"space"});
    else if (std::isupper(static_cast<unsigned char>(c))) keys.push_back({"Shift_L", std::string(1, c)});
    else keys.push_back({std::string(1, c)});
  }
  return keys;
}

class VisibleLoginWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_display, nullptr) << "no virtual display";
    dir_ = fs::temp_directory_path() / ("varkel_ui_visible_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto settings = std::make_shared<ClientSettings>();
    settings->bill_directory = (dir_ / "bills").string();
    settings->login_resolution_base_url = "https://127.0.0.1:1";  // nothing listens there
    settings->login_click_guard = 0s;
    env_ = std::make_shared<LoginEnv>();
    env_->settings = settings;
    auto app = std::make_shared<QtApplicationHandle>(g_app);
    w_ = CreateShowRunLoginWindow(app, env_);
    owner_.reset(w_.window);
    ASSERT_TRUE(PumpUntil([&] { return w_.window->windowHandle() && w_.window->windowHandle()->isExposed(); }));
    w_.window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == w_.window; }));
  }
  void TearDown() override {
    EXPECT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
    owner_.reset();
    fs::remove_all(dir_);
  }

  // A click of the mouse into the middle of the widget.
  void ClickInto(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    ASSERT_FALSE(g_display->Click(at.x(), at.y()));
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == widget; }));
  }
  void Type(const std::string& text) {
    for (const auto& keys : KeysFor(text)) ASSERT_FALSE(g_display->PressKeys(keys));
  }
  // Presses the chord and waits for the focus to land on `next`.
  void Press(const std::vector<std::string>& keys, QWidget* next) {
    ASSERT_FALSE(g_display->PressKeys(keys));
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == next; }))
        << keys.back() << " left the focus on " << QApplication::focusWidget();
  }
  // Draws the window now and keeps a picture of the screen.
  void Picture(const std::string& name) {
    w_.window->repaint();
    QCoreApplication::processEvents();
    EXPECT_FALSE(g_display->SaveScreen(testsupport::ArtifactDirectory() + "/" + name));
  }

  fs::path dir_;
  std::shared_ptr<LoginEnv> env_;
  LoginWindow w_;
  std::unique_ptr<QWidget> owner_;
};

// Typed Tab and Shift+Tab walk the form; the typed address keeps no tab and
// the login goes past the address check to the lookup.
TEST_F(VisibleLoginWindow, TabAndShiftTabWalkTheFormAndTypeNoTab) {
  const std::string address = "1PT6T6f1DPjTamT2dGyWDNAGDGbQCsuhV4_0a1b2c3d4e5f60718293a4b5c6d7e8f9_testsrv";
  ClickInto(w_.login.address);
  Type(address);
  Press({"Tab"}, w_.login.key);
  ASSERT_TRUE(PumpUntil([&] { return w_.login.address->toPlainText().toStdString() == address; }))
      << w_.login.address->toPlainText().toStdString();
  Type("a password");
  Press({"Tab"}, w_.login.bill);
  Picture("login_window_tab_to_bill_screen.png");
  Press({"Tab"}, w_.login.button);
  Press({"Shift_L", "Tab"}, w_.login.bill);
  Press({"Shift_L", "Tab"}, w_.login.key);
  Press({"Shift_L", "Tab"}, w_.login.address);
  EXPECT_EQ(w_.login.address->toPlainText().toStdString(), address);
  EXPECT_EQ(w_.login.key->text().toStdString(), "a password");
  EXPECT_TRUE(w_.login.bill->toPlainText().isEmpty());

  // Space on the focused button logs in; the key does not give the address.
  Press({"Tab"}, w_.login.key);
  Press({"Tab"}, w_.login.bill);
  Press({"Tab"}, w_.login.button);
  ASSERT_FALSE(g_display->PressKeys({"space"}));
  ASSERT_TRUE(PumpUntil([&] { return !w_.login.errorBox->toPlainText().isEmpty(); }));
  EXPECT_EQ(w_.login.errorBox->toPlainText().toStdString(), "Private key or Password error.");
  Picture("login_window_after_tab_login_screen.png");
}

}  // namespace
}  // namespace varkel::client
