#pragma once
// The wire layout of a record as a list of field kinds, and the decode error
// that each field type gives when the buffer ends inside it.

#include <cstdint>
#include <string>
#include <vector>

namespace varkel::channel::test {

enum class Kind { Int, Bytes, Amount, Satoshi, Sign };

struct FieldSpan {
  Kind kind;
  uint32_t width;
};

using Layout = std::vector<FieldSpan>;

inline void Append(Layout& to, const Layout& more) { to.insert(to.end(), more.begin(), more.end()); }

inline uint32_t Width(const Layout& layout) {
  uint32_t total = 0;
  for (const auto& f : layout) total += f.width;
  return total;
}

// The error of decoding a buffer holding only the first `cut` bytes of the
// record (cut below the record's width).
inline std::string CutError(const Layout& layout, uint32_t cut) {
  uint32_t offset = 0;
  for (const auto& f : layout) {
    if (offset + f.width > cut) {
      const uint32_t have = cut - offset;
      switch (f.kind) {
        case Kind::Int:
          return "[varIntParse] seek out of buf len.";
        case Kind::Bytes:
        case Kind::Sign:
          return "[bytesParse] seek out of buf len.";
        case Kind::Amount:
          return have < 2 ? "buf length not less than 2." : "buf length error.";
        case Kind::Satoshi:
          return have == 0 ? "[SatoshiVariation.Parse] seek out of buf len."
                           : "[varIntParse] seek out of buf len.";
      }
    }
    offset += f.width;
  }
  return "";
}

}  // namespace varkel::channel::test
