/*
 * Writes a bill behind its one-byte type code and reads it back, using that byte to choose the
 * class whose Parse decodes the rest.
 */
#include "channel/bill.hpp"

#include <limits>

#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"

namespace varkel::channel {

Buffer SerializeReconciliationBalanceBillWithPrefixTypeCode(const ReconciliationBalanceBill& bill) {
  auto bytes = bill.SerializeWithTypeCode();
  // The error text is dropped, so an empty buffer is the caller's only sign of failure.
  if (bytes.Failed()) return {};
  return std::move(bytes).Value();
}

Result<ParsedReconciliationBalanceBill> ParseReconciliationBalanceBillByPrefixTypeCode(
    ByteView buf, uint32_t seek) {
  // An empty bill file or an empty bill in a login reply ends up here.
  if (seek >= buf.size()) return Error("No bill data at the read position.");
  // A buffer can be longer than 32 bits can address; without this test seek + 1 would wrap to 0
  // and the body would be read from the start.
  if (seek == std::numeric_limits<uint32_t>::max())
    return Error("Bill data lies beyond the largest read position.");
  const uint8_t type = buf[seek];
  std::shared_ptr<ReconciliationBalanceBill> bill;
  switch (type) {
    case kBillTypeSimplePayment:
      bill = std::make_shared<OffChainCrossNodeSimplePaymentReconciliationBill>();
      break;
    case kBillTypeRealtimeReconciliation:
      bill = std::make_shared<OffChainFormPaymentChannelRealtimeReconciliation>();
      break;
    default:
      return Error::Format("Unsupported bill type <{}>", type);
  }
  auto end = bill->Parse(buf, seek + 1);
  if (end.Failed()) return end.Err();
  return ParsedReconciliationBalanceBill{std::move(bill), *end};
}

}  // namespace varkel::channel
