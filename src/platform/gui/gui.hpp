#pragma once
// The desktop GUI layer over Qt 6 Widgets: application set-up, calls onto the
// GUI thread from any thread, widget texts, a blocking yes/no dialog and the
// event loop of the login window.
//
// Threads: widgets belong to the GUI thread (the one that made the
// GuiApplication). Build and change widgets there, or through the helpers
// below, which may be called from any thread.
//
//   GuiApplication app;                      // Fusion, light palette, font
//   auto* window = new QWidget; ...; window->show();
//   std::thread([&] {
//     SetWidgetText(button, "waiting...");
//     bool yes = AskYesNo(window, "Title", {480, 200}, "Message?", on_yes);
//   }).detach();
//   app.RunUntilClosed(window);              // returns once the window is closed

#include <functional>
#include <memory>
#include <string>

#include <QSize>

#include "platform/core/error.hpp"

class QApplication;
class QWidget;

namespace varkel::platform {

// Names a font file (.ttf, .ttc, .otf) whose first family becomes the
// application's default font when the GuiApplication is made.
inline constexpr char kGuiFontFileVariable[] = "VARKEL_GUI_FONT_FILE";

// The process's exit status when there is no display to show windows on.
inline constexpr int kNoDisplayExitStatus = 2;

// The process's one Qt application.
class GuiApplication {
 public:
  // Makes the application on the calling thread, which becomes the GUI
  // thread, with the Fusion style and its standard light palette (a dark
  // system scheme is not followed) and the font named by
  // kGuiFontFileVariable; a font file that cannot be loaded leaves Qt's font.
  // Without a display (no window system can be started) it writes one line
  // saying so to standard error and ends the process with
  // kNoDisplayExitStatus.
  GuiApplication();
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  QApplication& App();

  // Runs the event loop until `window` is closed (or destroyed). A hidden
  // window counts as open, and closing other windows does not end the loop.
  int RunUntilClosed(QWidget* window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads a font file and makes its first family the application's default
// font, keeping the point size. On failure the font stays as it was.
Error SetApplicationFontFromFile(const std::string& path);

// Runs `fn` on the GUI thread. With `wait`, returns once it has run (on the
// GUI thread itself it runs at once); without, it is queued behind earlier
// calls. Returns false when it cannot run: there is no application, or the
// application ended before the call's turn. Never wait from a thread that the
// GUI thread is waiting for.
bool RunOnGuiThread(std::function<void()> fn, bool wait);

// Sets the text of a QLabel, button, QLineEdit, QPlainTextEdit or QTextEdit
// from any thread, always as plain text (never markup). Queued, in order with
// other GUI-thread calls; a widget destroyed meanwhile is skipped.
void SetWidgetText(QWidget* widget, std::string text);

// A modal Yes/No dialog over `parent` (may be null) with a title, a size and a
// plain-text message. Blocks the calling thread until the user answers; the
// matching action runs on the GUI thread before this returns. Closing the
// dialog otherwise counts as No. Callable from any thread, the GUI thread
// included (then it runs a nested event loop). Returns true for Yes; false
// also when the application ends first, with no action run.
bool AskYesNo(QWidget* parent, const std::string& title, QSize size, const std::string& message,
              std::function<void()> on_yes = {}, std::function<void()> on_no = {});

}  // namespace varkel::platform
