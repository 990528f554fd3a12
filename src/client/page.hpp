#pragma once
// The payment page as the client's logic sees it: something that evaluates
// script calls. The program implements it over the browser bridge; tests
// record the scripts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varkel::client {

class PaymentPage {
 public:
  virtual ~PaymentPage() = default;
  // Evaluates one script in the page and waits for the page's answer. The
  // answer and any failure are of no interest to the caller; after the
  // window has closed it has no effect.
  virtual void Evaluate(const std::string& script) = 0;
};

// Free texts shown on the page lose every double-quote character.
std::string DropDoubleQuotes(std::string_view text);

// The page calls, each value an escaped script string literal.
std::string ScriptInitAccount(std::string_view channel_id_hex, std::string_view readable_address);
std::string ScriptUpdateBalance(std::string_view balance, std::string_view capacity, uint32_t reuse_version,
                                uint64_t serial_number, std::string_view bill_hex);
std::string ScriptShowLogOnPrint(std::string_view line, bool success, bool error);
std::string ScriptShowStatusLog(std::string_view text);
std::string ScriptShowPaymentError(std::string_view text);
// `items` are the path texts as made by the caller; each loses its double
// quotes and becomes one literal.
std::string ScriptSelectPaymentPaths(std::string_view note, const std::vector<std::string>& items);
std::string ScriptLogout(std::string_view tip);

}  // namespace varkel::client
