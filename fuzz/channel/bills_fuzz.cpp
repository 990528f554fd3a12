// Bills arrive from the servicer, from the bill file and from pasted hex;
// payment documents from peers. Every decoder must fail cleanly on any bytes,
// and whatever decodes must encode back to exactly the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"

namespace {

using varkel::Buffer;
using varkel::ByteView;

void Require(bool ok) {
  if (!ok) std::abort();
}

template <typename T>
void RoundTrip(ByteView input) {
  T record;
  auto end = record.Parse(input, 0);
  if (end.Failed()) return;
  Require(*end <= input.size());
  Require(record.Size() == *end);
  auto bytes = record.Serialize();
  Require(bytes.Ok());
  Require(bytes->size() == *end && std::memcmp(bytes->data(), input.data(), *end) == 0);
}

void Factory(ByteView input) {
  auto parsed = varkel::channel::ParseReconciliationBalanceBillByPrefixTypeCode(input, 0);
  if (parsed.Failed()) return;
  const auto& bill = *parsed->Bill;
  Require(parsed->Seek <= input.size());
  Require(bill.Size() + 1 == parsed->Seek);
  const Buffer bytes = varkel::channel::SerializeReconciliationBalanceBillWithPrefixTypeCode(bill);
  Require(bytes.size() == parsed->Seek && std::memcmp(bytes.data(), input.data(), bytes.size()) == 0);
  // The checks read every field of a decoded bill; they must only ever answer.
  (void)bill.CheckValidity();
  (void)bill.VerifySignature();
  if (bill.TypeCode() == varkel::channel::kBillTypeSimplePayment) {
    const auto& simple =
        static_cast<const varkel::channel::OffChainCrossNodeSimplePaymentReconciliationBill&>(bill);
    auto converted = simple.ConvertToRealtimeReconciliation();
    Require(converted.Serialize().Ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  using namespace varkel::channel;
  switch (data[0] % 7) {
    case 0:
      Factory(input);
      break;
    case 1:
      RoundTrip<DurnquistCompleteDocuments>(input);
      break;
    case 2:
      RoundTrip<ChannelChainTransferProveBodyInfo>(input);
      break;
    case 3:
      RoundTrip<OffChainFormPaymentChannelTransfer>(input);
      break;
    case 4:
      RoundTrip<DurnquistProveBodyList>(input);
      break;
    case 5:
      RoundTrip<OnChainArbitrationBasisReconciliation>(input);
      break;
    case 6:
      RoundTrip<OffChainFormPaymentChannelRealtimeReconciliation>(input);
      break;
  }
  return 0;
}
