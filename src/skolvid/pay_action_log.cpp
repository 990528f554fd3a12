/*
 * Builds the records of a payment's log, marked as plain, error, success or end, and formats a
 * wall time as local time of day.
 */
#include "skolvid/pay_action_log.hpp"

#include <chrono>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace varkel::skolvid {

PayActionLogPtr NewPlainLog(std::string text) {
  auto rec = std::make_shared<PayActionLog>();
  rec->Content = std::move(text);
  return rec;
}

PayActionLogPtr NewErrorLog(const std::string& text) {
  auto rec = std::make_shared<PayActionLog>();
  rec->IsError = true;
  rec->Content = kLogErrorPrefix + text;
  return rec;
}

PayActionLogPtr NewSuccessLog(const std::string& text) {
  auto rec = std::make_shared<PayActionLog>();
  rec->IsSuccess = true;
  rec->Content = kLogSuccessPrefix + text;
  return rec;
}

PayActionLogPtr NewEndLog() {
  auto rec = std::make_shared<PayActionLog>();
  // Carries no text; the flag alone tells a reader draining the queue to stop.
  rec->IsEnd = true;
  return rec;
}

std::string LocalTimeOfDayText(platform::WallTime when) {
  using namespace std::chrono;
  const auto sinceEpoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  if (millis < 0) {  // before the epoch: borrow a second
    // One millisecond before the epoch gives 0 seconds and -1 ms, which becomes -1 second and 999
    // ms.
    millis += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  // Fills the caller's own buffer, so concurrent calls do not overwrite each other's result.
  localtime_r(&t, &local);
  std::string text = fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  if (millis != 0) {
    // Padding to three digits keeps the place value before trailing zeros go: 250 ms becomes ".25"
    // and 7 ms ".007".
    std::string frac = fmt::format("{:03}", millis);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text;
}

}  // namespace varkel::skolvid
