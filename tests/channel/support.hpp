#pragma once
// Keys, reference signatures and digests for the bill tests. Public keys and
// signatures come from libsecp256k1 and digests from OpenSSL, so the bills'
// checks are held against code outside this project.

#include <cstdint>
#include <string>

#include "account/account.hpp"
#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"

namespace varkel::channel::test {

struct TestKey {
  Buffer Scalar;             // 32 bytes
  fields::Bytes33 PublicKey;  // compressed, from libsecp256k1
  fields::Bytes21 Address;    // version 0, from OpenSSL digests
  account::Account Acc;       // the project's own account for the same key
};

// The key whose scalar is `scalar`, big-endian in 32 bytes.
TestKey KeyFromScalar(uint64_t scalar);
// A key for index i, its scalar the SHA-256 of a label naming i.
TestKey KeyForIndex(int i);

// libsecp256k1's signature of the 32-byte hash as an entry of the key.
fields::Sign ReferenceSign(const TestKey& key, const fields::Bytes32& hash);

Buffer Sha3_256(ByteView bytes);
// RIPEMD-160 of SHA-256, behind a version byte 0.
Buffer AddressOfKey(ByteView publicKey);
std::string Readable(const fields::Bytes21& address);

}  // namespace varkel::channel::test
