// Our secp256k1 code next to libsecp256k1 and OpenSSL, in one run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include <openssl/evp.h>
#include <secp256k1.h>

#include "account/account.hpp"
#include "crypto/qelkor/curve.hpp"
#include "crypto/qelkor/fe.hpp"
#include "crypto/qelkor/field.hpp"
#include "crypto/qelkor/keys.hpp"

namespace {

using namespace varkel;

// Times signing, verifying, point multiplication and field arithmetic, with libsecp256k1 runs
// beside the curve operations and OpenSSL runs beside signing and verifying. Inputs draws 64 key
// and hash pairs from a fixed seed, so runs work on the same numbers; Signed derives public keys
// and signatures from them, and OpenSslKeys signs the first 16 hashes with keys of its own. These
// sets and the libsecp256k1 context are function-local statics, built on first use and shared by
// the benchmarks, whose loops pick entries by a counter modulo the set size.
struct Inputs {
  std::vector<Buffer> keys;
  std::vector<Buffer> hashes;
  Inputs() {
    std::mt19937_64 rng(1);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    while (keys.size() < 64) {
      Buffer k(32), h(32);
      for (auto& b : k) b = static_cast<uint8_t>(rng());
      for (auto& b : h) b = static_cast<uint8_t>(rng());
      // A key is valid from 1 to the group order minus 1. A rejected draw drops its hash too, so
      // keys[i] and hashes[i] stay a pair.
      if (secp256k1_ec_seckey_verify(ctx, k.data()) != 1) continue;
      keys.push_back(k);
      hashes.push_back(h);
    }
    secp256k1_context_destroy(ctx);
  }
};

const Inputs& In() {
  static const Inputs inputs;
  return inputs;
}

secp256k1_context* Secp() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32] = {7};
    // Blinds the context's secret-key arithmetic, which libsecp256k1 advises before signing; the
    // fixed seed keeps the set-up the same from run to run.
    if (secp256k1_context_randomize(c, seed) != 1) std::abort();
    return c;
  }();
  return ctx;
}

// Registered first, so it times the one real set-up of the process.
void CurveSetUp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&qelkor::S256());
}
// Held to one iteration, because a further call would just time handing back the finished curve.
BENCHMARK(CurveSetUp)->Iterations(1)->Unit(benchmark::kMillisecond);

void Ours_Sign(benchmark::State& state) {
  std::vector<qelkor::PrivateKey> keys;
  // Keys are converted ahead of the loop, so the timing covers signing and the 64-byte encoding,
  // as in Secp_Sign.
  for (const auto& k : In().keys) keys.push_back(*qelkor::ToECDSA(k));
  size_t i = 0;
  for (auto _ : state) {
    auto sig = keys[i % keys.size()].Sign(In().hashes[i % keys.size()]);
    benchmark::DoNotOptimize(sig->Serialize64());
    ++i;
  }
}
BENCHMARK(Ours_Sign)->Unit(benchmark::kMicrosecond);

void Secp_Sign(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    secp256k1_ecdsa_signature sig;
    unsigned char out[64];
    // The two null arguments select the library's default nonce function, the deterministic one of
    // RFC 6979, so no random source is timed.
    secp256k1_ecdsa_sign(Secp(), &sig, In().hashes[i % 64].data(), In().keys[i % 64].data(), nullptr, nullptr);
    secp256k1_ecdsa_signature_serialize_compact(Secp(), out, &sig);
    benchmark::DoNotOptimize(out);
    ++i;
  }
}
BENCHMARK(Secp_Sign)->Unit(benchmark::kMicrosecond);

// Entry i of each vector comes from key i and hash i of In(), so the verify loops use one index
// for hash, public key and signature. Our own code signs here, which makes Secp_Verify a
// cross-check of the two implementations as well.
struct Signed {
  std::vector<Buffer> pubs;   // compressed
  std::vector<Buffer> sigs;   // 64-byte
  std::vector<Buffer> ders;
  Signed() {
    for (size_t i = 0; i < In().keys.size(); ++i) {
      auto key = *qelkor::ToECDSA(In().keys[i]);
      auto sig = *key.Sign(In().hashes[i]);
      pubs.push_back(key.PubKey().SerializeCompressed());
      sigs.push_back(sig.Serialize64());
      ders.push_back(sig.Serialize());
    }
  }
};
const Signed& Sigs() {
  static const Signed s;
  return s;
}

void Ours_Verify(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i % 64;
    auto ok = account::CheckSignByHash32(In().hashes[j], Sigs().pubs[j], Sigs().sigs[j]);
    if (!ok.Ok()) state.SkipWithError("verify failed");
    ++i;
  }
}
BENCHMARK(Ours_Verify)->Unit(benchmark::kMicrosecond);

// Parsing the compressed key and the signature included, as ours does.
void Secp_Verify(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i % 64;
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    // Parsing needs the 33-byte compressed form. secp256k1_ecdsa_verify accepts just signatures
    // with a low S, so this benchmark relies on our Sign producing them.
    if (secp256k1_ec_pubkey_parse(Secp(), &pub, Sigs().pubs[j].data(), 33) != 1 ||
        secp256k1_ecdsa_signature_parse_compact(Secp(), &sig, Sigs().sigs[j].data()) != 1 ||
        secp256k1_ecdsa_verify(Secp(), &sig, In().hashes[j].data(), &pub) != 1) {
      state.SkipWithError("verify failed");
    }
    ++i;
  }
}
BENCHMARK(Secp_Verify)->Unit(benchmark::kMicrosecond);

