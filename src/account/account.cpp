#include "account/account.hpp"

#include <algorithm>

#include <gmpxx.h>

#include "crypto/qelkor/hash.hpp"

namespace varkel::account {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digit value of each byte, -1 outside the alphabet (every byte of 0x80 and
// above included, so no character is judged by its low bits).
struct DigitTable {
  int8_t value[256];
  DigitTable() {
    std::fill(std::begin(value), std::end(value), static_cast<int8_t>(-1));
    for (int i = 0; i < 58; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};

std::array<uint8_t, 4> Checksum(ByteView bytes) {
  auto first = qelkor::Sha256(bytes);
  auto second = qelkor::Sha256(first);
  return {second[0], second[1], second[2], second[3]};
}

}  // namespace

Buffer NewAddressFromPublicKey(ByteView version, ByteView key) {
  auto sha = qelkor::Sha256(key);
  auto ripemd = qelkor::Ripemd160(sha);
  Buffer out(version.begin(), version.end());
  out.insert(out.end(), ripemd.begin(), ripemd.end());
  return out;
}

Buffer NewAddressFromPublicKeyV0(ByteView key) {
  const uint8_t version[1] = {0};
  return NewAddressFromPublicKey(version, key);
}

std::string Base58CheckEncode(ByteView bytes) {
  Buffer data(bytes.begin(), bytes.end());
  auto checksum = Checksum(bytes);
  data.insert(data.end(), checksum.begin(), checksum.end());
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  mpz_class v = qelkor::IntFromBytes(data);
  std::string digits;
  while (sgn(v) > 0) {
    unsigned long digit = mpz_fdiv_q_ui(v.get_mpz_t(), v.get_mpz_t(), 58);
    digits.push_back(kAlphabet[digit]);
  }
  std::reverse(digits.begin(), digits.end());
  return std::string(zeros, '1') + digits;
}

std::string NewAddressReadableFromAddress(ByteView address) { return Base58CheckEncode(address); }

Result<Buffer> Base58CheckDecode(std::string_view text) {
  static const DigitTable table;
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  mpz_class v;
  for (char c : text) {
    int digit = table.value[static_cast<uint8_t>(c)];
    if (digit < 0) return Error("Character not found in alphabet");
    v *= 58;
    v += digit;
  }
  Buffer bytes = qelkor::IntBytes(v);
  if (bytes.size() < 5) return Error("base58check data cannot be less than 4 bytes");
  Buffer payload(zeros, 0);
  payload.insert(payload.end(), bytes.begin(), bytes.end() - 4);
  auto checksum = Checksum(payload);
  if (!std::equal(checksum.begin(), checksum.end(), bytes.end() - 4)) {
    return Error("Data and checksum don't match");
  }
  return payload;
}

Account genAccountByPrivateKey(const qelkor::PrivateKey& key) {
  Account account;
  account.PublicKey = key.PubKey().SerializeCompressed();
  account.Address = NewAddressFromPublicKeyV0(account.PublicKey);
  account.AddressReadable = Base58CheckEncode(account.Address);
  account.PrivateKey = key.Serialize();
  account.Private = key;
  return account;
}

Result<Account> GetAccountByPriviteKey(ByteView key) {
  Result<qelkor::PrivateKey> parsed = qelkor::ToECDSA(key);
  if (parsed.Failed()) return parsed.Err();
  return genAccountByPrivateKey(*parsed);
}

Account CreateAccountByPassword(std::string_view password) {
  auto digest = qelkor::Sha256(AsBytes(password));
  auto [key, pub] = qelkor::PrivKeyFromBytes(qelkor::S256(), digest);
  OPENSSL_cleanse(digest.data(), digest.size());
  return genAccountByPrivateKey(key);
}

Account GetAccountByPrivateKeyOrPassword(std::string_view text) {
  // Checked first so that no partly decoded password is left behind.
  bool allHex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (allHex) {
    Result<Buffer> decoded = FromHex(text);
    if (decoded.Ok()) {
      Result<Account> account = GetAccountByPriviteKey(*decoded);
      qelkor::CleanseBuffer(*decoded);
      if (account.Ok()) return std::move(account).Value();
    }
  }
  return CreateAccountByPassword(text);
}

Result<bool> CheckSignByHash32(ByteView hash, ByteView publicKey, ByteView signature) {
  if (hash.size() != 32) return Error("Hash length is not 32");
  Result<qelkor::Signature> sig = qelkor::ParseSignatureByte64(signature);
  if (sig.Failed()) return sig.Err();
  const qelkor::KoblitzCurve& curve = qelkor::S256();
  Result<qelkor::PublicKey> key = qelkor::ParsePubKey(publicKey, curve);
  if (key.Failed()) return key.Err();
  if (qelkor::VerifyEcdsa(curve, key->X, key->Y, hash, sig->R, sig->S)) return true;
  return Error::Format("Address {} verify signature fail.",
                       Base58CheckEncode(NewAddressFromPublicKeyV0(publicKey)));
}

}  // namespace varkel::account
