/*
 * Tests private key import, public key encoding and parsing, and the wiping of secrets. Results
 * are compared with libsecp256k1 through testref::Secp, or with values worked out in GMP. Error
 * cases compare the exact message, which also pins the order of the checks when an input breaks
 * more than one rule. The last tests look for traces of a key in released memory: DeadStackHits
 * scans the stack that finished calls used, and FreedLimbWatch scans blocks as GMP frees them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include <gmp.h>

#include "crypto/qelkor/hash.hpp"
#include "crypto/qelkor/keys.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::qelkor {
namespace {

using testref::Hex;

const char* kNHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char* kPHex = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

// The table holds the limits of the strict check: 32 bytes exactly, and a value from 1 to N - 1.
// An empty text stands for success.
TEST(Keys, StrictPrivateKeyCheck) {
  mpz_class n(kNHex, 16);
  Buffer nMinus1 = IntBytes(n - 1);
  struct Case {
    Buffer bytes;
    const char* error;
  } cases[] = {
      {Buffer(31, 1), "invalid length, need 256 bits"},
      {Buffer(33, 1), "invalid length, need 256 bits"},
      {Buffer{}, "invalid length, need 256 bits"},
      {Hex(kNHex), "invalid private key, >=N"},
      {Buffer(32, 0xFF), "invalid private key, >=N"},
      {Buffer(32, 0), "invalid private key, zero or negative"},
      {nMinus1, ""},
  };
  for (const auto& c : cases) {
    Result<PrivateKey> key = ToECDSA(c.bytes);
    EXPECT_EQ(key.Err().Text(), c.error) << ToHex(c.bytes);
  }
  Result<PrivateKey> last = ToECDSA(nMinus1);
  ASSERT_TRUE(last.Ok());
  // (N - 1) * G is -G, which shares its X with G and has P - Gy as its Y.
  EXPECT_EQ(last->PubKey().X, S256().Params().Gx);
  EXPECT_EQ(last->PubKey().Y, S256().Params().P - S256().Params().Gy);
  // The general form without the length test takes a short key.
  EXPECT_TRUE(toECDSA(Buffer{0x05}, false).Ok());
  EXPECT_FALSE(toECDSA(Buffer{0x05}, true).Ok());
}

TEST(Keys, PrivKeyFromBytesTakesAnyBytes) {
  // This constructor has no range check. Key zero gives the point at infinity, which is held as X
  // = 0, Y = 0.
  auto [zero, zeroPub] = PrivKeyFromBytes(S256(), Buffer(32, 0));
  EXPECT_EQ(zeroPub.X, 0);
  EXPECT_EQ(zeroPub.Y, 0);
  EXPECT_EQ(zero.D(), 0);
  auto [big, bigPub] = PrivKeyFromBytes(S256(), Buffer(32, 0xFF));
  EXPECT_EQ(big.D(), IntFromBytes(Buffer(32, 0xFF)));  // unreduced
  EXPECT_TRUE(bigPub.IsEqual(big.PubKey()));
  // Two calls must return the same object, so a reference taken from PubKey() stays usable while
  // the key lives.
  EXPECT_EQ(&big.PubKey(), &big.PubKey());
  EXPECT_EQ(ToHex(big.Serialize().View()), std::string(64, 'f'));
}

TEST(Keys, SerialisationsMatchLibsecp256k1AndRoundTrip) {
  testref::Secp secp;
  std::mt19937_64 rng(9);
  int even = 0, odd = 0;
  for (int i = 0; i < 300; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    // Zero and values from N up are no keys. They are so rare among random 32-byte strings that
    // the loop still tests practically 300 keys.
    if (!secp.ValidKey(k)) continue;
    Result<PrivateKey> key = ToECDSA(k);
    ASSERT_TRUE(key.Ok());
    const PublicKey& pub = key->PubKey();
    Buffer compressed = pub.SerializeCompressed();
    EXPECT_EQ(compressed, secp.PubKey(k, true));
    EXPECT_EQ(pub.SerializeUncompressed(), secp.PubKey(k, false));
    EXPECT_EQ(compressed[0] == 0x02, mpz_even_p(pub.Y.get_mpz_t()) != 0);
    (compressed[0] == 0x02 ? even : odd)++;
    for (const Buffer& form : {compressed, pub.SerializeUncompressed(), pub.SerializeHybrid()}) {
      Result<PublicKey> back = ParsePubKey(form, S256());
      ASSERT_TRUE(back.Ok()) << back.Err().Text();
      EXPECT_TRUE(back->IsEqual(pub));
    }
    Buffer five = pub.SerializeUncompressed();
    five[0] = 0x05;  // the low bit of an uncompressed magic is ignored
    EXPECT_TRUE(ParsePubKey(five, S256()).Ok());
    EXPECT_EQ(ToHex(key->Serialize().View()), ToHex(k));
  }
  // Makes sure the loop met both prefixes, 0x02 for an even Y and 0x03 for an odd one.
  EXPECT_GT(even, 0);
  EXPECT_GT(odd, 0);
}

TEST(Keys, ParsePubKeyErrors) {
  // Key 1 has the generator G as its public key, so the cases below are G's encodings with one
  // thing changed.
  Result<PrivateKey> key = ToECDSA(Hex("0000000000000000000000000000000000000000000000000000000000000001"));
  ASSERT_TRUE(key.Ok());
  Buffer g = key->PubKey().SerializeCompressed();
  Buffer gWrongParity = g;
  gWrongParity[0] ^= 1;
  Buffer hybridWrong = key->PubKey().SerializeHybrid();
  hybridWrong[0] ^= 1;
  Buffer compressed04 = g;
  compressed04[0] = 0x04;
  Buffer xAboveP{0x02};
  // P + 1 is 1 mod P, and 1 + 7 = 8 has a square root, so this X gets past the root test and
  // reaches the range error. X = 0 in the table stops earlier, as 7 has no root.
  Buffer pPlus1 = IntBytes(mpz_class(kPHex, 16) + 1);
  xAboveP.insert(xAboveP.end(), pPlus1.begin(), pPlus1.end());
  Buffer uncompressedZero(65, 0);
  uncompressedZero[0] = 0x04;
  Buffer yAboveP = key->PubKey().SerializeUncompressed();
  // A Y of 32 bytes 0xFF is above P and also off the curve. The expected text therefore fixes that
  // the range is checked before the curve equation.
  std::fill(yAboveP.begin() + 33, yAboveP.end(), 0xFF);
  Buffer xAbovePLong = key->PubKey().SerializeUncompressed();
  std::fill(xAbovePLong.begin() + 1, xAbovePLong.begin() + 33, 0xFF);
  Buffer offCurve = key->PubKey().SerializeUncompressed();
  offCurve[64] ^= 1;
  Buffer magic65 = key->PubKey().SerializeUncompressed();
  magic65[0] = 0x08;
  struct Case {
    Buffer bytes;
    std::string error;
  } cases[] = {
      {Buffer{}, "pubkey string is empty"},
      {Buffer(33, 0), "invalid magic in compressed pubkey string: 0"},
      {compressed04, "invalid magic in compressed pubkey string: 4"},
      {Hex("020000000000000000000000000000000000000000000000000000000000000000"), "invalid square root"},
      {xAboveP, "pubkey X parameter is >= to P"},
      {Buffer(34, 2), "invalid pub key length 34"},
      {Buffer{0x02}, "invalid pub key length 1"},
      {uncompressedZero, "pubkey isn't on secp256k1 curve"},
      {offCurve, "pubkey isn't on secp256k1 curve"},
      {yAboveP, "pubkey Y parameter is >= to P"},
      {xAbovePLong, "pubkey X parameter is >= to P"},
      {hybridWrong, "ybit doesn't match oddness"},
      {magic65, "invalid magic in pubkey str: 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePubKey(c.bytes, S256()).Err().Text(), c.error) << ToHex(c.bytes);
  }
  // The other parity of a valid x is the negated point, not an error.
  Result<PublicKey> negated = ParsePubKey(gWrongParity, S256());
  ASSERT_TRUE(negated.Ok());
  EXPECT_EQ(negated->Y, S256().Params().P - S256().Params().Gy);
}

TEST(Keys, DecompressionMatchesTheSpelledOutRootAndLibsecp256k1) {
  // Random x below and above P, each with both parities: the key, or the
  // error, is what c^q mod P with c = x^3 + 7 gives, and libsecp256k1 takes
  // exactly the keys whose x is below P.
  testref::Secp secp;
  std::mt19937_64 rng(21);
  const mpz_class& p = S256().Params().P;
  std::vector<mpz_class> xs = {0, 1, 7, p - 1, p, p + 1, p + 2, p + 3, p + 4, p + 5, p + 6,
                               (mpz_class(1) << 256) - 1, S256().Params().Gx};
  for (int i = 0; i < 300; ++i) {
    Buffer b = testref::RandomBytes(rng, 32);
    // With 28 leading bytes 0xFF the value is at least 2^256 - 2^32, which is P + 977, so these
    // values lie above P whatever the last four bytes are.
    if (i % 10 == 0) std::fill(b.begin(), b.begin() + 28, 0xFF);  // at or above P
    xs.push_back(IntFromBytes(b));
  }
  int roots = 0;
  for (const mpz_class& x : xs) {
    for (uint8_t magic : {0x02, 0x03}) {
      Buffer key{magic};
      Buffer xb = IntBytes(x);
      // Pads on the left, so the key is 33 bytes long however few bytes IntBytes gives for a small
      // x.
      key.insert(key.end(), 32 - xb.size(), 0);
      key.insert(key.end(), xb.begin(), xb.end());
      mpz_class c = (x * x * x + 7) % p;
      mpz_class y;
      // As P is 3 mod 4, c^((P + 1) / 4) is a square root of c if c has one. Otherwise its square
      // is -c, so the result must be squared and compared before it is used.
      mpz_powm(y.get_mpz_t(), c.get_mpz_t(), S256().QPlus1Div4().get_mpz_t(), p.get_mpz_t());
      bool odd = magic == 0x03;
      // P is odd, so P - y has the other parity. The square stays the same, which is why the root
      // test can follow this step.
      if ((mpz_odd_p(y.get_mpz_t()) != 0) != odd) y = p - y;
      Result<PublicKey> parsed = ParsePubKey(key, S256());
      // The order of these branches is part of the contract: an x that is above P and also has no
      // root reports the missing root.
      if (y * y % p != c) {
        EXPECT_EQ(parsed.Err().Text(), "invalid square root") << ToHex(key);
      } else if (x >= p) {
        EXPECT_EQ(parsed.Err().Text(), "pubkey X parameter is >= to P") << ToHex(key);
      } else {
        ++roots;
        ASSERT_TRUE(parsed.Ok()) << ToHex(key) << " " << parsed.Err().Text();
        EXPECT_EQ(parsed->Y, y);
        Buffer one(32, 0);
        one[31] = 1;
        // Multiplying by one makes libsecp256k1 decompress the key itself and return both
        // coordinates.
        EXPECT_EQ(parsed->SerializeUncompressed(), secp.Mul(key, one));
      }
      secp256k1_pubkey pub;
      EXPECT_EQ(secp256k1_ec_pubkey_parse(secp.Context(), &pub, key.data(), key.size()) == 1, parsed.Ok())
          << ToHex(key);
    }
  }
  // Guards against a run that hardly reaches the success branch. About half of the roughly 270
  // random x below P have a root, and each of those counts once per magic, so some 270 are
  // expected.
  EXPECT_GT(roots, 200);
}

// Watches every block GMP frees (a reallocation frees the old block too) for
// limbs of a secret integer.
class FreedLimbWatch {
 public:
  FreedLimbWatch() {
    mp_get_memory_functions(&alloc_, &realloc_, &free_);
    mp_set_memory_functions(&Alloc, &Realloc, &Free);
  }
  ~FreedLimbWatch() { mp_set_memory_functions(alloc_, realloc_, free_); }
  FreedLimbWatch(const FreedLimbWatch&) = delete;
  FreedLimbWatch& operator=(const FreedLimbWatch&) = delete;

  // Counts freed blocks holding any limb of value from now on.
  void Watch(const mpz_class& value) {
    watched_.clear();
    // The limbs go into a std::vector, whose memory does not come from GMP, so the watch's own
    // copy is never counted.
    for (size_t i = 0; i < mpz_size(value.get_mpz_t()); ++i) watched_.push_back(mpz_getlimbn(value.get_mpz_t(), i));
    hits_ = 0;
  }
  int Hits() const { return hits_; }

 private:
  static void* Alloc(size_t size) { return std::malloc(size); }
  static void Free(void* block, size_t size) {
    // The scan has to come before std::free, while the block may still be read. One matching limb
    // is enough for a hit, so a partly overwritten secret shows up as well.
    const auto* limbs = static_cast<const mp_limb_t*>(block);
    for (size_t i = 0; i < size / sizeof(mp_limb_t); ++i) {
      for (mp_limb_t w : watched_) hits_ += limbs[i] == w ? 1 : 0;
    }
    std::free(block);
  }
  static void* Realloc(void* block, size_t oldSize, size_t newSize) {
    // Moves the block even where it could have grown in place, so that the old one passes through
    // Free and is scanned.
    void* moved = std::malloc(newSize);
    std::memcpy(moved, block, std::min(oldSize, newSize));
    Free(block, oldSize);
    return moved;
  }
  static inline std::vector<mp_limb_t> watched_;
  static inline int hits_ = 0;
  void* (*alloc_)(size_t) = nullptr;
  void* (*realloc_)(void*, size_t, size_t) = nullptr;
  void (*free_)(void*, size_t) = nullptr;
};

// Counts the 64-bit words equal to one of words in the stack below the
// caller's frame, where the calls it made just before left their frames.
[[gnu::noinline]] int DeadStackHits(const uint64_t* words, size_t count) {
  uint64_t area[2048];
  // Read what is there: the barrier hides that nothing was written.
  const volatile uint64_t* view = area;
  __asm__("" : "+r"(view));
  int hits = 0;
  for (size_t i = 0; i < 2048; ++i) {
    uint64_t v = view[i];
    for (size_t j = 0; j < count; ++j) hits += v == words[j] ? 1 : 0;
  }
  return hits;
}

TEST(Keys, NoStackFrameKeepsTheKey) {
  // The key in the two forms the arithmetic holds it in: four 64-bit
  // limbs mod N and five 52-bit field limbs, worked out here without calls.
  const uint8_t key[32] = {0x7d, 0x1a, 0x3e, 0x4f, 0x5b, 0x6c, 0x79, 0x8a, 0x9b, 0xac, 0xbd,
                           0xce, 0xdf, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78,
                           0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0, 0x01, 0x12};
  // Words 0 to 3 are the 64-bit limbs and words 4 to 8 the 52-bit ones, least significant first.
  uint64_t words[9] = {};
  for (int i = 0; i < 32; ++i) {
    int bit = 8 * (31 - i);
    words[bit / 64] |= uint64_t{key[i]} << (bit % 64);
    words[4 + bit / 52] |= (uint64_t{key[i]} << (bit % 52)) & 0xFFFFFFFFFFFFFULL;
    // A byte starting above bit 44 of a 52-bit limb crosses into the next. Byte 25 starts at bit
    // 48: its low four bits fill bits 48 to 51 of word 4, and its high four go to the bottom of
    // word 5.
    if (bit % 52 > 44 && bit / 52 < 4) words[4 + bit / 52 + 1] |= uint64_t{key[i]} >> (52 - bit % 52);
  }
  Buffer keyBytes(key, key + 32);
  Buffer hash(32, 0x5A);
  { Result<PrivateKey> parsed = ToECDSA(keyBytes); }
  // The braces ended the key object's life, so a hit is a copy left in a finished frame. The probe
  // has to follow at once, as any call in between could overwrite that stack.
  EXPECT_EQ(DeadStackHits(words, 9), 0) << "strict key check";
  { auto pair = PrivKeyFromBytes(S256(), keyBytes); }
  EXPECT_EQ(DeadStackHits(words, 9), 0) << "key from bytes";
  // This key stays alive during the probe. It belongs to the test's own frame, which lies above
  // the scanned area.
  Result<PrivateKey> parsed = ToECDSA(keyBytes);
  ASSERT_TRUE(parsed.Ok());
  { Result<Signature> sig = parsed->Sign(hash); }
  EXPECT_EQ(DeadStackHits(words, 9), 0) << "signing";
}

TEST(Keys, NoFreedIntegerHoldsTheKeyOrTheNonce) {
  Buffer keyBytes = Hex("7d1a3e4f5b6c798a9bacbdcedff00112233445566778899aabbccddeeff00112");
  mpz_class d = IntFromBytes(keyBytes);
  auto digest = Sha256(AsBytes(std::string_view("bill")));
  ByteView hash(digest.data(), digest.size());
  const mpz_class& n = S256().Params().N;
  Result<PrivateKey> key = ToECDSA(keyBytes);
  ASSERT_TRUE(key.Ok());
  Result<Signature> sig = key->Sign(hash);
  ASSERT_TRUE(sig.Ok());
  // The nonce is deterministic. The test relies on Sign deriving this same k from d and the hash.
  mpz_class k = nonceRFC6979(d, hash, S256()).Get();
  mpz_class e = hashToInt(hash, S256());
  mpz_class kInv;
  mpz_invert(kInv.get_mpz_t(), k.get_mpz_t(), n.get_mpz_t());
  // The sum inside s = k^-1 * (e + d * R), before reduction mod N. With the signature known it
  // would give away d, so it counts as a secret.
  mpz_class partial = d * sig->R + e;

  // Declared after the secrets, so it is destroyed before them and their own release at the end of
  // the test is not counted.
  FreedLimbWatch watch;
  watch.Watch(d);
  { Result<PrivateKey> again = ToECDSA(keyBytes); }
  EXPECT_EQ(watch.Hits(), 0) << "strict key check";
  { auto pair = PrivKeyFromBytes(S256(), keyBytes); }
  EXPECT_EQ(watch.Hits(), 0) << "key from bytes";
  for (const mpz_class* secret : {&d, &k, &kInv, &partial}) {
    // Watch also resets the count, so signing once per secret lets a failure name the value that
    // leaked.
    watch.Watch(*secret);
    { Result<Signature> again = key->Sign(hash); }
    EXPECT_EQ(watch.Hits(), 0) << "signing, secret " << secret->get_str(16);
  }
}

}  // namespace
}  // namespace varkel::qelkor
