#pragma once
// Private helpers of this folder: field sequences encoded, decoded and sized
// as one, and the few field, address and signature calls the bills make.

#include <cstdint>
#include <string>

#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::account {
struct Account;
}  // namespace varkel::account

namespace varkel::channel::detail {

template <typename T>
bool ParseOne(ByteView buf, uint32_t& pos, T& field, Error& err) {
  auto r = field.Parse(buf, pos);
  if (r.Failed()) {
    err = r.Err();
    return false;
  }
  pos = *r;
  return true;
}

// Reads the fields in order; the first failure ends the read with its error.
template <typename... T>
Result<uint32_t> ParseAll(ByteView buf, uint32_t seek, T&... fields) {
  Error err;
  uint32_t pos = seek;
  if (!(ParseOne(buf, pos, fields, err) && ...)) return err;
  return pos;
}

template <typename T>
bool PutOne(Buffer& out, const T& field, Error& err) {
  err = field.SerializeTo(out);
  return err.Ok();
}

// Appends the fields in order; on failure `out` is cut back to where it was.
template <typename... T>
Error SerializeAll(Buffer& out, const T&... fields) {
  const size_t mark = out.size();
  Error err;
  if (!(PutOne(out, fields, err) && ...)) {
    out.resize(mark);
    return err;
  }
  return Ok();
}

template <typename T>
Result<Buffer> SerializeToBuffer(const T& record) {
  Buffer out;
  out.reserve(record.Size());
  if (auto err = record.SerializeTo(out)) return err;
  return out;
}

template <typename T>
Error SerializeWithTypeCodeTo(const T& bill, Buffer& out) {
  const size_t mark = out.size();
  out.push_back(bill.TypeCode());
  if (auto err = bill.SerializeTo(out)) {
    out.resize(mark);
    return err;
  }
  return Ok();
}

template <typename T>
Result<Buffer> SerializeWithTypeCodeToBuffer(const T& bill) {
  Buffer out;
  out.reserve(size_t{bill.Size()} + 1);
  if (auto err = SerializeWithTypeCodeTo(bill, out)) return err;
  return out;
}

fields::Bytes32 Hash(ByteView bytes);
fields::Bytes16 HalfChecker(const fields::Bytes32& hash);
bool SameBytes(const fields::Bytes21& a, const fields::Bytes21& b);
bool SameBytes(const fields::Bytes16& a, const fields::Bytes16& b);
// The version-0 address of the entry's public key.
fields::Bytes21 AddressOf(const fields::Sign& entry);
std::string Readable(const fields::Bytes21& address);
// Whether the entry's signature verifies over the hash with the entry's key.
bool Verifies(const fields::Bytes32& hash, const fields::Sign& entry);
// The 64-byte signature of the hash with the account's private key.
Result<fields::Bytes64> SignHash(const account::Account& acc, const fields::Bytes32& hash);
// The account's version-0 address.
fields::Bytes21 AccountAddress(const account::Account& acc);
// The entry of the account's public key and the signature.
fields::Sign MakeSign(const account::Account& acc, const fields::Bytes64& signature);

}  // namespace varkel::channel::detail
