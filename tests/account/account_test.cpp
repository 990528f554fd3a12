/*
 * Checks how accounts are made from raw keys, key texts and passwords, how addresses are encoded
 * and decoded in Base58Check, and how a 64-byte signature is checked against a 32-byte hash.
 * Public keys are compared with those of the testref::Secp reference, and password digests with
 * OpenSSL's SHA-256. Error cases compare exact texts, except the refused password digest, where a
 * part of the text is enough. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include <openssl/sha.h>

#include "account/account.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::account {
namespace {

using testref::Hex;

Buffer KeyOf(uint64_t value) {
  Buffer key(32, 0);
  // Writes the number big-endian into the last eight bytes: 12345 is 0x3039, so byte 31 becomes
  // 0x39 and byte 30 becomes 0x30.
  for (int i = 0; i < 8; ++i) key[31 - static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return key;
}

Buffer OpenSslSha256(std::string_view text) {
  Buffer out(32);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

TEST(Address, WellKnownPayToPubkeyHashAddresses) {
  // Compressed-key addresses of small private keys, as published.
  struct Case {
    uint64_t key;
    const char* address;
  } cases[] = {
      {1, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"},
      {3, "1CUNEBjYrCn2y1SdiUMohaKUi4wpP326Lb"},
      {7, "19ZewH8Kk1PDbSNdJ97FP4EiCjTRaZMZQA"},
      {8, "1EhqbyUMvvs7BfL8goY6qcPbD6YKfPqb7e"},
      {21, "1E6NuFjCi27W5zoXg8TRdcSRq84zJeBW3k"},
  };
  testref::Secp secp;
  for (const auto& c : cases) {
    Result<Account> account = GetAccountByPriviteKey(KeyOf(c.key));
    ASSERT_TRUE(account.Ok()) << account.Err().Text();
    EXPECT_EQ(account->AddressReadable, c.address);
    EXPECT_EQ(account->PublicKey, secp.PubKey(KeyOf(c.key), true));
    EXPECT_EQ(account->Address.size(), 21u);
    // Version byte 0 is what makes the readable address start with "1".
    EXPECT_EQ(account->Address[0], 0);
    EXPECT_EQ(NewAddressReadableFromAddress(account->Address), c.address);
    EXPECT_EQ(ToHex(account->PrivateKey.View()), ToHex(KeyOf(c.key)));
    Result<Buffer> decoded = Base58CheckDecode(c.address);
    ASSERT_TRUE(decoded.Ok());
    EXPECT_EQ(*decoded, account->Address);
  }
  Buffer version{0x05};
  Buffer key = secp.PubKey(KeyOf(1), true);
  Buffer v5 = NewAddressFromPublicKey(version, key);
  Buffer v0 = NewAddressFromPublicKeyV0(key);
  EXPECT_EQ(v5[0], 0x05);
  // The version is put in front of the key's hash and does not enter it, so the other 20 bytes
  // agree.
  EXPECT_TRUE(std::equal(v5.begin() + 1, v5.end(), v0.begin() + 1));
}

TEST(Base58Check, KnownForms) {
  // ff and ff2 hold the highest 20-byte hash under versions 0 and 2, v3 the lowest under version
  // 3. Read as numbers, v3 is one above ff2, so their texts differ only in the last characters.
  Buffer ff(21, 0xFF);
  ff[0] = 0;
  Buffer ff2 = ff;
  ff2[0] = 2;
  Buffer v3(21, 0);
  v3[0] = 3;
  struct Case {
    Buffer payload;
    const char* text;
  } cases[] = {
      {Buffer(21, 0), "1111111111111111111114oLvT2"},
      {Buffer{}, "3QJmnh"},
      {ff, "1QLbz7JHiBTspS962RLKV8GndWFwi5j6Qr"},
      {ff2, "2D1oxKts8YPdTJRG5FzxTNpMtWmq6zBZh4"},
      {v3, "2D1oxKts8YPdTJRG5FzxTNpMtWmqBnjrht"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base58CheckEncode(c.payload), c.text);
  // A hash led by zero bytes gives one "1" for each, after the version's.
  Buffer led(21, 0x5A);
  led[0] = 0;
  led[1] = 0;
  led[2] = 0;
  std::string text = Base58CheckEncode(led);
  EXPECT_EQ(text.substr(0, 3), "111");
  // What remains after the three zero bytes is a number above zero, and its leading digit cannot
  // be the zero digit "1".
  EXPECT_NE(text[3], '1');
  Result<Buffer> back = Base58CheckDecode(text);
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(*back, led);

  // The fixed seed gives the same payloads on each run, so a failure can be repeated.
  std::mt19937_64 rng(1);
  for (size_t size : {1u, 5u, 20u, 21u, 33u}) {
    Buffer payload = testref::RandomBytes(rng, size);
    Result<Buffer> round = Base58CheckDecode(Base58CheckEncode(payload));
    ASSERT_TRUE(round.Ok());
    EXPECT_EQ(*round, payload);
  }
}

// The first two texts are the encodings of 21 zero bytes and of an empty payload from KnownForms.
// These two payloads can be encoded but do not decode back, and that is pinned here.
TEST(Base58Check, DecodeErrors) {
  // The final H became J, the next letter of the alphabet, so the decoded number is one higher and
  // no longer fits its checksum.
  std::string changed = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMJ";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"1111111111111111111114oLvT2", "base58check data cannot be less than 4 bytes"},
      {"3QJmnh", "base58check data cannot be less than 4 bytes"},
      {"", "base58check data cannot be less than 4 bytes"},
      {"1BgGZ9tcN4rm9KBzDn7Kpr0z87SZ26SAMH", "Character not found in alphabet"},
      {"1BgGZ9tcN4rm9KBzDn7KprOz87SZ26SAMH", "Character not found in alphabet"},
      {"1BgGZ9tcN4rm9KBzDn7KprIz87SZ26SAMH", "Character not found in alphabet"},
      {"1BgGZ9tcN4rm9KBzDn7Kprlz87SZ26SAMH", "Character not found in alphabet"},
      // Non-ASCII characters whose low 8 bits would be alphabet letters.
      {"1BgGZ9tcN4rm9KBzDn7Kpr\xc5\xa1z87SZ26SAMH", "Character not found in alphabet"},
      {"1BgGZ9tcN4rm9KBzDn7Kpr\xc4\xb1z87SZ26SAMH", "Character not found in alphabet"},
      {changed, "Data and checksum don't match"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base58CheckDecode(c.text).Err().Text(), c.error) << c.text;
}

TEST(Account, PasswordAccountIsSha256OfTheTextAsEntered) {
  // The digest of this phrase is a published value.
  Account phrase = CreateAccountByPassword("correct horse battery staple");
  EXPECT_EQ(ToHex(phrase.PrivateKey.View()),
            "c4bbcb1fbec99d65bf59d85c8cb62ee2db963f0fe106f483d9afa73bd4e39a8a");
  testref::Secp secp;
  // The texts include an empty one, one with outer spaces and one in UTF-8 bytes: nothing is
  // trimmed or converted before hashing.
  for (std::string_view text : {"", " pass ", "pass", "\xe4\xb8\xad\xe6\x96\x87"}) {
    Account account = CreateAccountByPassword(text);
    Buffer digest = OpenSslSha256(text);
    EXPECT_EQ(ToHex(account.PrivateKey.View()), ToHex(digest));
    EXPECT_EQ(account.PublicKey, secp.PubKey(digest, true));
    EXPECT_EQ(account.AddressReadable, Base58CheckEncode(NewAddressFromPublicKeyV0(account.PublicKey)));
    // None of these texts has the 64 characters of a key, so the combined entry point must take
    // the password route and reach the same account.
    Account again = GetAccountByPrivateKeyOrPassword(text).Value();
    EXPECT_EQ(again.AddressReadable, account.AddressReadable);
  }
  EXPECT_NE(CreateAccountByPassword(" pass ").AddressReadable, CreateAccountByPassword("pass").AddressReadable);
}

TEST(Account, KeyOrPassword) {
  const std::string lower = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Account fromLower = GetAccountByPrivateKeyOrPassword(lower).Value();
  Account fromUpper = GetAccountByPrivateKeyOrPassword(upper).Value();
  EXPECT_EQ(ToHex(fromLower.PrivateKey.View()), lower);
  EXPECT_EQ(fromUpper.AddressReadable, fromLower.AddressReadable);

  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string nMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  // A text counts as a key when it is 64 hex digits with a value from 1 to n - 1. Otherwise it
  // falls back to being a password without an error, even if it is one digit short or equal to n.
  struct Case {
    std::string text;
    bool isKey;
  } cases[] = {
      {std::string(64, '0'), false},
      {n, false},
      {std::string(64, 'f'), false},
      {nMinus1, true},
      {lower.substr(1), false},
      {lower + "0", false},
      {lower.substr(0, 63) + "g", false},
  };
  for (const auto& c : cases) {
    Account account = GetAccountByPrivateKeyOrPassword(c.text).Value();
    // Key texts in the table are lower case because ToHex output is compared with them directly.
    std::string expectedKey = c.isKey ? c.text : ToHex(OpenSslSha256(c.text));
    EXPECT_EQ(ToHex(account.PrivateKey.View()), expectedKey) << c.text;
  }
}

TEST(Account, KeyLengthTextWithOneNonHexCharacterIsAPassword) {
  // Each neighbour of the digit and letter ranges, and bytes that match them
  // in their low bits only, in the first, a middle and the last place.
  const std::string key = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
  // The bytes 0xb0, 0xc1 and 0xe1 are '0', 'A' and 'a' with the top bit set. The zero byte shows
  // that the text's length counts and not a terminator.
  const char odd[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xb0', '\xc1', '\xe1', '\xff'};
  testref::Secp secp;
  for (char c : odd) {
    for (size_t at : {size_t{0}, size_t{31}, size_t{63}}) {
      // A new copy per place leaves exactly one wrong character in the text.
      std::string text = key;
      text[at] = c;
      Result<Account> account = GetAccountByPrivateKeyOrPassword(text);
      ASSERT_TRUE(account.Ok()) << at;
      EXPECT_EQ(ToHex(account->PrivateKey.View()), ToHex(OpenSslSha256(text))) << int(c) << " at " << at;
      EXPECT_EQ(account->PublicKey, secp.PubKey(OpenSslSha256(text), true));
    }
  }
  // Mixed case is still the key.
  std::string mixed = key;
  // Upper-cases the letters at even places; digits stay as they are.
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  EXPECT_EQ(ToHex(GetAccountByPrivateKeyOrPassword(mixed)->PrivateKey.View()), key);
}

// No practical search finds a password whose SHA-256 falls outside 1 to n - 1, so the digest is
// handed in directly instead of being computed from the text.
TEST(Account, PasswordDigestOutsideTheKeyRangeIsRefused) {
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string nMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  const std::string nPlus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142";
  struct Case {
    std::string digest;
    bool usable;
  } cases[] = {
      {std::string(64, '0'), false}, {n, false},    {nPlus1, false}, {std::string(64, 'f'), false},
      {std::string(63, '0') + "1", true}, {nMinus1, true},
  };
  testref::Secp secp;
  for (const auto& c : cases) {
    Buffer digest = *FromHex(c.digest);
    Result<Account> account = accountByKeyTextOrDigest("a password", digest);
    if (!c.usable) {
      ASSERT_TRUE(account.Failed()) << c.digest;
      EXPECT_NE(account.Err().Text().find("please use another password"), std::string::npos);
      // A refused digest yields no account, so the checks below would have nothing to read.
      continue;
    }
    ASSERT_TRUE(account.Ok()) << c.digest;
    EXPECT_EQ(ToHex(account->PrivateKey.View()), c.digest);
    EXPECT_EQ(account->PublicKey, secp.PubKey(digest, true));
  }
  // A key text does not use the digest at all.
  Result<Account> key = accountByKeyTextOrDigest(nMinus1, Buffer(32, 0));
  ASSERT_TRUE(key.Ok());
  EXPECT_EQ(ToHex(key->PrivateKey.View()), nMinus1);
}

// Raw key bytes have no password to fall back on, so a bad length or value is an error here,
// unlike in GetAccountByPrivateKeyOrPassword.
TEST(Account, PrivateKeyErrors) {
  EXPECT_EQ(GetAccountByPriviteKey(Buffer(31, 1)).Err().Text(), "invalid length, need 256 bits");
  EXPECT_EQ(GetAccountByPriviteKey(Buffer(32, 0)).Err().Text(), "invalid private key, zero or negative");
  EXPECT_EQ(GetAccountByPriviteKey(Buffer(32, 0xFF)).Err().Text(), "invalid private key, >=N");
}

TEST(Account, CopiesAreIndependent) {
  Account a = CreateAccountByPassword("x");
  Account b = a;
  // Replacing a after the copy would show up in b if the two shared key storage; both the stored
  // bytes and the number inside Private are looked at.
  a = CreateAccountByPassword("y");
  EXPECT_EQ(ToHex(b.PrivateKey.View()), ToHex(OpenSslSha256("x")));
  EXPECT_EQ(b.Private.D(), qelkor::IntFromBytes(OpenSslSha256("x")));
}

TEST(CheckSignByHash32, AcceptsAndRefuses) {
  Result<Account> signer = GetAccountByPriviteKey(KeyOf(12345));
  Result<Account> other = GetAccountByPriviteKey(KeyOf(54321));
  ASSERT_TRUE(signer.Ok() && other.Ok());
  Buffer hash = OpenSslSha256("bill");
  Result<qelkor::Signature> sig = signer->Private.Sign(hash);
  ASSERT_TRUE(sig.Ok());
  Buffer sig64 = sig->Serialize64();

  Result<bool> good = CheckSignByHash32(hash, signer->PublicKey, sig64);
  ASSERT_TRUE(good.Ok()) << good.Err().Text();
  EXPECT_TRUE(*good);
  // High S is accepted.
  qelkor::Signature high{sig->R, qelkor::S256().Params().N - sig->S};
  EXPECT_TRUE(CheckSignByHash32(hash, signer->PublicKey, high.Serialize64()).Ok());

  Buffer altered = hash;
  // One flipped bit keeps the hash at 32 bytes, so the failure comes from the verification itself
  // and not from the length check.
  altered[5] ^= 0x20;
  Buffer badMagic = signer->PublicKey;
  // A compressed key starts with 2 or 3; the error text repeats the byte found.
  badMagic[0] = 0x05;
  // The failure text names the address of the key that was passed in, not of the one that signed.
  const std::string otherFail = "Address " + other->AddressReadable + " verify signature fail.";
  const std::string signerFail = "Address " + signer->AddressReadable + " verify signature fail.";
  struct Case {
    Buffer hash;
    Buffer key;
    Buffer sig;
    std::string error;
  } cases[] = {
      {Buffer(hash.begin(), hash.end() - 1), signer->PublicKey, Buffer(3, 0), "Hash length is not 32"},
      {Buffer{}, signer->PublicKey, sig64, "Hash length is not 32"},
      {hash, signer->PublicKey, Buffer(sig64.begin(), sig64.end() - 1), "Signature format error"},
      {hash, Buffer(33, 0), sig64, "invalid magic in compressed pubkey string: 0"},
      {hash, badMagic, sig64, "invalid magic in compressed pubkey string: 5"},
      {hash, Buffer{}, sig64, "pubkey string is empty"},
      {hash, other->PublicKey, sig64, otherFail},
      {altered, signer->PublicKey, sig64, signerFail},
      {hash, signer->PublicKey, Buffer(64, 0), signerFail},
  };
  // The first case has a short hash and a 3-byte signature at once, and its expected text shows
  // that the hash length is checked first.
  for (const auto& c : cases) {
    Result<bool> r = CheckSignByHash32(c.hash, c.key, c.sig);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Err().Text(), c.error);
  }
}

}  // namespace
}  // namespace varkel::account
