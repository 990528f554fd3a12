#pragma once
// Reading and writing a run of fields in wire order, shared by the records
// of this folder.

#include <cstdint>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::protocol::detail {

// Parses each field at the position where the one before ended; the first
// failure ends the run with that field's error.
template <typename... F>
Result<uint32_t> ParseFields(ByteView buf, uint32_t pos, F&... fields) {
  Error err;
  auto step = [&](auto& field) {
    Result<uint32_t> r = field.Parse(buf, pos);
    if (!r.Ok()) {
      err = r.Err();
      return false;
    }
    pos = *r;
    return true;
  };
  (step(fields) && ...);
  if (err) return err;
  return pos;
}

// Appends each field in order; stops at the first error.
template <typename... F>
Error WriteFields(Buffer& out, const F&... fields) {
  Error err;
  ((err = fields.SerializeTo(out), err.Ok()) && ...);
  return err;
}

// Runs `write` and takes back what it appended when it fails, so callers
// never see half a record.
template <typename W>
Error AppendOrNothing(Buffer& out, W&& write) {
  const size_t mark = out.size();
  Error err = write(out);
  if (err) out.resize(mark);
  return err;
}

// Fresh bytes of a record of known size.
template <typename R>
Result<Buffer> SerializeFresh(const R& record) {
  Buffer out;
  out.reserve(record.Size());
  if (Error err = record.SerializeTo(out)) return err;
  return out;
}

}  // namespace varkel::protocol::detail
