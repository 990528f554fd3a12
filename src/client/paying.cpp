#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "account/account.hpp"
#include "client/bill_store.hpp"
#include "client/client.hpp"
#include "client/signature_machine.hpp"
#include "platform/tasks/tasks.hpp"
#include "protocol/resolution.hpp"
#include "protocol/transport.hpp"

namespace varkel::client {

namespace {

std::string_view TrimSpacesAndLineFeeds(std::string_view text) {
  auto drop = [](char c) { return c == ' ' || c == '\n'; };
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

// Transaction ids and order checkers only need to be unpredictable and
// distinct; the system's generator gives both.
Buffer RandomBytes(size_t n) {
  Buffer out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    // Practically unreachable; fall back on the clock so ids still differ.
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(t >> ((i % 8) * 8));
  }
  return out;
}

uint64_t RandomU64() {
  Buffer b = RandomBytes(8);
  uint64_t v = 0;
  std::memcpy(&v, b.data(), 8);
  return v;
}

std::string NowText() { return LogTimeText(std::chrono::system_clock::now()); }

// Answers to older reconciliations are only recognised and passed over;
// a few are enough to cover payments that complete faster than answers.
constexpr size_t kMaxWaitingReconciliations = 8;

}  // namespace

skolvid::ActionInstanceOptions DurnquistClient::instanceOptions() const {
  skolvid::ActionInstanceOptions options;
  options.Timeout = user->Settings()->payment_timeout;
  options.Clock = user->Settings()->clock;
  return options;
}

std::shared_ptr<skolvid::PayActionLogQueue> DurnquistClient::startLogPump() {
  auto queue = std::make_shared<skolvid::PayActionLogQueue>(2);
  // The engine publishes under its own lock and waits for this pump, so it
  // drains until the end record (or the queue is closed).
  platform::Go([self = shared_from_this(), queue] {
    for (;;) {
      std::optional<skolvid::PayActionLogPtr> rec = queue->Recv();
      if (!rec || !*rec || (*rec)->IsEnd) break;
      self->ShowLogString((*rec)->Content, (*rec)->IsSuccess, (*rec)->IsError);
    }
  });
  return queue;
}

// ---- paying ----

std::string DurnquistClient::BindFuncPrequeryPayment(std::string_view address_in, std::string_view amount_in) {
  std::string address(TrimSpacesAndLineFeeds(address_in));
  std::string amount_text(TrimSpacesAndLineFeeds(amount_in));
  if (address.empty()) return "Please enter the address.";
  if (amount_text.empty()) return "Please enter the amount.";

  auto [diamond, is_diamond] = protocol::IsQDNSaddress(address);
  if (is_diamond) {
    const ClientSettings& settings = *user->Settings();
    auto resolved = protocol::RequestRpcReqDiamondNameServiceFromLoginResolutionApi(
        settings.login_resolution_base_url, diamond, settings.ResolutionHttp());
    if (resolved.Failed()) return "Address Diamond Name Service error: " + resolved.Err().Text();
    size_t cut = address.find('_');
    address = *resolved + (cut == std::string::npos ? std::string() : address.substr(cut));
    ShowStatusLog(fmt::format("QDNS analyze: diamond({}) => {}", diamond, *resolved));
  }

  auto payee = protocol::ParseChannelAccountAddress(address);
  if (payee.Failed()) return "Address format error: " + payee.Err().Text();
  auto amount = fields::NewAmountFromString(amount_text);
  if (amount.Failed()) return "Amount format error: " + amount.Err().Text();
  if (!amount->IsPositive()) return "Amount format error: the amount must be more than zero";

  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side) return "SendMsg Error: no servicer connection";
  fields::Amount balance = side->GetChannelCapacityAmount("our");
  if (balance.LessThan(*amount))
    return fmt::format("Balance {} not enough for transfer {}", balance.ToFinString(), amount->ToFinString());

  protocol::MsgRequestPrequeryPayment msg;
  msg.PayAmount = *amount;
  msg.PayeeChannelAddr = fields::StringMax255(address);
  // Kept before the send: the servicer's reply can be dispatched before
  // SendMsg returns, and a reply with no pending payment is dropped.
  {
    std::lock_guard lock(statusMutex);
    pendingPaymentObj = pendingPayment{std::move(*payee), std::move(*amount), nullptr};
  }
  if (Error err = protocol::SendMsg(*side->GetConn(), msg)) {
    std::lock_guard lock(statusMutex);
    pendingPaymentObj.reset();
    return "SendMsg Error: " + err.Text();
  }
  return "";
}

