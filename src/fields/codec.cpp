/*
 * Writes and reads the composite fields by chaining the codecs of their members: each Parse hands
 * the position it gets back to the next member, and each Serialize builds a fresh buffer through
 * SerializeTo. The results cast to void come from fixed-width member writers that always return
 * Ok. Only the sign list's writer can refuse, and it does so before its first byte, so the
 * caller's buffer stays unchanged.
 */
#include <string>

#include "fields/integers.hpp"
#include "fields/satoshi.hpp"
#include "fields/signs.hpp"

namespace varkel::fields {

std::string VarUint8::ToString() const { return std::to_string(V); }

SatoshiVariation VarUint8::GetSatoshiVariation() const {
  SatoshiVariation s;
  if (V != 0) {
    s.NotEmpty.Set(true);
    s.ValueSAT = V;
  }
  return s;
}

SatoshiVariation NewEmptySatoshiVariation() { return SatoshiVariation(); }

Result<Buffer> SatoshiVariation::Serialize() const {
  Buffer out;
  out.reserve(Size());
  (void)SerializeTo(out);
  return out;
}

Error SatoshiVariation::SerializeTo(Buffer& out) const {
  (void)NotEmpty.SerializeTo(out);
  // The presence byte alone decides the length, 1 or 9 bytes, in step with Size(); a ValueSAT set
  // behind a zero flag is not written.
  if (NotEmpty.Check()) (void)ValueSAT.SerializeTo(out);
  return Ok();
}

Result<uint32_t> SatoshiVariation::Parse(ByteView buf, uint32_t pos) {
  if (pos >= buf.size()) return Error("[SatoshiVariation.Parse] seek out of buf len.");
  Result<uint32_t> at = NotEmpty.Parse(buf, pos);
  if (!at.Ok() || !NotEmpty.Check()) return at;
  return ValueSAT.Parse(buf, *at);
}

Sign CreateEmptySign() { return Sign(Bytes33(Buffer(33, 0)), Bytes64(Buffer(64, 0))); }

Result<Buffer> Sign::Serialize() const {
  Buffer out;
  out.reserve(kWireSize);
  (void)SerializeTo(out);
  return out;
}

Error Sign::SerializeTo(Buffer& out) const {
  (void)PublicKey.SerializeTo(out);
  (void)Signature.SerializeTo(out);
  return Ok();
}

Result<uint32_t> Sign::Parse(ByteView buf, uint32_t pos) {
  Result<uint32_t> at = PublicKey.Parse(buf, pos);
  if (!at.Ok()) return at;
  return Signature.Parse(buf, *at);
}

Error SignListMax255::Append(Sign entry) {
  if (Count.V >= kMaxCount) return Error("a sign list holds at most 255 entries");
  // With Count 1 and two entries held, push_back would place the new one third while Count rose to
  // 2, so the wrong entry would be written.
  if (Signs.size() != Count.V) return Error("sign list count does not match its entries");
  Signs.push_back(std::move(entry));
  Count.V = static_cast<uint8_t>(Count.V + 1);
  return Ok();
}

Result<Buffer> SignListMax255::Serialize() const {
  Buffer out;
  // Reserving is pointless when SerializeTo is about to refuse the list.
  if (Signs.size() >= Count.V) out.reserve(Size());
  if (Error err = SerializeTo(out)) return err;
  return out;
}

Error SignListMax255::SerializeTo(Buffer& out) const {
  if (Signs.size() < Count.V) {
    return Error::Format("sign list holds {} entries, fewer than its count {}", Signs.size(), Count.V);
  }
  (void)Count.SerializeTo(out);
  for (uint32_t i = 0; i < Count.V; ++i) (void)Signs[i].SerializeTo(out);
  return Ok();
}

Result<uint32_t> SignListMax255::Parse(ByteView buf, uint32_t pos) {
  if (pos >= buf.size()) return Error("[Sign.Parse] seek out of buf len.");
  Result<uint32_t> at = Count.Parse(buf, pos);
  if (!at.Ok()) return at;
  if (Count.V == 0) {
    Signs.clear();  // never keep earlier entries behind a zero count
    return at;
  }
  // The entries are checked against the bytes present before any is made;
  // a shortage is what the first short entry would report.
  if (!detail::FieldFits(buf.size(), *at, uint64_t{Sign::kWireSize} * Count.V)) {
    return Error(detail::kBytesSeekError);
  }
  // A count of 2 read at position 0 needs 194 bytes from position 1, and the loop ends at 195.
  Signs.assign(Count.V, Sign());
  uint32_t p = *at;
  for (Sign& entry : Signs) {
    Result<uint32_t> next = entry.Parse(buf, p);
    if (!next.Ok()) return next;
    p = *next;
  }
  return p;
}

}  // namespace varkel::fields
