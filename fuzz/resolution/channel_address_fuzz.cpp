// Readable channel addresses and diamond texts as typed by a user.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = varkel::protocol::ParseChannelAccountAddress(text);
  if (parsed.Ok()) {
    // What was read writes back to a text that reads the same.
    auto again = varkel::protocol::ParseChannelAccountAddress(parsed->ToReadable(true));
    if (!again.Ok() || again->ToReadable(true) != parsed->ToReadable(true)) __builtin_trap();
    (void)parsed->CompareServiceName(text);
  }
  (void)varkel::protocol::IsQDNSaddress(text);
  return 0;
}
