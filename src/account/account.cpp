/*
 * Turns private keys and login texts into accounts, writes and reads Base58Check text, and checks
 * signatures against a public key. A login text is hashed first; a masked choice then takes either
 * the key it spells in hex or that digest, and the chosen 32 bytes go through the private-key
 * parser into the routine that derives the public key and addresses. Code before that choice must
 * not branch or index on the text's characters.
 */
#include "account/account.hpp"

#include <algorithm>

#include <gmpxx.h>

#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/hash.hpp"
#include "crypto/qelkor/scalar.hpp"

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
  // Leading zero bytes vanish when the bytes become a number, so they are counted here and written
  // as one '1' each.
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  mpz_class v = qelkor::IntFromBytes(data);
  std::string digits;
  // Division yields the lowest digit first, hence the reversal below. A value of 255 gives
  // remainder 23 ('Q'), then 4 ('5'), and reads 5Q.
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
  // Zeros at the front are not in this count. At least one byte must stand before the 4 checksum
  // bytes, which also keeps end() - 4 inside the buffer.
  if (bytes.size() < 5) return Error("base58check data cannot be less than 4 bytes");
  // The zeros go back in before hashing, because the encoder's checksum covered them.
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
  // The digest is the private key itself, so it is wiped as soon as the key object exists.
  OPENSSL_cleanse(digest.data(), digest.size());
  return genAccountByPrivateKey(key);
}

namespace {

// All ones when lo <= c < lo + count, from arithmetic alone.
uint32_t InRangeMask(uint32_t c, uint32_t lo, uint32_t count) {
  // The shift spreads the sign bit of each difference into a mask. With lo '0' and count 10, '5'
  // gives d = 5 and 5 - 10 is negative, so all ones; ':' gives d = 10 and '/' gives d = -1, so
  // both yield 0.
  const int32_t d = static_cast<int32_t>(c) - static_cast<int32_t>(lo);
  const int32_t below = d >> 31;                               // all ones when c < lo
  const int32_t inside = (d - static_cast<int32_t>(count)) >> 31;  // all ones when c < lo + count
  return static_cast<uint32_t>(~below & inside);
}

// One hex digit's value; `valid` loses its bits when c is not a digit.
uint32_t HexDigitCt(uint8_t c, uint32_t& valid) {
  const uint32_t digit = static_cast<uint32_t>(qelkor::ct::Barrier(InRangeMask(c, '0', 10)));
  // Setting bit 5 folds 'A'..'F' onto 'a'..'f' and nothing else onto them.
  const uint32_t lower = c | 0x20u;
  const uint32_t letter = static_cast<uint32_t>(qelkor::ct::Barrier(InRangeMask(lower, 'a', 6)));
  // Bits are only cleared here, so one bad character spoils the whole text.
  valid &= digit | letter;
  // At most one mask is set: 'B' folds to 'b' and gives 11, and a non-digit gives 0.
  return ((c - '0') & digit) | ((lower - 'a' + 10) & letter);
}

// All ones when the 32 big-endian bytes lie in 1..N-1.
uint64_t KeyRangeMask(const uint8_t bytes[32]) {
  uint64_t aboveN = 0;
  qelkor::fast::scalar d;
  d.SetBytes(bytes, &aboveN);
  const uint64_t zero = d.IsZeroMask();
  // The scalar is a copy of the key, so it is wiped once the mask has been taken.
  d.Wipe();
  return ~aboveN & ~zero;
}

}  // namespace

