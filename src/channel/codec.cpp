#include "channel/codec.hpp"

namespace varkel::channel::detail {

fields::Bytes32 Hash(ByteView bytes) { return fields::CalculateHash(bytes); }

fields::Bytes16 HalfChecker(const fields::Bytes32& hash) { return hash.GetHalfChecker(); }

bool SameBytes(const fields::Bytes21& a, const fields::Bytes21& b) { return a.Equal(b); }
bool SameBytes(const fields::Bytes16& a, const fields::Bytes16& b) { return a.Equal(b); }

// Placeholders until the address and key code is in: they refuse everything.
fields::Bytes21 AddressOf(const fields::Sign&) { return fields::Bytes21(Buffer(21, 0xff)); }
std::string Readable(const fields::Bytes21& address) { return address.ToHex(); }
bool Verifies(const fields::Bytes32&, const fields::Sign&) { return false; }
Result<fields::Bytes64> SignHash(const account::Account&, const fields::Bytes32&) {
  return Error("signing is not available yet");
}
fields::Bytes21 AccountAddress(const account::Account&) { return {}; }
fields::Sign MakeSign(const account::Account&, const fields::Bytes64& signature) {
  return fields::Sign(fields::Bytes33(), signature);
}

}  // namespace varkel::channel::detail
