#include "client/page.hpp"

#include <fmt/format.h>

#include "platform/browser/browser.hpp"

namespace varkel::client {

namespace {

std::string Lit(std::string_view text) { return platform::ScriptStringLiteral(text); }
std::string FreeLit(std::string_view text) { return Lit(DropDoubleQuotes(text)); }

}  // namespace

std::string DropDoubleQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

std::string ScriptInitAccount(std::string_view channel_id_hex, std::string_view readable_address) {
  return fmt::format("InitAccount({},{})", Lit(channel_id_hex), Lit(readable_address));
}

std::string ScriptUpdateBalance(std::string_view balance, std::string_view capacity, uint32_t reuse_version,
                                uint64_t serial_number, std::string_view bill_hex) {
  return fmt::format("UpdateBalance({},{},{},{},{})", Lit(balance), Lit(capacity), reuse_version, serial_number,
                     Lit(bill_hex));
}

std::string ScriptShowLogOnPrint(std::string_view line, bool success, bool error) {
  return fmt::format("ShowLogOnPrint({}, {}, {})", FreeLit(line), success ? "1" : "0", error ? "1" : "0");
}

std::string ScriptShowStatusLog(std::string_view text) { return fmt::format("ShowStatusLog({})", FreeLit(text)); }

std::string ScriptShowPaymentError(std::string_view text) {
  return fmt::format("ShowPaymentError({})", FreeLit(text));
}

std::string ScriptSelectPaymentPaths(std::string_view note, const std::vector<std::string>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += ',';
    list += FreeLit(items[i]);
  }
  return fmt::format("SelectPaymentPaths({}, [{}])", Lit(note), list);
}

std::string ScriptLogout(std::string_view tip) { return fmt::format("Logout({})", FreeLit(tip)); }

}  // namespace varkel::client
