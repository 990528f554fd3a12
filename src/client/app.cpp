#include "client/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "client/font_choice.hpp"
#include "client/login_window.hpp"
#include "platform/gui/gui.hpp"

namespace varkel::client {

int MainNewAppRun(std::shared_ptr<const LoginEnv> env) {
  platform::GuiApplication app;
  auto handle = std::make_shared<QtApplicationHandle>(&app);
  LoginWindow window = CreateShowRunLoginWindow(handle, std::move(env));
  return app.RunUntilClosed(window.window);
}

void mainRelease() {
  ChooseGuiFont();
  MainNewAppRun();
  unsetenv(platform::kGuiFontFileVariable);
  std::fflush(stdout);
  std::fflush(stderr);
  // Login, payment and watcher tasks may still run; end without running
  // static destructors under them.
  _exit(0);
}

}  // namespace varkel::client
