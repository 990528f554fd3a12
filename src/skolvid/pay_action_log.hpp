#pragma once
// One line of a payment's progress log, and the time-of-day text its lines
// carry.

#include <memory>
#include <string>

#include "platform/tasks/clock.hpp"

namespace varkel::skolvid {

struct PayActionLog {
  bool IsEnd = false;      // the end record: the log is closed, no text
  bool IsSuccess = false;  // Content starts with "[SUCCESS] "
  bool IsError = false;    // Content starts with "[ERROR] "
  std::string Content;
};

// Records are shared with every subscriber and never changed once sent.
using PayActionLogPtr = std::shared_ptr<const PayActionLog>;

inline constexpr const char* kLogErrorPrefix = "[ERROR] ";
inline constexpr const char* kLogSuccessPrefix = "[SUCCESS] ";

PayActionLogPtr NewPlainLog(std::string text);
PayActionLogPtr NewErrorLog(const std::string& text);
PayActionLogPtr NewSuccessLog(const std::string& text);
PayActionLogPtr NewEndLog();

// Local time of day: "HH:MM:SS" and, when the millisecond part is not zero,
// "." with that part's digits less their trailing zeros (14:03:07.25).
std::string LocalTimeOfDayText(platform::WallTime when);

}  // namespace varkel::skolvid
