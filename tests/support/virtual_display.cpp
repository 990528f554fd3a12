#include "support/virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/browser/browser.hpp"

// Qt before Xlib: Xlib's macros (Status, Bool, None) break Qt's headers.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace varkel::testsupport {

namespace {

Display* Dpy(void* x) { return static_cast<Display*>(x); }

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = colon + 1;
  }
  return {};
}

}  // namespace

std::string VirtualDisplay::FindXvfb() { return FindOnPath("Xvfb"); }

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::Start(int width, int height) {
  const std::string xvfb = FindXvfb();
  if (xvfb.empty()) return Error("Xvfb is not installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::Format("pipe: {}", std::strerror(errno));
  // The server writes the display number it chose to this descriptor.
  const int child_fd = ::fcntl(fds[1], F_DUPFD, 10);  // inherited: no close-on-exec
  ::close(fds[1]);
  std::vector<std::string> args = {xvfb,
                                   "-displayfd", std::to_string(child_fd),
                                   "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(child_fd);
  if (rc != 0) {
    ::close(fds[0]);
    return Error::Format("start Xvfb: {}", std::strerror(rc));
  }
  std::unique_ptr<VirtualDisplay> display(new VirtualDisplay());
  display->pid_ = pid;
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.empty() || number.back() != '\n') {
    pollfd p{fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') return Error("Xvfb did not start");
  number.pop_back();
  display->name_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) display->had_display_ = true, display->old_display_ = old;
  ::setenv("DISPLAY", display->name_.c_str(), 1);
  return display;
}

VirtualDisplay::~VirtualDisplay() {
  if (x_) XCloseDisplay(Dpy(x_));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (had_display_) ::setenv("DISPLAY", old_display_.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

Error VirtualDisplay::SaveScreen(const std::string& path) {
  if (!x_ && !(x_ = XOpenDisplay(name_.c_str()))) return Error::Format("cannot open display {}", name_);
  Display* dpy = Dpy(x_);
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* shot = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!shot) return Error("could not read the screen");
  Error err;
  if (shot->bits_per_pixel != 32) {
    err = Error::Format("screen has {} bits per pixel, not 32", shot->bits_per_pixel);
  } else {
    // A 24-bit TrueColor screen holds its pixels as Qt's RGB32 does.
    const QImage image(reinterpret_cast<const uchar*>(shot->data), shot->width, shot->height, shot->bytes_per_line,
                       QImage::Format_RGB32);
    if (!image.save(QString::fromStdString(path), "PNG")) err = Error::Format("could not write {}", path);
  }
  XDestroyImage(shot);
  return err;
}

std::vector<std::string> VirtualDisplay::WindowTitles() {
  std::vector<std::string> titles;
  if (!x_ && !(x_ = XOpenDisplay(name_.c_str()))) return titles;
  Display* dpy = Dpy(x_);
  const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &children, &count)) return titles;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &left, &data) ==
            Success &&
        data && type == utf8) {
      title.assign(reinterpret_cast<const char*>(data), items);
    } else {
      char* name = nullptr;
      if (XFetchName(dpy, children[i], &name) && name) title = name;
      if (name) XFree(name);
    }
    if (data) XFree(data);
    if (!title.empty()) titles.push_back(title);
  }
  if (children) XFree(children);
  return titles;
}

Error VirtualDisplay::Click(int x, int y) {
  if (!x_ && !(x_ = XOpenDisplay(name_.c_str()))) return Error::Format("cannot open display {}", name_);
  XTestFakeMotionEvent(Dpy(x_), -1, x, y, 0);
  XTestFakeButtonEvent(Dpy(x_), 1, True, 0);
  XTestFakeButtonEvent(Dpy(x_), 1, False, 0);
  XSync(Dpy(x_), False);
  return Ok();
}

