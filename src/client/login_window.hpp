#pragma once
// The login window: the "Login" tab and the "Export bill" tab, over Qt.

#include <QPointer>
#include <QSize>

#include "client/client.hpp"
#include "client/login.hpp"
#include "client/settings.hpp"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace varkel::platform {
class GuiApplication;
}

namespace varkel::client {

inline constexpr const char* kLoginWindowTitle = "Varkel Channel Chain Payment User Login";
inline constexpr QSize kLoginWindowSize{500, 700};

// What the core carries for the GUI: the application and the login window.
class QtApplicationHandle : public GuiHandle {
 public:
  explicit QtApplicationHandle(platform::GuiApplication* app) : app(app) {}
  platform::GuiApplication* const app;
};

class QtWindowHandle : public GuiHandle {
 public:
  explicit QtWindowHandle(QWidget* window) : window(window) {}
  const QPointer<QWidget> window;
};

struct LoginTab {
  QWidget* content = nullptr;
  QPlainTextEdit* address = nullptr;
  QLineEdit* key = nullptr;
  QPlainTextEdit* bill = nullptr;
  QPushButton* button = nullptr;
  QPlainTextEdit* errorBox = nullptr;
};

struct ExportBillTab {
  QWidget* content = nullptr;
  QLineEdit* channelId = nullptr;
  QPushButton* button = nullptr;
  QPlainTextEdit* result = nullptr;
};

struct LoginWindow {
  QWidget* window = nullptr;
  QTabWidget* tabs = nullptr;
  LoginTab login;
  ExportBillTab exportBill;
};

// Sizes the window, wraps the content in a vertical scroll area of the same
// size, makes it the window's content and shows the window.
void NewVScrollAndShowWindow(QWidget* window, QSize size, QWidget* content);

// The "Login" tab. A click runs HandlerLogin on a task of its own.
LoginTab createLoginTab(const std::shared_ptr<QtApplicationHandle>& app, QWidget* loginWindow,
                        std::shared_ptr<const LoginEnv> env);

// The "Export bill" tab; its button shows ExportBillText for the typed id.
ExportBillTab createOutputBillTab(QWidget* loginWindow, ClientSettingsPtr settings);

// Builds and shows the login window; call on the GUI thread.
LoginWindow CreateShowRunLoginWindow(const std::shared_ptr<QtApplicationHandle>& app,
                                     std::shared_ptr<const LoginEnv> env);

}  // namespace varkel::client