// The key pairs are freshly generated in each process, unlike those of In(), and ders[i] is the
// signature of hash i under keys[i]. The key handles stay alive until the process ends, as the
// benchmarks borrow them.
struct OpenSslKeys {
  std::vector<EVP_PKEY*> keys;
  std::vector<Buffer> ders;
  OpenSslKeys() {
    for (int i = 0; i < 16; ++i) keys.push_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"));
    for (int i = 0; i < 16; ++i) {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, keys[static_cast<size_t>(i)], nullptr);
      EVP_PKEY_sign_init(ctx);
      // A DER signature on a 256-bit curve takes at most 72 bytes: 2 for the sequence header, plus
      // twice 2 of header and 33 of integer. The sign call replaces length with the size used, and
      // the resize trims to it.
      Buffer der(80);
      size_t length = der.size();
      EVP_PKEY_sign(ctx, der.data(), &length, In().hashes[static_cast<size_t>(i)].data(), 32);
      der.resize(length);
      ders.push_back(der);
      EVP_PKEY_CTX_free(ctx);
    }
  }
};
const OpenSslKeys& Ossl() {
  static const OpenSslKeys k;
  return k;
}

void OpenSsl_Sign(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i % 16;
    // Creating and freeing the context is part of the measured time, here and in OpenSsl_Verify.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, Ossl().keys[j], nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char der[80];
    // Reset on each pass, since the sign call reads it as the capacity and overwrites it with the
    // actual length.
    size_t length = sizeof der;
    EVP_PKEY_sign(ctx, der, &length, In().hashes[j].data(), 32);
    benchmark::DoNotOptimize(der);
    EVP_PKEY_CTX_free(ctx);
    ++i;
  }
}
BENCHMARK(OpenSsl_Sign)->Unit(benchmark::kMicrosecond);

void OpenSsl_Verify(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i % 16;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, Ossl().keys[j], nullptr);
    EVP_PKEY_verify_init(ctx);
    const Buffer& der = Ossl().ders[j];
    // The result is 1 for a valid signature, 0 for a wrong one and negative for an error, so a
    // plain truth test would take errors for success.
    if (EVP_PKEY_verify(ctx, der.data(), der.size(), In().hashes[j].data(), 32) != 1) {
      state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
    ++i;
  }
}
BENCHMARK(OpenSsl_Verify)->Unit(benchmark::kMicrosecond);

void Ours_ScalarBaseMult(benchmark::State& state) {
  const auto& curve = qelkor::S256();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(curve.ScalarBaseMult(In().keys[i++ % 64]));
}
BENCHMARK(Ours_ScalarBaseMult)->Unit(benchmark::kMicrosecond);

void Secp_PubkeyCreate(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(Secp(), &pub, In().keys[i++ % 64].data()) != 1) state.SkipWithError("failed");
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(Secp_PubkeyCreate)->Unit(benchmark::kMicrosecond);

void Ours_ScalarMult(benchmark::State& state) {
  const auto& curve = qelkor::S256();
  // A point other than the generator, so that the general multiplication is timed; Secp_TweakMul
  // starts from the same point.
  auto point = curve.ScalarBaseMult(In().keys[0]);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(curve.ScalarMult(point.X, point.Y, In().keys[i++ % 64]));
}
BENCHMARK(Ours_ScalarMult)->Unit(benchmark::kMicrosecond);

void Secp_TweakMul(benchmark::State& state) {
  secp256k1_pubkey base;
  if (secp256k1_ec_pubkey_create(Secp(), &base, In().keys[0].data()) != 1) state.SkipWithError("failed");
  size_t i = 0;
  for (auto _ : state) {
    // The multiplication overwrites its point, so each pass starts from a fresh copy of base.
    secp256k1_pubkey pub = base;
    if (secp256k1_ec_pubkey_tweak_mul(Secp(), &pub, In().keys[i++ % 64].data()) != 1) state.SkipWithError("failed");
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(Secp_TweakMul)->Unit(benchmark::kMicrosecond);

qelkor::fieldVal FieldOf(size_t i) {
  qelkor::fieldVal f;
  // Keys are below the group order, which is smaller than the field prime, so the 32 bytes are
  // already a reduced field element.
  f.SetByteSlice(In().keys[i % 64]);
  return f;
}

void Ours_FieldMul(benchmark::State& state) {
  qelkor::fieldVal a = FieldOf(1), b = FieldOf(2);
  for (auto _ : state) {
    // The product becomes the next operand, so the multiplications form a chain and cannot
    // overlap; this measures latency.
    a.Mul(b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(Ours_FieldMul);

void Ours_FieldSquare(benchmark::State& state) {
  qelkor::fieldVal a = FieldOf(3);
  for (auto _ : state) {
    a.Square();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(Ours_FieldSquare);

void Ours_FieldInverse(benchmark::State& state) {
  qelkor::fieldVal a = FieldOf(4);
  for (auto _ : state) {
    // Inverting twice gives the first value back, so the loop alternates between two field
    // elements, neither of them zero.
    a.Inverse();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(Ours_FieldInverse);

qelkor::fast::fe FastOf(size_t i) {
  qelkor::fast::fe f;
  f.SetBytes(In().keys[i % 64].data());
  return f;
}

void Ours_FastFieldMul(benchmark::State& state) {
  // Same operands as in Ours_FieldMul, so the two field implementations can be compared directly.
  qelkor::fast::fe a = FastOf(1), b = FastOf(2);
  for (auto _ : state) {
    a.Mul(b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(Ours_FastFieldMul);

void Ours_FastFieldSquare(benchmark::State& state) {
  qelkor::fast::fe a = FastOf(3);
  for (auto _ : state) {
    a.Sqr();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(Ours_FastFieldSquare);

void Ours_AccountFromPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(account::CreateAccountByPassword("correct horse battery staple"));
}
BENCHMARK(Ours_AccountFromPassword)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
