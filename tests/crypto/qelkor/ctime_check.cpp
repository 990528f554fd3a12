// Runs key derivation and signing with the key bytes marked undefined for
// memcheck: any branch or memory index that depends on them is reported,
// and the run (under valgrind --error-exitcode) fails.
//
// With --reference it runs the byte-window table multiplication instead,
// whose table reads follow the secret bytes: that run must fail, which shows
// the check sees such a leak.

#include <cstdio>
#include <cstring>
#include <string>

#include "account/account.hpp"
#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/hash.hpp"
#include "crypto/qelkor/keys.hpp"

using namespace varkel;
using namespace varkel::qelkor;

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ctime check: %s differs\n", what);
    ++failures;
  }
}

std::string Hex64(const Signature& sig) { return ToHex(sig.Serialize64()); }

}  // namespace

int main(int argc, char** argv) {
  bool reference = argc > 1 && std::string(argv[1]) == "--reference";
  const KoblitzCurve& curve = S256();
  auto digest = Sha256(AsBytes(std::string_view("bill to sign")));
  Buffer hash(digest.begin(), digest.end());
  // A few keys, among them one with a zero top limb and one of N - 1.
  const char* keys[] = {
      "7d1a3e4f5b6c798a9bacbdcedff00112233445566778899aabbccddeeff00112",
      "0000000000000000000000000000000000000000000000000000000000000003",
      "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
  };
  for (const char* hex : keys) {
    Buffer key = *FromHex(hex);
    // Expected results from a run on public bytes first.
    Result<PrivateKey> expectedKey = ToECDSA(key);
    Result<Signature> expectedSig = expectedKey->Sign(hash);
    std::string password(hex, 20);
    account::Account expectedAccount = account::CreateAccountByPassword(password);

    ct::Classify(key.data(), key.size());
    ct::Classify(password.data(), password.size());
    if (reference) {
      AffinePoint point = curve.ScalarBaseMultReference(key);
      ct::Declassify(&point, sizeof point);
      continue;
    }
    Result<PrivateKey> parsed = ToECDSA(key);
    Expect(parsed.Ok() && parsed->PubKey().IsEqual(expectedKey->PubKey()), "strict key");
    auto [fromBytes, fromBytesPub] = PrivKeyFromBytes(curve, key);
    Expect(fromBytesPub.IsEqual(expectedKey->PubKey()), "key from bytes");
    PrivateKey copied = fromBytes;
    Result<Signature> sig = parsed->Sign(hash);
    Expect(sig.Ok() && Hex64(*sig) == Hex64(*expectedSig), "signature");
    Result<Signature> sigCopy = copied.Sign(hash);
    Expect(sigCopy.Ok() && Hex64(*sigCopy) == Hex64(*expectedSig), "signature of a copied key");
    account::Account account = account::CreateAccountByPassword(password);
    Expect(account.AddressReadable == expectedAccount.AddressReadable, "account from password");
    Result<Signature> accountSig = account.Private.Sign(hash);
    Expect(accountSig.Ok() && accountSig->Verify(hash, expectedAccount.Private.PubKey()), "account signature");
  }
  if (failures == 0) std::printf("ctime check: %s\n", reference ? "reference ran" : "all results agree");
  return failures == 0 ? 0 : 1;
}