void DurnquistClient::dealPrequeryPaymentResult(const protocol::MsgResponsePrequeryPayment& msg) {
  std::vector<std::string> items;
  for (const auto& path : msg.PathForms.PayPaths)
    items.push_back(fmt::format("{}, total fee: {}", path.Describe.Value(), path.PredictPathFee.ToFinString()));
  // What "Confirm payment" with path n sends must be path n of the list the
  // page shows: the first reply to a prequery is the one shown and kept.
  std::lock_guard shown(pathsShowMux);
  std::string note;
  {
    std::lock_guard lock(statusMutex);
    if (!pendingPaymentObj || pendingPaymentObj->prequeryMsg) return;
    pendingPaymentObj->prequeryMsg = std::make_shared<const protocol::MsgResponsePrequeryPayment>(msg);
    const auto& pending = *pendingPaymentObj;
    note = fmt::format("Transfer {} ({}Quvo) to {}", pending.amount.ToFinString(), pending.amount.ToQuvoString(),
                       account::Base58CheckEncode(pending.address.Address.Bytes));
  }
  evaluate(ScriptSelectPaymentPaths(note, items));
}

std::string DurnquistClient::BindFuncConfirmPayment(int64_t n) {
  std::optional<pendingPayment> pending;
  {
    std::lock_guard lock(statusMutex);
    pending = pendingPaymentObj;
  }
  if (!pending) return "Pending payment action not find.";
  size_t offered = pending->prequeryMsg ? pending->prequeryMsg->PathForms.PayPaths.size() : 0;
  if (n < 1 || static_cast<uint64_t>(n) > offered) return "Wrong payment path selected";
  const protocol::PayPathDescribe& path = pending->prequeryMsg->PathForms.PayPaths[static_cast<size_t>(n - 1)];

  skolvid::RelayPaySettleNoderPtr link = user->ServicerStreamSide();
  skolvid::ChannelSidePtr side = link ? link->ChannelSide : nullptr;
  if (!side || !side->StartBusinessExclusive()) return "The channel status is occupied. Please try again later";

  auto highest_fee = path.PredictPathFee.Add(path.PredictPathFee);
  if (highest_fee.Failed()) {
    side->ClearBusinessExclusive();
    return "Highest acceptance fee error: " + highest_fee.Err().Text();
  }

  protocol::MsgRequestInitiatePayment msg;
  msg.TransactionDistinguishId = fields::VarUint8(RandomU64());
  msg.Timestamp = fields::VarUint5(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  msg.OrderNoteHashHalfChecker = fields::Bytes16(RandomBytes(16));
  msg.HighestAcceptanceFee = std::move(*highest_fee);
  msg.PayAmount = pending->amount;
  msg.PayeeChannelAddr = fields::StringMax255(pending->address.ToReadable(true));
  msg.TargetPath = path.NodeIdPath;

  auto instance = skolvid::NewDurnquistActionInstance(instanceOptions());
  auto queue = startLogPump();
  (void)queue->Send(std::make_shared<const skolvid::PayActionLog>(
      skolvid::PayActionLog{false, true, false, fmt::format("---- start new payment at {} ----", NowText())}));
  Error setup = instance->SubscribeLogs(queue);
  if (setup) queue->Close();  // no end record will come
  instance->SetDownstreamSide(link);
  if (setup) {
    instance->Destroy();
    return "Initiate payment create bill documents error: " + setup.Text();
  }
  instance->SetSignatureMachine(std::make_shared<SignatureMachine>(user->SelfAcc()));
  instance->SetMustSignAddresses({side->GetOurAddress()});
  if (Error err = instance->StartOneSideMessageSubscription(false, side)) {
    instance->Destroy();
    return "Initiate payment create bill documents error: " + err.Text();
  }
  instance->SetSuccessedBackCall(
      [self = shared_from_this()](const skolvid::SimplePaymentBillPtr& bill, const skolvid::BusyFlagsHold& hold) {
        self->callbackPaymentSuccessed(bill, hold);
      });

  if (Error err = instance->InitCreateEmptyBillDocumentsByInitPayMsg(msg)) {
    instance->Destroy();
    return "Initiate payment create bill documents error: " + err.Text();
  }
  if (Error err = protocol::SendMsg(*side->GetConn(), msg)) {
    instance->Destroy();
    return "Initiate payment send msg error: " + err.Text();
  }
  return "";
}

void DurnquistClient::BindFuncCancelPayment() {
  std::lock_guard lock(statusMutex);
  pendingPaymentObj.reset();
}

// ---- collecting ----

void DurnquistClient::refuseCollecting(const std::string& tip, const skolvid::DurnquistActionInstancePtr& instance) {
  if (skolvid::ChannelSidePtr side = user->ChannelSide()) {
    protocol::MsgBroadcastChannelStatementError refusal;
    refusal.ErrCode = fields::VarUint2(1);
    refusal.ErrTip = fields::StringMax65535(tip);
    (void)protocol::SendMsg(*side->GetConn(), refusal);
  }
  if (instance) instance->Destroy();
}

void DurnquistClient::dealInitiatePayment(const protocol::MsgRequestInitiatePayment& msg) {
  skolvid::RelayPaySettleNoderPtr link = user->ServicerStreamSide();
  if (!link || !link->ChannelSide) return;
  skolvid::ChannelSidePtr side = link->ChannelSide;
  if (side->IsInCloseAutoCollectionStatus()) return refuseCollecting("Target account closed collection.", nullptr);
  if (!side->StartBusinessExclusive()) return refuseCollecting("target collection address channel occupied.", nullptr);

  auto instance = skolvid::NewDurnquistActionInstance(instanceOptions());
  instance->SetUpstreamSide(link);
  instance->SetSignatureMachine(std::make_shared<SignatureMachine>(user->SelfAcc()));
  instance->SetMustSignAddresses({side->GetOurAddress()});
  auto queue = startLogPump();
  (void)queue->Send(std::make_shared<const skolvid::PayActionLog>(skolvid::PayActionLog{
      false, true, false, fmt::format("---- new collecting {} at {} ----", msg.PayAmount.ToFinString(), NowText())}));
  if (Error err = instance->SubscribeLogs(queue)) {
    queue->Close();  // no end record will come
    return refuseCollecting(err.Text(), instance);
  }
  if (Error err = instance->StartOneSideMessageSubscription(true, side)) return refuseCollecting(err.Text(), instance);
  instance->SetSuccessedBackCall(
      [self = shared_from_this()](const skolvid::SimplePaymentBillPtr& bill, const skolvid::BusyFlagsHold& hold) {
        self->callbackPaymentSuccessed(bill, hold);
      });
  if (Error err = instance->InitCreateEmptyBillDocumentsByInitPayMsg(msg)) refuseCollecting(err.Text(), instance);
}

// ---- success and reconciliation ----

void DurnquistClient::callbackPaymentSuccessed(const skolvid::SimplePaymentBillPtr& bill,
                                               const skolvid::BusyFlagsHold& hold) {
  if (!bill) return;
  std::lock_guard status(statusMutex);
  std::lock_guard store(billStoreMux);
  if (bill->GetChannelId().Bytes != user->ChanInfo().ChannelId.Bytes) return;
  if (bill->ChannelChainTransferData.CheckMustAddressAndSigns()) return;
  // The prove body must be the one the signed transfer covers.
  if (bill->CheckValidity()) return;
  // Without a stored bill a new bill opens the channel's current reuse
  // version.
  uint32_t rv = user->ChanInfo().ReuseVersion.V;
  uint64_t an = 0;
  if (BillPtr stored = user->LocalLatestBill()) std::tie(rv, an) = stored->GetReuseVersionAndAutoNumber();
  if (bill->GetReuseVersion() != rv) return;
  const uint64_t serial = bill->GetAutoNumber();
  if (an == UINT64_MAX || serial != an + 1) {
    ShowLogString(fmt::format("Callback payment successed error: {} != {} + 1", serial, an), false, true);
    return;
  }
  // Only a bill that became the channel's latest is reconciled; the
  // payment's flag goes with it, so no other payment slips in between.
  if (!updateReconciliationBalanceBill(bill)) return;
  platform::Go([self = shared_from_this(), bill, hold = skolvid::BusyFlagsHold(hold)]() mutable {
    self->InitiateReconciliation(bill);
    hold.reset();  // the flag goes back once the reconciliation's signature has left
  });
}

bool DurnquistClient::updateReconciliationBalanceBill(const BillPtr& bill) {
  // A bill that is not the channel's current bill must not become the
  // side's either.
  if (!bill || CheckBillOfChannel(*bill, user->ChanInfo())) return false;
  if (skolvid::ChannelSidePtr side = user->ChannelSide()) side->SetReconciliationBill(bill);
  // The channel goes on from the new bill also when the file cannot take it:
  // the next payment builds on it and is checked against it, and its write
  // brings the file up to date. The user is told, and the page shows the
  // bill's hex text meanwhile.
  std::string failure;
  if (Error err = user->KeepNewLatestBill(bill)) {
    failure = "save bill to disk error: " + err.Text();
    std::fprintf(stderr, "%s\n", failure.c_str());
  }
  // The page is told off the callers' locks.
  platform::Go([self = shared_from_this(), failure = std::move(failure)] {
    if (!failure.empty()) self->ShowPaymentErrorString(failure);
    self->UpdateBalanceShow();
  });
  return true;
}

void DurnquistClient::InitiateReconciliation(const skolvid::SimplePaymentBillPtr& bill) {
  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side || !bill) return;
  // When the payment handed its flag on, the flag is ours already and this fails.
  const bool took = side->StartBusinessExclusive();
  auto release = [&] {
    if (took) side->ClearBusinessExclusive();
  };
  {
    // A bill that another has replaced meanwhile is not signed again.
    std::lock_guard store(billStoreMux);
    if (side->GetReconciliationBill() != bill) return release();
  }
  channel::OffChainFormPaymentChannelRealtimeReconciliation reconciliation = bill->ConvertToRealtimeReconciliation();
  channel::FillTargetSignatureResult signed_side = reconciliation.FillTargetSignature(*user->SelfAcc());
  if (signed_side.Err || !signed_side.Entry) return release();
  {
    std::lock_guard lock(user->changeMux);
    auto& waiting = user->waitRealtimeReconciliation;
    std::erase_if(waiting, [&](const auto& w) {
      return w.GetReuseVersionAndAutoNumber() == reconciliation.GetReuseVersionAndAutoNumber();
    });
    waiting.push_back(reconciliation);
    if (waiting.size() > kMaxWaitingReconciliations) waiting.erase(waiting.begin());
  }
  protocol::MsgClientInitiateReconciliation msg;
  msg.SelfSign = *signed_side.Entry;
  if (Error err = protocol::SendMsg(*side->GetConn(), msg)) {
    std::printf("%s\n", err.Text().c_str());
    std::fflush(stdout);
  }
  release();
}

