// Any text from outside (servicer messages, log lines, path descriptions)
// must become one valid JSON string literal with no raw line terminator, and
// valid UTF-8 must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/browser/browser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = varkel::platform::ScriptStringLiteral(text);
  const auto parsed = nlohmann::json::parse(literal, nullptr, false);
  if (!parsed.is_string()) std::abort();
  for (char c : literal) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  if (literal.find("\u2028") != std::string::npos || literal.find("\u2029") != std::string::npos ||
      literal.find('<') != std::string::npos) {
    std::abort();
  }
  // nlohmann accepts a string only when it is valid UTF-8: then it must
  // survive unchanged.
  const auto as_json = nlohmann::json(std::string(text));
  std::string dumped;
  try {
    dumped = as_json.dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // invalid UTF-8: replaced, checked above
  }
  if (parsed.get<std::string>() != text) std::abort();
  return 0;
}
