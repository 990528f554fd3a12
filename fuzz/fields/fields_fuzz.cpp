// Every field parser over the same bytes: a successful parse must consume
// exactly what re-serialising writes, and Size must equal that length.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fields/fields.hpp"

namespace {

using namespace varkel;
using namespace varkel::fields;

template <typename T>
void Check(ByteView buf, uint32_t pos) {
  T field;
  Result<uint32_t> end = field.Parse(buf, pos);
  if (!end.Ok()) return;
  // The end is an absolute position, not a length. Testing it first keeps the subspan below in
  // range and its length from wrapping below zero.
  if (*end < pos || *end > buf.size()) std::abort();
  ByteView consumed = buf.subspan(pos, *end - pos);
  Result<Buffer> wire = field.Serialize();
  if (!wire.Ok()) std::abort();
  if (wire->size() != consumed.size() || std::memcmp(wire->data(), consumed.data(), consumed.size()) != 0) {
    std::abort();
  }
  if (field.Size() != consumed.size()) std::abort();
  // The buffer starts with one byte in it, so a SerializeTo that clears or overwrites instead of
  // appending gives the wrong length: a 4-byte field must leave 5 bytes.
  Buffer appended = {0xAA};
  if (field.SerializeTo(appended).Failed() || appended.size() != 1 + consumed.size()) std::abort();
}

template <typename... T>
void CheckAll(ByteView buf, uint32_t pos) {
  (Check<T>(buf, pos), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView buf(data, size);
  // Position 1 exposes a parser that returns a length or reads from the start of the buffer. With
  // empty input it lies past the end, so a success there aborts.
  for (uint32_t pos : {0u, 1u}) {
    CheckAll<Bool, VarUint1, VarUint2, VarUint3, VarUint4, VarUint5, VarUint6, VarUint7, VarUint8, Bytes2, Bytes3,
             Bytes4, Bytes5, Bytes6, Bytes8, Bytes10, Bytes12, Bytes14, Bytes15, Bytes16, Bytes17, Bytes18, Bytes21,
             Bytes24, Bytes32, Bytes33, Bytes64, StringMax255, StringMax65535, StringMax16777215, SatoshiVariation,
             Sign, SignListMax255, Amount>(buf, pos);
  }
  return 0;
}
