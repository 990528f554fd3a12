// Runs key derivation and signing with the key bytes marked undefined for
// memcheck: any branch or memory index that depends on them is reported,
// and the run (under valgrind --error-exitcode) fails.
//
// With --reference it runs the byte-window table multiplication instead,
// whose table reads follow the secret bytes, and with --plain-hex the
// ordinary hex decoder on the key text, which branches on each digit: both
// runs must fail, which shows the check sees such leaks.

#include <cctype>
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
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool reference = mode == "--reference";
  const bool plainHex = mode == "--plain-hex";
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

    // The key text as typed, blanks around it trimmed: in lower and upper
    // case, and of the key's length with one character that is not a digit
    // (a password).
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string notHex = hex;
    notHex[37] = 'g';
    std::string texts[] = {" \n" + std::string(hex) + "\n", upper, notHex + " ", password};
    std::string expectedText[4];
    for (int i = 0; i < 4; ++i) {
      expectedText[i] = account::GetAccountByPrivateKeyOrPassword(account::TrimLoginText(texts[i]))->AddressReadable;
    }

    ct::Classify(key.data(), key.size());
    ct::Classify(password.data(), password.size());
    for (std::string& text : texts) ct::Classify(text.data(), text.size());
    if (plainHex) {
      Result<Buffer> decoded = FromHex(texts[1]);
      ct::Declassify(&decoded, sizeof decoded);
      continue;
    }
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
    for (int i = 0; i < 4; ++i) {
      Result<account::Account> typed = account::GetAccountByPrivateKeyOrPassword(account::TrimLoginText(texts[i]));
      Expect(typed.Ok() && typed->AddressReadable == expectedText[i], "account from key text");
    }
  }
  if (failures == 0) std::printf("ctime check: %s\n", mode.empty() ? "all results agree" : "reference ran");
  return failures == 0 ? 0 : 1;
}
