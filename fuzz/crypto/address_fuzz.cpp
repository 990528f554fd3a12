// Readable addresses typed by users or sent by peers must decode or fail
// cleanly; whatever decodes writes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/account.hpp"
#include "fields/address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varkel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Buffer> decoded = account::Base58CheckDecode(text);
  if (decoded.Ok() && account::Base58CheckEncode(*decoded) != text) std::abort();
  Result<fields::Bytes21> address = fields::CheckReadableAddress(text);
  if (address.Ok()) {
    if (!address->IsValid() || address->Bytes[0] > 2) std::abort();
    if (fields::ToReadable(*address) != text) std::abort();
  }
  return 0;
}
