// Frames from the servicer must parse or fail cleanly. What parses must
// write back as the bytes it was read from (bytes behind the body aside),
// with Size matching, and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const varkel::ByteView frame(data, size);
  auto parsed = varkel::protocol::ParseMessage(frame);
  if (!parsed.Ok()) return 0;
  const auto& msg = **parsed;
  auto bytes = msg.SerializeWithType();
  if (!bytes.Ok()) std::abort();
  if (bytes->size() != size_t{msg.Size()} + 1) std::abort();
  if (bytes->size() > size || std::memcmp(bytes->data(), data, bytes->size()) != 0) std::abort();
  auto again = varkel::protocol::ParseMessage(*bytes);
  if (!again.Ok()) std::abort();
  auto twice = (*again)->SerializeWithType();
  if (!twice.Ok() || *twice != *bytes) std::abort();
  return 0;
}
