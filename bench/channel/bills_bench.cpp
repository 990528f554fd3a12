// Verifying a payment's multi-signature (up to 200 signers per payment) and
// reading and writing a simple-payment bill of 200 signers, as the client
// does for each bill it receives and stores.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/simple_payment_bill.hpp"

namespace {

using namespace varkel;
using namespace varkel::channel;

// Builds transfers signed by a run of fixed keys, then times a check of their signatures at 2, 20
// and 200 signers, and a parse plus serialize of a bill that carries 200. SignedTransfer does the
// set-up for both benchmarks ahead of the timed loops, taking its keys from KeyFor, and a step
// that fails aborts the process, so no figure comes from a half-built input.
account::Account KeyFor(int i) {
  Buffer scalar(32, 0);
  scalar[0] = 0x11;
  scalar[30] = static_cast<uint8_t>(i >> 8);
  scalar[31] = static_cast<uint8_t>(i);
  auto acc = account::GetAccountByPriviteKey(scalar);
  if (acc.Failed()) std::abort();
  return std::move(acc).Value();
}

OffChainFormPaymentChannelTransfer SignedTransfer(int signers) {
  std::vector<account::Account> keys;
  for (int i = 0; i < signers; ++i) keys.push_back(KeyFor(i + 1));
  OffChainFormPaymentChannelTransfer t;
  t.Timestamp = 1767225600;
  t.OrderNoteHashHalfChecker = Buffer(16, 0x0d);
  // Holds at most 255: 200 signers fit, while 256 would wrap to 0.
  t.MustSignCount = static_cast<uint8_t>(signers);
  for (const auto& k : keys) {
    t.MustSignAddresses.emplace_back(k.Address);
    // Adds one blank slot per address, so signatures and addresses line up by index before the
    // signing loop fills them.
    t.MustSigns.push_back(fields::CreateEmptySign());
  }
  // One channel fewer than signers, so 200 give 199; signers has to be at least 1, or the count
  // turns negative.
  const int channels = signers - 1;
  t.ChannelCount = static_cast<uint8_t>(channels);
  for (int i = 0; i < channels; ++i)
    t.ChannelTransferProveHashHalfCheckers.emplace_back(Buffer(16, static_cast<uint8_t>(i)));
  for (const auto& k : keys)
    if (t.DoSignFillPosition(k).Failed()) std::abort();
  if (t.CheckMustAddressAndSigns().Failed()) std::abort();
  return t;
}

void BM_CheckMustAddressAndSigns(benchmark::State& state) {
  const auto t = SignedTransfer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Error err = t.CheckMustAddressAndSigns();
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("signatures");
}
BENCHMARK(BM_CheckMustAddressAndSigns)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ParseSerializeSimpleBill200(benchmark::State& state) {
  OffChainCrossNodeSimplePaymentReconciliationBill bill;
  bill.ChannelChainTransferTargetProveBody = CreateEmptyProveBody(Buffer(16, 3));
  bill.ChannelChainTransferData = SignedTransfer(200);
  const Buffer bytes = SerializeReconciliationBalanceBillWithPrefixTypeCode(bill);
  if (bytes.empty()) std::abort();
  for (auto _ : state) {
    auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(bytes, 0);
    if (parsed.Failed()) std::abort();
    Buffer again = SerializeReconciliationBalanceBillWithPrefixTypeCode(*parsed->Bill);
    benchmark::DoNotOptimize(again.data());
  }
  // Counts the bill twice per iteration, once for the parse and once for the serialize.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()) * 2);
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_ParseSerializeSimpleBill200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
