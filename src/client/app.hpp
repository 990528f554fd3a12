#pragma once
// The program's start: the font, the GUI application and the login window.

#include <memory>

#include "client/login.hpp"

namespace varkel::client {

// Creates the GUI application, opens the login window and runs the event
// loop until the login window is closed.
int MainNewAppRun(std::shared_ptr<const LoginEnv> env = nullptr);

// The program: chooses the font, runs MainNewAppRun, clears the font
// variable and ends the process with status 0.
[[noreturn]] void mainRelease();

}  // namespace varkel::client
