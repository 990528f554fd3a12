// Hex text from outside (pasted bills) must decode or fail cleanly, and a
// decoded buffer must encode back to the same digits in lower case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = varkel::FromHex(text);
  if (decoded.Ok()) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (varkel::ToHex(*decoded) != lower) std::abort();
  }
  return 0;
}
