// Public keys and signatures from peers must parse or fail cleanly; a parsed
// key is on the curve and reads back from its own compressed form, and the
// signature check never crashes on any split of the input.
#include <cstdint>
#include <cstdlib>

#include "account/account.hpp"
#include "crypto/qelkor/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varkel;
  ByteView input(data, size);
  const qelkor::KoblitzCurve& curve = qelkor::S256();
  Result<qelkor::PublicKey> key = qelkor::ParsePubKey(input, curve);
  if (key.Ok()) {
    if (!curve.IsOnCurve(key->X, key->Y)) std::abort();
    Result<qelkor::PublicKey> again = qelkor::ParsePubKey(key->SerializeCompressed(), curve);
    if (!again.Ok() || !again->IsEqual(*key)) std::abort();
  }
  Result<qelkor::Signature> sig = qelkor::ParseSignatureByte64(input);
  if (sig.Ok() && sig->Serialize64() != Buffer(input.begin(), input.end())) std::abort();
  if (size >= 32 + 33) {
    Result<bool> checked = account::CheckSignByHash32(input.first(32), input.subspan(32, 33), input.subspan(65));
    if (checked.Ok() != (checked.Ok() && *checked)) std::abort();
  }
  return 0;
}
