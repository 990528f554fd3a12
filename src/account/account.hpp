#pragma once
// Accounts from a private key or a password, addresses and their readable
// Base58Check form, and the signature check that names the signer.

#include <string>
#include <string_view>

#include "crypto/qelkor/keys.hpp"
#include "crypto/qelkor/secret.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::account {

// The user's key material; made once at login and not changed afterwards.
struct Account {
  std::string AddressReadable;     // Base58Check of Address
  Buffer Address;                  // 21 bytes: version 0, RIPEMD-160(SHA-256(PublicKey))
  Buffer PublicKey;                // 33-byte compressed key
  qelkor::SecretBuffer PrivateKey; // 32-byte scalar, big-endian
  qelkor::PrivateKey Private;      // the signing key the others come from
};

// version bytes followed by RIPEMD-160(SHA-256(key)).
Buffer NewAddressFromPublicKey(ByteView version, ByteView key);
Buffer NewAddressFromPublicKeyV0(ByteView key);

std::string Base58CheckEncode(ByteView bytes);
std::string NewAddressReadableFromAddress(ByteView address);
Result<Buffer> Base58CheckDecode(std::string_view text);

// The key bytes must pass the strict private-key check.
Result<Account> GetAccountByPriviteKey(ByteView key);
// The key is SHA-256 of the text exactly as given, with no range test: for
// fixed texts (tests, tools). The login goes through
// GetAccountByPrivateKeyOrPassword, which refuses a key outside 1..N-1.
Account CreateAccountByPassword(std::string_view password);
// The text without the spaces and line feeds at its ends (nothing else is
// trimmed), found with masks so that no branch depends on a character: only
// the numbers of blanks cut off are public.
std::string TrimLoginText(std::string_view text);

// The login's key text: 64 hex digits naming a key in 1..N-1 make the
// account from that key; any other text is a password. Takes no branch and
// no index on the text's bytes (only its length is public). Fails only for a
// password whose digest is 0 or N and above, which makes no usable key.
Result<Account> GetAccountByPrivateKeyOrPassword(std::string_view text);
// The same with the password's digest given (GetAccountByPrivateKeyOrPassword
// passes SHA-256 of the text).
Result<Account> accountByKeyTextOrDigest(std::string_view text, ByteView digest);
Account genAccountByPrivateKey(const qelkor::PrivateKey& key);

// Succeeds with true, or fails naming the readable address of the key given.
Result<bool> CheckSignByHash32(ByteView hash, ByteView publicKey, ByteView signature);

}  // namespace varkel::account
