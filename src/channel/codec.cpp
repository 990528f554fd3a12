/*
 * Thin adapters between the bills' field types and the hashing, address and account code, which
 * pass bytes down and wrap results back into fixed-size fields.
 */
#include "channel/codec.hpp"

#include "account/account.hpp"
#include "fields/address.hpp"

namespace varkel::channel::detail {

fields::Bytes32 Hash(ByteView bytes) { return fields::CalculateHash(bytes); }

fields::Bytes16 HalfChecker(const fields::Bytes32& hash) { return hash.GetHalfChecker(); }

bool SameBytes(const fields::Bytes21& a, const fields::Bytes21& b) { return a.Equal(b); }
bool SameBytes(const fields::Bytes16& a, const fields::Bytes16& b) { return a.Equal(b); }

fields::Bytes21 AddressOf(const fields::Sign& entry) { return fields::GetAddress(entry); }

std::string Readable(const fields::Bytes21& address) { return fields::ToReadable(address); }

// A malformed key or signature counts as not verified. Ok alone is enough because
// CheckSignByHash32 reports a mismatch as an error.
bool Verifies(const fields::Bytes32& hash, const fields::Sign& entry) {
  // Only whether it passed counts; the check's own text is not passed on.
  return account::CheckSignByHash32(hash.Bytes, entry.PublicKey.Bytes, entry.Signature.Bytes).Ok();
}

Result<fields::Bytes64> SignHash(const account::Account& acc, const fields::Bytes32& hash) {
  auto signature = acc.Private.Sign(hash.Bytes);
  if (signature.Failed()) return signature.Err();
  return fields::Bytes64(signature->Serialize64());
}

fields::Bytes21 AccountAddress(const account::Account& acc) { return fields::Bytes21(acc.Address); }

// Nothing is checked here: the signature must come from the same account's key, or Verifies will
// turn the entry down.
fields::Sign MakeSign(const account::Account& acc, const fields::Bytes64& signature) {
  return fields::Sign(fields::Bytes33(acc.PublicKey), signature);
}

}  // namespace varkel::channel::detail
