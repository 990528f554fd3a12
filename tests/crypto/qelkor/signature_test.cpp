/*
 * Checks ECDSA signing over secp256k1 against fixed vectors and two independent references, then
 * the encodings and the refusals. Each test turns hex or random bytes into a key with ToECDSA,
 * signs a 32-byte hash and compares or verifies the outcome. libsecp256k1 judges the 64-byte form
 * and OpenSSL the DER form, so an error in either encoding shows up separately. Results are
 * asserted Ok before a signature is read from them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/qelkor/hash.hpp"
#include "crypto/qelkor/keys.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::qelkor {
namespace {

using testref::Hex;

// Sign and Verify take a digest, not a message, so texts are hashed here first.
Buffer Sha(std::string_view text) {
  auto d = Sha256(AsBytes(text));
  return Buffer(d.begin(), d.end());
}

TEST(Signature, PublishedDeterministicVectors) {
  // RFC 6979 nonces over secp256k1 with SHA-256 message hashes, low S.
  struct Case {
    const char* key;
    const char* message;
    const char* r;
    const char* s;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000001", "Satoshi Nakamoto",
       "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8",
       "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5"},
      {"0000000000000000000000000000000000000000000000000000000000000001",
       "All those moments will be lost in time, like tears in rain. Time to die...",
       "8600dbd41e348fe5c9465ab92d23e3db8b98b873beecd930736488696438cb6b",
       "547fe64427496db33bf66019dacbf0039c04199abb0122918601db38a72cfc21"},
      {"f8b8af8ce3c7cca5e300d33939540c10d45ce001b8f252bfbc57ba0342904181", "Alan Turing",
       "7063ae83e7f62bbb171798131b4a0564b956930092b33b07b395615d9ec7e15c",
       "58dfcc1e00a35e1572f366ffe34ba0fc47db1e7189759b9fb233c5b05ab388ea"},
  };
  for (const auto& c : cases) {
    Result<PrivateKey> key = ToECDSA(Hex(c.key));
    ASSERT_TRUE(key.Ok());
    Result<Signature> sig = key->Sign(Sha(c.message));
    ASSERT_TRUE(sig.Ok());
    // The 64-byte form is R then S with no header, so its hex must equal the two 64-digit strings
    // joined.
    EXPECT_EQ(ToHex(sig->Serialize64()), std::string(c.r) + c.s) << c.message;
  }
}

TEST(Signature, MatchesLibsecp256k1AndVerifiesEverywhere) {
  testref::Secp secp;
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937_64 rng(77);
  const mpz_class& n = S256().Params().N;
  for (int i = 0; i < 2000; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    Buffer hash = testref::RandomBytes(rng, 32);
    // Zeroes 1 to 31 leading bytes, e.g. 10 at i = 9, to exercise hashes that are short as
    // numbers; the last byte stays random.
    if (i % 9 == 0) std::fill(hash.begin(), hash.begin() + 1 + i % 31, 0);
    if (i % 13 == 0) std::fill(hash.begin(), hash.end(), 0xFF);  // hash above N
    // A private key must lie in 1..N-1; random bytes outside that range are skipped, not counted
    // as failures.
    if (!secp.ValidKey(k)) continue;
    Result<PrivateKey> key = ToECDSA(k);
    ASSERT_TRUE(key.Ok());
    Result<Signature> sig = key->Sign(hash);
    ASSERT_TRUE(sig.Ok());
    Buffer sig64 = sig->Serialize64();
    // Byte equality is possible only because both sides derive the same nonce and pick the low S.
    ASSERT_EQ(ToHex(sig64), ToHex(secp.Sign(k, hash))) << ToHex(k) << " " << ToHex(hash);
    EXPECT_LE(sig->S, S256().HalfOrder());

    Buffer pub = key->PubKey().SerializeCompressed();
    EXPECT_TRUE(sig->Verify(hash, key->PubKey()));
    EXPECT_TRUE(testref::OpenSslVerify(pub, hash, sig->Serialize()));
    // High S verifies under ours.
    Signature high{sig->R, n - sig->S};
    // Negating S modulo N only mirrors the recovered point, whose x coordinate, and so R, stays
    // the same.
    EXPECT_TRUE(high.Verify(hash, key->PubKey()));
    if (i % 10 == 0) {
      Buffer altered = hash;
      // One flipped bit changes the hash by a power of two, which is never a multiple of N, so the
      // reduced hash differs too.
      altered[i % 32] ^= 0x01;
      EXPECT_FALSE(sig->Verify(altered, key->PubKey()));
      EXPECT_FALSE(testref::OpenSslVerify(pub, altered, sig->Serialize()));
    }
  }
}

TEST(Signature, DeterministicAndRoundTrips) {
  Result<PrivateKey> key = ToECDSA(Hex("c9a293c34be6be57c3a75dc1d94913f4a5d50efee38e74ddc832cdeb8799b990"));
  ASSERT_TRUE(key.Ok());
  Buffer hash = Sha("sample");
  Result<Signature> a = key->Sign(hash);
  Result<Signature> b = key->Sign(hash);
  ASSERT_TRUE(a.Ok() && b.Ok());
  EXPECT_EQ(a->Serialize64(), b->Serialize64());
  Result<Signature> back = ParseSignatureByte64(a->Serialize64());
  ASSERT_TRUE(back.Ok());
  EXPECT_TRUE(back->IsEqual(*a));

  // Short R and S are written padded and read back equal.
  Signature small{mpz_class(0x1234), mpz_class(1) << 200};
  // R fills bytes 0 to 31 and S bytes 32 to 63, big-endian. 0x1234 therefore ends at bytes 30 and
  // 31, and the single set bit of S falls in byte 38.
  Buffer bytes = small.Serialize64();
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[30], 0x12);
  EXPECT_EQ(bytes[31], 0x34);
  Result<Signature> smallBack = ParseSignatureByte64(bytes);
  ASSERT_TRUE(smallBack.Ok());
  EXPECT_TRUE(smallBack->IsEqual(small));
}

TEST(Signature, ParseAndVerifyRefusals) {
  for (size_t length : {0u, 63u, 65u}) {
    EXPECT_EQ(ParseSignatureByte64(Buffer(length, 1)).Err().Text(), "Signature format error");
  }
  Result<PrivateKey> key = ToECDSA(Hex("0000000000000000000000000000000000000000000000000000000000000007"));
  Result<PrivateKey> other = ToECDSA(Hex("0000000000000000000000000000000000000000000000000000000000000008"));
  ASSERT_TRUE(key.Ok() && other.Ok());
  Buffer hash = Sha("x");
  // Parsing judges the length, not the values: 64 zero bytes parse, and Verify has to refuse them.
  Result<Signature> zero = ParseSignatureByte64(Buffer(64, 0));
  ASSERT_TRUE(zero.Ok());
  EXPECT_FALSE(zero->Verify(hash, key->PubKey()));
  Result<Signature> sig = key->Sign(hash);
  ASSERT_TRUE(sig.Ok());
  EXPECT_FALSE(sig->Verify(hash, other->PubKey()));
  const mpz_class& n = S256().Params().N;
  // R + n and S + n equal the valid values modulo n, so only a range check before the arithmetic
  // can refuse them.
  EXPECT_FALSE((Signature{sig->R + n, sig->S}).Verify(hash, key->PubKey()));
  EXPECT_FALSE((Signature{sig->R, sig->S + n}).Verify(hash, key->PubKey()));
  EXPECT_FALSE((Signature{sig->R, 0}).Verify(hash, key->PubKey()));
}

TEST(Signature, DerForm) {
  // R with its top bit set gets a 0x00 in front; a high S is written low.
  const mpz_class& n = S256().Params().N;
  Signature sig{mpz_class("80" + std::string(62, '1'), 16), n - 5};
  Buffer der = sig.Serialize();
  // Eight bytes is the smallest form, that of two zero integers, and covers the indexes read
  // below.
  ASSERT_GE(der.size(), 8u);
  EXPECT_EQ(der[0], 0x30);
  // Here 38: 2 + 33 bytes for R and 2 + 1 for S.
  EXPECT_EQ(der[1], der.size() - 2);
  EXPECT_EQ(der[2], 0x02);
  EXPECT_EQ(der[3], 33);
  EXPECT_EQ(der[4], 0x00);
  EXPECT_EQ(der[5], 0x80);
  // S starts at 37, after the 2-byte header and the 35 bytes of R; n - 5 is written as its low
  // twin, 5.
  EXPECT_EQ(ToHex(ByteView(der).subspan(37)), "020105");
  EXPECT_EQ(sig.S, n - 5);  // the signature keeps its own S
  EXPECT_EQ(ToHex((Signature{0, 0}).Serialize()), "3006020100020100");
}

TEST(Signature, NonceIsRfc6979) {
  // The published nonce for key 1 and "Satoshi Nakamoto".
  Result<PrivateKey> key = ToECDSA(Hex("0000000000000000000000000000000000000000000000000000000000000001"));
  ASSERT_TRUE(key.Ok());
  // Tests the nonce apart from the signing arithmetic, which helps tell the two apart when the
  // first vector fails.
  SecretInt k = nonceRFC6979(key->D(), Sha("Satoshi Nakamoto"), S256());
  EXPECT_EQ(k.Get().get_str(16), "8f8a276c19f4149656b280621e358cce24f5f52542772691ee69063b74f15d15");
}

}  // namespace
}  // namespace varkel::qelkor