void DurnquistClient::DealServicerRespondReconciliation(const protocol::MsgServicerRespondReconciliation& msg) {
  std::lock_guard lock(user->changeMux);
  auto& waiting = user->waitRealtimeReconciliation;
  if (waiting.empty()) return;
  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side) return;
  Buffer signer = account::NewAddressFromPublicKeyV0(msg.SelfSign.PublicKey.Bytes);
  if (signer != side->GetRemoteAddress().Bytes) {
    waiting.clear();
    return;
  }
  // The answer names no serial number: it belongs to the waiting
  // reconciliation that its signature holds for.
  std::optional<channel::OffChainFormPaymentChannelRealtimeReconciliation> countersigned;
  for (auto it = waiting.rbegin(); it != waiting.rend() && !countersigned; ++it) {
    auto copy = *it;
    if (signer == copy.LeftAddress.Bytes)
      copy.LeftSign = msg.SelfSign;
    else
      copy.RightSign = msg.SelfSign;
    if (!copy.CheckAddressAndSign()) countersigned = std::move(copy);
  }
  if (!countersigned) {
    waiting.clear();
    return;
  }
  std::lock_guard store(billStoreMux);
  // An answer for an older bill must not put it over a newer payment's.
  BillPtr latest = side->GetReconciliationBill();
  if (!latest || latest->GetReuseVersionAndAutoNumber() != countersigned->GetReuseVersionAndAutoNumber()) return;
  // A repeated answer is stored already.
  if (latest->TypeCode() == countersigned->TypeCode() && BillHexText(*latest) == BillHexText(*countersigned)) return;
  updateReconciliationBalanceBill(
      std::make_shared<const channel::OffChainFormPaymentChannelRealtimeReconciliation>(std::move(*countersigned)));
}

}  // namespace varkel::client