Error VirtualDisplay::PressKeys(const std::vector<std::string>& keys) {
  if (!x_ && !(x_ = XOpenDisplay(name_.c_str()))) return Error::Format("cannot open display {}", name_);
  std::vector<KeyCode> codes;
  for (const auto& key : keys) {
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(Dpy(x_), sym);
    if (code == 0) return Error::Format("no key {}", key);
    codes.push_back(code);
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(Dpy(x_), code, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(Dpy(x_), *it, False, 0);
  XSync(Dpy(x_), False);
  return Ok();
}

namespace {

// The page's own picture of its viewport, as RGB32.
Result<QImage> PagePicture(platform::BrowserWindow& window) {
  auto shot = window.Command("Page.captureScreenshot", {{"format", "png"}});
  if (!shot.Ok()) return shot.Err();
  const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(shot->value("data", "")));
  QImage image;
  if (!image.loadFromData(png, "PNG")) return Error("the page's picture is not a PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

// How many pixels of `page`, from row `first` on, differ from the screen at
// (x, y); every pixel when the screen cannot be read there.
int64_t DifferingPixels(Display* dpy, int x, int y, const QImage& page, int first) {
  const int64_t all = int64_t{page.width()} * page.height();
  // A part off the screen cannot be read (and Xlib would end the process).
  XWindowAttributes root{};
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
  if (x < 0 || y < 0 || x + page.width() > root.width || y + page.height() > root.height) return all;
  XImage* shot = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(page.width()),
                           static_cast<unsigned>(page.height()), AllPlanes, ZPixmap);
  if (!shot) return all;
  int64_t differ = all;
  if (shot->bits_per_pixel == 32) {
    differ = 0;
    for (int row = first; row < page.height(); ++row) {
      const auto* screen = reinterpret_cast<const uint32_t*>(shot->data + int64_t{row} * shot->bytes_per_line);
      const auto* drawn = reinterpret_cast<const uint32_t*>(page.constScanLine(row));
      for (int col = 0; col < page.width(); ++col) differ += (screen[col] & 0xFFFFFF) != (drawn[col] & 0xFFFFFF);
    }
  }
  XDestroyImage(shot);
  return differ;
}

}  // namespace

Error Painted(platform::BrowserWindow& window) {
  auto drawn = window.Evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  if (!drawn.Ok()) return drawn.Err();
  // The frame is drawn in the page; the window shows it once the browser has
  // put it on the screen. Wait for that: the screen under the viewport holds
  // the page's own picture.
  auto bounds = window.Command("Browser.getWindowForTarget");
  if (!bounds.Ok()) return bounds.Err();
  auto inner = window.Evaluate("innerHeight");
  if (!inner.Ok()) return inner.Err();
  if (!inner->is_number_integer()) return Error("the page has no viewport height");
  const nlohmann::json& b = (*bounds)["bounds"];
  // The viewport is the window's lower part: above it only the warning bar
  // shown when run as root.
  const int x = b.value("left", 0);
  const int bar = b.value("height", 0) - inner->get<int>();
  const int y = b.value("top", 0) + bar;
  // The bar casts its shadow over the page's first few rows.
  const int first = bar > 0 ? 16 : 0;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return Error("cannot open the display");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Error err;
  int64_t differ = -1;
  for (;;) {
    auto page = PagePicture(window);
    if (!page.Ok()) {
      err = page.Err();
      break;
    }
    differ = DifferingPixels(dpy, x, y, *page, first);
    if (differ == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      err = Error::Format("the screen did not show the page's picture ({} pixels differ)", differ);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(dpy);
  return err;
}

Error Focused(platform::BrowserWindow& window) {
  auto focused = window.Evaluate(
      "new Promise(r => { const t0 = Date.now(); (function f() { if (document.hasFocus() || Date.now() - t0 > 10000) "
      "r(document.hasFocus()); else setTimeout(f, 20); })(); })",
      std::chrono::seconds(20));
  if (!focused.Ok()) return focused.Err();
  return *focused == true ? Ok() : Error("the page did not get the keyboard");
}

Error SavePagePicture(platform::BrowserWindow& window, const std::string& path) {
  auto shot = window.Command("Page.captureScreenshot", {{"format", "png"}});
  if (!shot.Ok()) return shot.Err();
  const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(shot->value("data", "")));
  std::ofstream out(path, std::ios::binary);
  out.write(png.constData(), png.size());
  return out.good() && !png.isEmpty() ? Ok() : Error::Format("could not write {}", path);
}

std::string ArtifactDirectory() {
  const std::string dir = VARKEL_TEST_ARTIFACT_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace varkel::testsupport
