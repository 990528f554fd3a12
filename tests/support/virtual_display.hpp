#pragma once
// A virtual X display for tests that look at windows as a person sees them:
// Xvfb started on a display number it picks itself, whole-screen pictures,
// and key presses sent as if typed on the keyboard.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.hpp"

namespace varkel::platform {
class BrowserWindow;
}

namespace varkel::testsupport {

class VirtualDisplay {
 public:
  // The Xvfb binary on PATH, or empty when it is not installed.
  static std::string FindXvfb();

  // Starts Xvfb with one screen of the given size and points DISPLAY at it.
  static Result<std::unique_ptr<VirtualDisplay>> Start(int width, int height);

  // Stops the server and gives DISPLAY its old value back.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  std::string Name() const { return name_; }  // ":N"

  // Writes a PNG of the whole screen, as a person would see it.
  Error SaveScreen(const std::string& path);

  // The titles of the screen's top-level windows that have one, as a window
  // manager would show them.
  std::vector<std::string> WindowTitles();

  // Moves the pointer to (x, y) on the screen and clicks there.
  Error Click(int x, int y);
  // Presses the keys (X key names such as "Control_L", "r", "F5") in order
  // and lets them go in reverse order, as a chord is typed.
  Error PressKeys(const std::vector<std::string>& keys);

 private:
  VirtualDisplay() = default;
  int pid_ = -1;
  std::string name_;
  bool had_display_ = false;
  std::string old_display_;
  void* x_ = nullptr;  // the Xlib connection for input
};

// Steps on a visible browser window. Painted: the page has drawn what it
// holds, so a screen picture shows it. Focused: the page has the keyboard
// (after a click into it), waiting up to ten seconds. SavePagePicture: the
// page's own picture as the browser draws it, written as a PNG.
Error Painted(platform::BrowserWindow& window);
Error Focused(platform::BrowserWindow& window);
Error SavePagePicture(platform::BrowserWindow& window, const std::string& path);

// Where tests leave pictures for people to look at: the build's Testing
// folder, made when missing.
std::string ArtifactDirectory();

}  // namespace varkel::testsupport