std::string TrimLoginText(std::string_view text) {
  const size_t n = text.size();
  uint64_t leading = 0;
  uint64_t trailing = 0;
  uint64_t inLead = ~uint64_t{0};
  uint64_t inTrail = ~uint64_t{0};
  for (size_t i = 0; i < n; ++i) {
    const auto blank = [](char c) {
      const uint64_t v = static_cast<uint8_t>(c);
      return qelkor::ct::Barrier(qelkor::ct::IsZeroMask(v ^ ' ') | qelkor::ct::IsZeroMask(v ^ '\n'));
    };
    // Each mask stays all ones until the first character that is not blank, then stays 0, so the
    // counts stop there while the loop still runs to the end.
    inLead &= blank(text[i]);
    inTrail &= blank(text[n - 1 - i]);
    leading += inLead & 1;
    trailing += inTrail & 1;
  }
  qelkor::ct::Declassify(&leading, sizeof leading);
  qelkor::ct::Declassify(&trailing, sizeof trailing);
  // A text of blanks alone is counted in full from both ends, and n - leading - trailing would
  // wrap.
  if (leading == n) return std::string();
  return std::string(text.substr(leading, n - leading - trailing));
}

Result<Account> accountByKeyTextOrDigest(std::string_view text, ByteView digest) {
  if (digest.size() != 32) return Error("password digest is not 32 bytes");
  qelkor::SecretBytes32 key;
  // Every byte is decoded and tested, hex or not, so neither the time nor
  // the memory touched tells which characters are digits.
  uint64_t useKey = 0;
  if (text.size() == 64) {
    uint32_t valid = ~uint32_t{0};
    for (size_t i = 0; i < 32; ++i) {
      const uint32_t hi = HexDigitCt(static_cast<uint8_t>(text[2 * i]), valid);
      const uint32_t lo = HexDigitCt(static_cast<uint8_t>(text[2 * i + 1]), valid);
      key.b[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    // Bit 0 of valid stands for all its bits and is widened to 64. Sixty-four 'f' characters are
    // valid hex but lie above N, so the mask is 0 and the text counts as a password.
    useKey = qelkor::ct::Barrier(qelkor::ct::BitMask(valid & 1)) & KeyRangeMask(key.b);
  }
  qelkor::SecretBytes32 chosen;
  const uint8_t keep = static_cast<uint8_t>(useKey);
  for (size_t i = 0; i < 32; ++i) {
    chosen.b[i] = static_cast<uint8_t>((key.b[i] & keep) | (digest[i] & ~keep));
  }
  // Only the outcome leaves: a hex key is in range by its choice, so a
  // refusal says no more than that a password's digest is unusable.
  uint64_t usable = KeyRangeMask(chosen.b);
  qelkor::ct::Declassify(&usable, sizeof usable);
  if (usable == 0) {
    return Error("This password gives no valid private key (its SHA-256 digest is not between 1 and N - 1); "
                 "please use another password.");
  }
  return GetAccountByPriviteKey(ByteView(chosen.b, 32));
}

Result<Account> GetAccountByPrivateKeyOrPassword(std::string_view text) {
  qelkor::SecretBytes32 digest;
  // Hashed for a hex key as well, so the work does not show which kind of text was given.
  auto hashed = qelkor::Sha256(AsBytes(text));
  for (size_t i = 0; i < 32; ++i) digest.b[i] = hashed[i];
  OPENSSL_cleanse(hashed.data(), hashed.size());
  return accountByKeyTextOrDigest(text, ByteView(digest.b, 32));
}

Result<bool> CheckSignByHash32(ByteView hash, ByteView publicKey, ByteView signature) {
  if (hash.size() != 32) return Error("Hash length is not 32");
  Result<qelkor::Signature> sig = qelkor::ParseSignatureByte64(signature);
  if (sig.Failed()) return sig.Err();
  const qelkor::KoblitzCurve& curve = qelkor::S256();
  Result<qelkor::PublicKey> key = qelkor::ParsePubKey(publicKey, curve);
  if (key.Failed()) return key.Err();
  // A failed verification is an error, not false, so callers may test Ok alone.
  if (qelkor::VerifyEcdsa(curve, key->X, key->Y, hash, sig->R, sig->S)) return true;
  return Error::Format("Address {} verify signature fail.",
                       Base58CheckEncode(NewAddressFromPublicKeyV0(publicKey)));
}

}  // namespace varkel::account
