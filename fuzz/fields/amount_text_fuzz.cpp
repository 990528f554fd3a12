// Amount texts: whatever reads as an amount prints and reads back to the same
// stored form, and the printers accept every wire form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fields/amount.hpp"

using namespace varkel;
using namespace varkel::fields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Amount> a = NewAmountFromString(text);
  if (a.Ok()) {
    Result<Amount> back = NewAmountFromFinString(a->ToFinString());
    if (!back.Ok() || !back->Equal(*a)) std::abort();
    (void)a->ToQuvoString();
    (void)a->ToQuvo();
  }
  // The same bytes as a wire amount through every printer and shortener.
  Amount wire;
  if (wire.Parse(ByteView(data, size), 0).Ok()) {
    (void)wire.ToFinString();
    (void)wire.ToQuvoString();
    (void)wire.ToFinStringWithMarkBySegmentSplit("VKQ");
    (void)wire.ToQuvoBigFloat();
    (void)wire.CompressForMainNumLen(4, (size & 1) != 0);
    (void)wire.EllipsisDecimalFor11SizeStore();
    Result<Amount> sum = wire.Add(wire);
    if (sum.Ok() && sum->GetValue() != 2 * wire.GetValue()) std::abort();
  }
  return 0;
}
