/*
 * Drives one payment through one node of a channel path, as payer, relay or collector. The
 * documents are created first; a message loop for each subscribed side then feeds handleMessage,
 * which checks prove bodies and signatures, files them in billDocuments, passes them to the other
 * side and signs when our turn comes. Handlers run inside lockedThenFlush and queue their sends,
 * closes and flag releases with defer, and runDeferred carries them out in order. Success, error,
 * time-out and Destroy all end in destroyUnsafe, and success also hands the finished bills to the
 * callbacks.
 */
#include "skolvid/action_instance.hpp"

#include <cstdio>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "channel/realtime_reconciliation.hpp"
#include "fields/address.hpp"
#include "platform/tasks/tasks.hpp"
#include "protocol/address.hpp"

namespace varkel::skolvid {

namespace {

using channel::ChannelChainTransferProveBodyInfo;

// Direction 2 means that the right end pays. Every other value reads as the left end paying, so
// arriving bodies are held to 1 or 2 before this is relied on.
const fields::Bytes21& PayerOf(const ChannelChainTransferProveBodyInfo& body) {
  return body.PayDirection.V == 2 ? body.RightAddress : body.LeftAddress;
}
// Must stay the exact opposite of PayerOf, since the path checks take the two together as both
// ends of a body.
const fields::Bytes21& PayeeOf(const ChannelChainTransferProveBodyInfo& body) {
  return body.PayDirection.V == 2 ? body.LeftAddress : body.RightAddress;
}

// Compares whole encodings, so a difference in any encoded field counts. A body that cannot be
// serialized equals nothing, not even itself.
bool SameBody(const ChannelChainTransferProveBodyInfo& a, const ChannelChainTransferProveBodyInfo& b) {
  auto x = a.Serialize();
  auto y = b.Serialize();
  return x.Ok() && y.Ok() && *x == *y;
}

// A bill's satoshi count of one end exactly as the bill states it: present
// or absent, so a body built from the bill signs the same encoding.
fields::SatoshiVariation BillSatoshi(const channel::ReconciliationBalanceBill& bill, bool left) {
  // Bills of this kind and of the next keep the counts in their optional form, which is copied
  // with its presence mark.
  if (const auto* r = dynamic_cast<const channel::OffChainFormPaymentChannelRealtimeReconciliation*>(&bill)) {
    return left ? r->LeftSatoshi : r->RightSatoshi;
  }
  if (const auto* s = dynamic_cast<const channel::OffChainCrossNodeSimplePaymentReconciliationBill*>(&bill)) {
    const auto& body = s->ChannelChainTransferTargetProveBody;
    return left ? body.LeftSatoshi : body.RightSatoshi;
  }
  // Other kinds give a bare count, so presence is derived from it: 0 stays absent, while 5 becomes
  // present with ValueSAT 5.
  fields::SatoshiVariation out;
  const uint64_t count = left ? bill.GetLeftSatoshi().V : bill.GetRightSatoshi().V;
  if (count != 0) {
    out.NotEmpty = fields::Bool(true);
    out.ValueSAT = count;
  }
  return out;
}

// A peer's text on one line of standard output: line breaks and other
// control bytes (and the backslash that marks them) escaped.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, or bytes from 0x80 up, as in UTF-8 text, could be negative and fall under the test
    // for control bytes below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Two hex digits keep the escape at a fixed length: byte 0x1B becomes the four
          // characters \x1b.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace

// The time-out is started here and not in the constructor, because startTimeoutControl calls
// shared_from_this, which works only once a shared pointer owns the object. The clock is filled in
// first, as the timer and the finish times in the log use it.
DurnquistActionInstancePtr NewDurnquistActionInstance(ActionInstanceOptions options) {
  if (!options.Clock) options.Clock = platform::DefaultClock();
  DurnquistActionInstancePtr inst(new DurnquistActionInstance(std::move(options)));
  inst->startTimeoutControl();
  return inst;
}

DurnquistActionInstance::DurnquistActionInstance(ActionInstanceOptions options)
    : options_(std::move(options)) {}

// ---- set-up ----

void DurnquistActionInstance::SetUpstreamSide(RelayPaySettleNoderPtr side) {
  std::lock_guard lock(statusUpdateMux);
  upstreamSide = std::move(side);
}

void DurnquistActionInstance::SetDownstreamSide(RelayPaySettleNoderPtr side) {
  std::lock_guard lock(statusUpdateMux);
  downstreamSide = std::move(side);
}

void DurnquistActionInstance::SetPayCustomer(CustomerPtr customer) {
  std::lock_guard lock(statusUpdateMux);
  payCustomer = std::move(customer);
}

void DurnquistActionInstance::SetCollectCustomer(CustomerPtr customer) {
  std::lock_guard lock(statusUpdateMux);
  collectCustomer = std::move(customer);
}

// This setter and those for callbacks, signature machine and addresses take no lock, unlike the
// side setters above. They are set-up calls, to be finished before messages are handled.
void DurnquistActionInstance::SetLocalServicerNode(std::shared_ptr<const payroutes::PayRelayNode> node) {
  localServicerNode = std::move(node);
}

void DurnquistActionInstance::SetSuccessedBackCall(SuccessedBackCall callback) {
  // Wrapped to fit the one list of callbacks. A plain callback never sees the hold, so it cannot
  // keep the busy flags taken after it returns; the other overload can, by copying the hold.
  successedBackCall.push_back(
      [callback = std::move(callback)](const SimplePaymentBillPtr& bill, const BusyFlagsHold&) { callback(bill); });
}

void DurnquistActionInstance::SetSuccessedBackCall(SuccessedBackCallWithHold callback) {
  successedBackCall.push_back(std::move(callback));
}

void DurnquistActionInstance::SetSignatureMachine(SignatureMachinePtr machine) {
  signMachine = std::move(machine);
}

void DurnquistActionInstance::SetMustSignAddresses(std::vector<fields::Bytes21> addresses) {
  ourMustSignAddresses = std::move(addresses);
}

Error DurnquistActionInstance::SubscribeLogs(std::shared_ptr<PayActionLogQueue> queue) {
  std::lock_guard lock(statusUpdateMux);
  // The end record has gone out already: a late subscriber would wait for
  // it for ever.
  if (isBeDestroyed) return Error("payment instance already destroyed");
  auto sub = logFeeds.Subscribe(std::move(queue));
  if (sub.Failed()) return sub.Err();
  // Kept so that destroyUnsafe can end the subscription after it has sent the end record.
  logFeedObjs.push_back(*sub);
  return Ok();
}

// Starts a task that listens to one side. isUpstream stays with that task and tells the handlers
// where a message came from, and so where to pass it on. The task holds the instance through self
// until its loop ends, and the stored subscription lets destroyUnsafe stop it.
Error DurnquistActionInstance::StartOneSideMessageSubscription(bool isUpstream, const ChannelSidePtr& side) {
  std::lock_guard lock(statusUpdateMux);
  if (isBeDestroyed) return Error("payment instance already destroyed");
  log("start subscribe message, wait next...");
  auto queue = std::make_shared<platform::Chan<protocol::MessagePtr>>(2);
  auto sub = side->SubscribeMessage(queue);
  if (sub.Failed()) return sub.Err();
  msgFeedObjs.push_back(*sub);
  platform::Go([self = shared_from_this(), queue, isUpstream, s = *sub] {
    messageLoop(self, queue, isUpstream, s);
  });
  return Ok();
}

// A servicer node and a customer count alike as a side. With payCustomer and downstreamSide set
// the type is relay, with upstreamSide alone it is collect, and with nothing upstream it is pay,
// even when no side is set at all.
PayActionInstanceType DurnquistActionInstance::GetPayActionInstanceType() const {
  const bool up = upstreamSide || payCustomer;
  const bool down = downstreamSide || collectCustomer;
  if (up && down) return PayActionTypeRelay;
  if (up) return PayActionTypeCollect;
  return PayActionTypePay;
}

bool DurnquistActionInstance::IsDestroyed() {
  std::lock_guard lock(statusUpdateMux);
  return isBeDestroyed;
}

// ---- links ----

DurnquistActionInstance::Conn DurnquistActionInstance::upstreamLink() const {
  // A null result carries meaning throughout: no upstream link marks the payer and no downstream
  // link the collector, while a relay has both.
  if (payCustomer) return payCustomer->GetChannelSide()->GetConn();
  if (upstreamSide) return upstreamSide->ChannelSide->GetConn();
  return nullptr;
}

DurnquistActionInstance::Conn DurnquistActionInstance::downstreamLink() const {
  if (collectCustomer) return collectCustomer->GetChannelSide()->GetConn();
  if (downstreamSide) return downstreamSide->ChannelSide->GetConn();
  return nullptr;
}

// The pointer does not own the side, and it is null when nothing is attached upstream.
ChannelSideConn* DurnquistActionInstance::upstreamChannelSide() const {
  if (upstreamSide) return upstreamSide->ChannelSide.get();
  if (payCustomer) return payCustomer->GetChannelSide().get();
  return nullptr;
}

ChannelSideConn* DurnquistActionInstance::downstreamChannelSide() const {
  if (downstreamSide) return downstreamSide->ChannelSide.get();
  if (collectCustomer) return collectCustomer->GetChannelSide().get();
  return nullptr;
}

// A statement from upstream goes on downstream and the reverse. At an end of the path the result
// is null, which sendLater ignores, and there the forwarding stops.
DurnquistActionInstance::Conn DurnquistActionInstance::getUpOrDownStreamNegativeDirection(
    bool isUpstream) const {
  return isUpstream ? downstreamLink() : upstreamLink();
}

// This text stands in the error statements sent to the neighbours. Without a local node the links
// decide: downstream alone gives the pay side, no downstream gives the collect side, and both give
// an empty name.
std::string DurnquistActionInstance::roleName() const {
  if (localServicerNode) return localServicerNode->IdentificationName.Str;
  const bool up = upstreamLink() != nullptr;
  const bool down = downstreamLink() != nullptr;
  if (down && !up) return "pay side";
  if (!down) return "collect side";
  return "";
}

// Compares against the addresses set for signing, which need not be the channel addresses that
// GetOurAddress returns.
bool DurnquistActionInstance::checkOurAddress(const fields::Bytes21& address) const {
  for (const auto& ours : ourMustSignAddresses) {
    if (ours.Bytes == address.Bytes) return true;
  }
  return false;
}

// At an end of the path one of the two links is null, and the message leaves on the other alone.
void DurnquistActionInstance::BroadcastMessage(const protocol::Message& msg) {
  sendLater(downstreamLink(), msg);
  sendLater(upstreamLink(), msg);
}

// Encodes at once and defers just the write, so the caller may change or drop msg afterwards. A
// null link or a message that cannot be encoded is skipped without an error.
void DurnquistActionInstance::sendLater(const Conn& conn, const protocol::Message& msg) {
  if (!conn) return;
  Result<Buffer> frame = msg.SerializeWithType();
  if (frame.Failed()) return;
  // Send errors show up at the link's reader; the payment goes on.
  defer([conn, bytes = std::move(*frame)] { (void)conn->WriteFrame(bytes); });
}

// The queue has a mutex of its own, which runDeferred lets go while a job runs, so a job may
// itself call defer.
void DurnquistActionInstance::defer(std::function<void()> job) {
  std::lock_guard lock(deferredMux);
  deferred.push_back(std::move(job));
}

void DurnquistActionInstance::runDeferred() {
  std::unique_lock lock(deferredMux);
  // One task runs the jobs at a time, so they keep the order in which the
  // handlers made them; a task that finds another running leaves its jobs
  // to it.
  if (deferredRunning) return;
  deferredRunning = true;
  while (!deferred.empty()) {
    std::function<void()> job = std::move(deferred.front());
    deferred.pop_front();
    // Let go during the job, so that other tasks can add more meanwhile. The loop picks those up
    // before it ends.
    lock.unlock();
    job();
    lock.lock();
  }
  // Cleared under the same lock that saw the queue empty. A job added after that finds no runner
  // marked, and the next runDeferred call takes it.
  deferredRunning = false;
}

// ---- progress log ----

void DurnquistActionInstance::log(std::string text) { logFeeds.Send(NewPlainLog(std::move(text))); }
void DurnquistActionInstance::logError(const std::string& text) { logFeeds.Send(NewErrorLog(text)); }
void DurnquistActionInstance::logSuccess(const std::string& text) { logFeeds.Send(NewSuccessLog(text)); }

// ---- documents ----

Error DurnquistActionInstance::InitCreateEmptyBillDocumentsByInitPayMsg(
    const protocol::MsgRequestInitiatePayment& msg) {
  // Has to come before the neighbours' statements, because handleMessageUnsafe drops whatever
  // arrives while billDocuments is empty.
  return lockedThenFlush([&] { return initCreateEmptyBillDocuments(msg); });
}

Error DurnquistActionInstance::initCreateEmptyBillDocuments(const protocol::MsgRequestInitiatePayment& msg) {
  if (isBeDestroyed) return Error("payment instance already destroyed");
  log(fmt::format("init: create pay bill documents for transfer {} to {}", msg.PayAmount.ToFinString(),
                  msg.PayeeChannelAddr.Str));
  // The counts of the documents are one byte each.
  if (Error err = msg.TargetPath.CheckFitsDocuments()) return err;
  // The nodes lie between the channels, so there is one channel more than nodes: two relay nodes
  // make three channels and three prove bodies.
  const size_t n = msg.TargetPath.NodeIdCount() + 1;
  channelLength = static_cast<int64_t>(n);
  transactionDistinguishId = msg.TransactionDistinguishId;

  channel::DurnquistCompleteDocuments docs;
  docs.ProveBodys.Count = static_cast<uint8_t>(n);
  // An empty slot means that this channel's body has not arrived. Signing waits until none is
  // empty.
  docs.ProveBodys.ProveBodys.assign(n, std::nullopt);
  auto& pay = docs.ChainPayment;
  pay.Timestamp = msg.Timestamp;
  pay.OrderNoteHashHalfChecker = msg.OrderNoteHashHalfChecker;
  // No signer is known yet; each filed body adds its two ends to the list.
  pay.MustSignCount = 0;
  pay.ChannelCount = static_cast<uint8_t>(n);
  pay.ChannelTransferProveHashHalfCheckers.assign(n, std::nullopt);
  billDocuments = std::move(docs);

  log("bill documents created...");
  // Kept beyond this call, because the payer's amount limits and its final check of the documents
  // read it later.
  payInitMsg = msg;
  // The non-null message marks the start of the payment, the one moment at which a collector makes
  // its body. Later calls pass null.
  if (Error err = checkMaybeReportMyProveBody(&*payInitMsg)) return err;
  // On a path of one channel the collector's own body is the only one and
  // nothing else arrives that would let it sign.
  if (downstreamLink() == nullptr) return checkMaybeCanDoSign();
  return Ok();
}

// Makes our own prove body once what it depends on is known, and at most once. The collector makes
// the last body at the start, the payer makes none, and a relay waits for the body of the channel
// on which it pays. Ok can therefore also mean that we are still waiting.
Error DurnquistActionInstance::checkMaybeReportMyProveBody(const protocol::MsgRequestInitiatePayment* msg) {
  if (ourProveBodyCompleted) return Ok();
  const size_t n = billDocuments->ProveBodys.ProveBodys.size();

  if (msg != nullptr && downstreamLink() == nullptr) {  // collector
    if (!upstreamSide) return Error("upstreamSide is nil");
    auto body = createMyProveBodyByRemotePay(msg->PayAmount);
    if (body.Failed()) return Error::Format("create my prove body by remote pay error: {}", body.Err().Text());
    // A collector has no downstream channel whose body could be checked, so the condition that
    // signing asks for is met here.
    downstreamSubmitProveBodyCheckOK = true;
    // The last slot belongs to the channel that leads into the collector: index 2 on a path of
    // three channels.
    return announceMyProveBody(n - 1, *body);
  }

  if (upstreamLink() == nullptr) {  // payer: body 0 is made by the node it pays
    ourProveBodyIndex = 0;
    ourProveBodyCompleted = true;
    return Ok();
  }

  // Relay: our body follows from the body of the channel on which we pay.
  ChannelSideConn* down = downstreamChannelSide();
  if (down == nullptr) return Ok();
  // The scan runs from the last slot down without stopping at a match, so found ends as the lowest
  // index whose body is on our downstream channel.
  long found = -1;
  for (long i = static_cast<long>(n) - 1; i >= 0; --i) {
    const auto& slot = billDocuments->ProveBodys.ProveBodys[static_cast<size_t>(i)];
    if (slot && slot->ChannelId.Bytes == down->GetChannelId().Bytes) found = i;
  }
  if (found < 0) return Ok();
  const auto& paid = *billDocuments->ProveBodys.ProveBodys[static_cast<size_t>(found)];
  // We must be the payer on the downstream channel. With the direction turned round, a body of
  // ours derived from it would not match a payment that we pass on.
  if (PayerOf(paid).Bytes != down->GetOurAddress().Bytes) {
    return Error::Format("pay address {} is not our address {}.", fields::ToReadable(PayerOf(paid)),
                         fields::ToReadable(down->GetOurAddress()));
  }
  // Bodies stand in path order, so ours is the one directly before the body we pay: found 2 gives
  // index 1. Found 0 leaves no slot before it, and nothing is made.
  const long index = found - 1;
  if (index < 0) return Ok();
  if (!localServicerNode) return Error("local servicer node is nil.");
  // A relay collects what it pays plus its own fee. If it pays 100 and the predicted fee is 1, its
  // upstream body is over 101.
  auto collect = paid.PayAmount.Add(localServicerNode->PredictFeeForPay(paid.PayAmount));
  if (collect.Failed()) return Error::Format("add predict fee for pay error: {}", collect.Err().Text());
  auto body = createMyProveBodyByRemotePay(*collect);
  if (body.Failed()) {
    ChannelSideConn* up = upstreamChannelSide();
    return Error::Format("create my prove body of channel id {} by remote pay error: {}",
                         up != nullptr ? up->GetChannelId().ToHex() : std::string(), body.Err().Text());
  }
  return announceMyProveBody(static_cast<size_t>(index), *body);
}

// Files the body in our own documents first and then announces it on both links. The index is kept
// because later checks use it to tell our body from others, and because it selects the bill on
// success.
Error DurnquistActionInstance::announceMyProveBody(size_t index, const ChannelChainTransferProveBodyInfo& body) {
  ourProveBodyIndex = static_cast<int64_t>(index);
  log(fmt::format("prove body {}/{} created and broadcast...", index + 1, channelLength));
  fillBillDocumentsUseProveBody(index, body);
  protocol::MsgBroadcastChannelStatementProveBody msg;
  msg.TransactionDistinguishId = transactionDistinguishId;
  msg.ProveBodyIndex = static_cast<uint8_t>(index);
  msg.ProveBodyInfo = body;
  BroadcastMessage(msg);
  ourProveBodyCompleted = true;
  return Ok();
}

// Works out the next bill state of our upstream channel, on which the remote end pays us. It
// starts from the latest bill or, without one, from the channel's opening amounts, and moves the
// amount between the two balances, so their sum stays the same. Nothing on the channel changes
// here; the result is just a proposal to be signed.
Result<ChannelChainTransferProveBodyInfo> DurnquistActionInstance::createMyProveBodyByRemotePay(
    const fields::Amount& amount) {
  ChannelSideConn* side = upstreamChannelSide();
  if (side == nullptr || !side->GetChannelInfo()) return Error("not find up side ChannelSide ptr.");
  // A negative amount would turn the body round: we would pay on it.
  if (amount.IsNegative()) return Error::Format("pay amount {} is negative.", amount.ToFinString());
  // A body that moves nothing is a bill that nobody asked for.
  if (!amount.IsPositive()) return Error::Format("pay amount {} is zero.", amount.ToFinString());
  // The remote end is asked about because it is the one that pays on this channel.
  if (side->GetChannelCapacityAmount("remote").LessThan(amount)) {
    return Error("up side channel capacity balance not enough.");
  }
  const auto& info = *side->GetChannelInfo();
  const uint32_t reuse = info.ReuseVersion.V;
  fields::Amount left;
  fields::Amount right;
  // Bills are numbered from 1, and each body takes the number after the latest bill: 8 after bill
  // 7.
  uint64_t number = 1;
  BillPtr bill = side->GetReconciliationBill();
  if (bill) {
    left = bill->GetLeftBalance();
    right = bill->GetRightBalance();
    // Balances and numbers are carried on only within one reuse version, so a bill with another
    // one cannot be the starting point.
    if (bill->GetReuseVersion() != reuse) {
      return Error::Format("Channel Reuse Version {} in last bill and {} in channel info not match.",
                           bill->GetReuseVersion(), reuse);
    }
    number = bill->GetAutoNumber() + 1;
  } else {
    left = info.LeftAmount;
    right = info.RightAmount;
  }
  // From here on the sums are done as payer and payee, and turned back into left and right when
  // the body is filled.
  const bool payerIsLeft = side->RemoteAddressIsLeft();
  const fields::Amount& payerHas = payerIsLeft ? left : right;
  const fields::Amount& payeeHas = payerIsLeft ? right : left;

  // If the payer holds 30, the payee 10 and the amount is 4, the new balances are 26 and 14.
  auto payerNew = payerHas.Sub(amount);
  if (payerNew.Failed()) return Error::Format("pay error: {}", payerNew.Err().Text());
  if (payerNew->IsNegative()) return Error("pay error: balance not enough.");
  auto payeeNew = payeeHas.Add(amount);
  if (payeeNew.Failed()) return Error::Format("collect error: {}", payeeNew.Err().Text());
  if (payeeNew->IsNegative()) return Error("collect error: balance is Negative.");

  // Fields not set below, PaySatoshi among them, keep the values of the empty body.
  ChannelChainTransferProveBodyInfo body = channel::CreateEmptyProveBody(side->GetChannelId());
  body.ReuseVersion = reuse;
  body.BillAutoNumber = number;
  // Must agree with PayerOf and with the balances below: 1 when the left end pays, 2 when the
  // right end does.
  body.PayDirection = static_cast<uint8_t>(payerIsLeft ? 1 : 2);
  body.PayAmount = amount;
  body.LeftBalance = payerIsLeft ? *payerNew : *payeeNew;
  body.RightBalance = payerIsLeft ? *payeeNew : *payerNew;
  body.LeftAddress = info.LeftAddress;
  body.RightAddress = info.RightAddress;
  // Both ends sign this body as the channel's next bill: the satoshi counts
  // carry over from the latest one, or the bill would wipe them.
  if (bill) {
    body.LeftSatoshi = BillSatoshi(*bill, true);
    body.RightSatoshi = BillSatoshi(*bill, false);
  }
  return body;
}

// Stores a body in its slot together with its half-checker and adds both ends to the signers. All
// signature slots are emptied in the process, so a body filed after signatures have come in
// discards them. The caller must have checked index, as it is used here untested.
void DurnquistActionInstance::fillBillDocumentsUseProveBody(size_t index,
                                                            const ChannelChainTransferProveBodyInfo& body) {
  auto& docs = *billDocuments;
  auto& pay = docs.ChainPayment;
  docs.ProveBodys.ProveBodys[index] = body;
  auto checker = body.GetSignStuffHashHalfChecker();
  // A body that cannot be encoded has no half-checker, and signing waits.
  pay.ChannelTransferProveHashHalfCheckers[index] =
      checker.Ok() ? std::optional<fields::Bytes16>(*checker) : std::nullopt;
  const fields::Bytes21 ends[] = {body.LeftAddress, body.RightAddress};
  // The helper gets the present list and the two ends and returns the list that takes its place.
  // MustSigns is rebuilt to that length, one slot for each address.
  auto [count, list] = fields::CleanAddressListByCharacterSort(pay.MustSignAddresses, ends);
  pay.MustSignCount = count;
  pay.MustSignAddresses = std::move(list);
  pay.MustSigns.assign(pay.MustSignAddresses.size(), fields::CreateEmptySign());
}

// Signs when our turn has come, and returns Ok without signing while it has not, as it is called
// again after each arriving body and signature. Signing runs from the collector back to the payer:
// on the path A, B, C, D, node B waits until C and D have signed. It happens once for an instance.
Error DurnquistActionInstance::checkMaybeCanDoSign() {
  if (ourSignCompleted) return Ok();
  auto& docs = *billDocuments;
  auto& pay = docs.ChainPayment;
  std::vector<fields::Bytes21> path;
  for (size_t i = 0; i < docs.ProveBodys.ProveBodys.size(); ++i) {
    const auto& body = docs.ProveBodys.ProveBodys[i];
    if (!body || i >= pay.ChannelTransferProveHashHalfCheckers.size() ||
        !pay.ChannelTransferProveHashHalfCheckers[i]) {
      return Ok();  // wait for the missing body
    }
    // Neighbouring bodies share an address, so a payer is added only when it is not already the
    // last entry: A to B and B to C give A, B, C.
    if (path.empty() || path.back().Bytes != PayerOf(*body).Bytes) path.push_back(PayerOf(*body));
    path.push_back(PayeeOf(*body));
  }
  // All bodies are present at this point, so the one on our downstream channel must have passed
  // its checks already. Without that we do not sign.
  if (!downstreamSubmitProveBodyCheckOK) return Error("Downstream submit prove body NOT check OK.");
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // The first address of ours from the collector's end stops the walk. Signatures nearer the
    // payer are not waited for, since those signers wait for us.
    if (checkOurAddress(*it)) break;
    if (pay.CheckOneAddressSign(*it)) return Ok();  // wait for the signers after us
  }

  // With no upstream link we are the payer, whose signature comes last and covers the whole path.
  if (upstreamLink() == nullptr) {
    if (Error err = checkPayerDocuments()) return err;
  }

  std::string prefix;
  if (localServicerNode) prefix = "(relay node: " + localServicerNode->IdentificationName.Str + ") ";
  if (!signMachine) return Error::Format("{}signature fail: {}", prefix, "no signature machine");
  auto signs = signMachine->CheckPaydocumentAndFillNeedSignature(docs, ourMustSignAddresses);
  if (signs.Failed()) return Error::Format("{}signature fail: {}", prefix, signs.Err().Text());

  protocol::MsgBroadcastChannelStatementSignature msg;
  msg.TransactionDistinguishId = transactionDistinguishId;
  msg.Signs = *signs;
  BroadcastMessage(msg);
  // Count and the list are separate values, so the smaller of the two bounds the loop.
  const size_t count = std::min<size_t>(signs->Count.V, signs->Signs.size());
  for (size_t i = 0; i < count; ++i) {
    if (Error err = pay.FillSignByPosition(signs->Signs[i])) {
      return Error::Format("fill signature fail: {}", err.Text());
    }
  }
  log("my signnature already broadcast");
  // Set after our signatures are in the slots, since signedTransferComplete reads it as our part
  // being done.
  ourSignCompleted = true;
  return Ok();
}

// ---- statements ----

Error DurnquistActionInstance::checkPayerOwnProveBody(const ChannelChainTransferProveBodyInfo& body) {
  // Holds body 0 against the payer's own channel: the same channel id and ends, us as the payer,
  // an unchanged satoshi count and balances that moved by exactly the pay amount. The number, the
  // reuse version and the total have been checked in durnquistProveBodyArrive before this is
  // called.
  ChannelSideConn* down = downstreamChannelSide();
  if (down == nullptr || !down->GetChannelInfo()) return Error("not find down side ChannelSide ptr.");
  if (body.ChannelId.Bytes != down->GetChannelId().Bytes) {
    return Error::Format("payment prove body channel id {} is not our channel id {}.", body.ChannelId.ToHex(),
                         down->GetChannelId().ToHex());
  }
  const auto& info = *down->GetChannelInfo();
  if (body.LeftAddress.Bytes != info.LeftAddress.Bytes || body.RightAddress.Bytes != info.RightAddress.Bytes) {
    return Error("payment prove body addresses are not the channel's addresses.");
  }
  if (PayerOf(body).Bytes != down->GetOurAddress().Bytes) {
    return Error::Format("payment prove body pay address {} is not our address {}.",
                         fields::ToReadable(PayerOf(body)), fields::ToReadable(down->GetOurAddress()));
  }
  // The opening amounts count only until a first bill exists; from then on the latest bill states
  // the balances.
  fields::Amount left = info.LeftAmount;
  fields::Amount right = info.RightAmount;
  const BillPtr bill = down->GetReconciliationBill();
  if (bill) {
    left = bill->GetLeftBalance();
    right = bill->GetRightBalance();
  }
  // The payment moves no satoshi: none paid, and our count stays as the
  // latest bill has it. A count left out reads as 0, as the bill reads it,
  // so a body without counts would sign ours away on a bill that holds some.
  if (body.PaySatoshi.GetRealSatoshi() != 0) {
    return Error::Format("payment prove body pays {} satoshi.", body.PaySatoshi.GetRealSatoshi());
  }
  const bool weAreLeft = down->GetOurAddress().Bytes == info.LeftAddress.Bytes;
  // Without a bill our count is 0, so a first body must leave it at 0 or absent.
  const uint64_t had = bill ? (weAreLeft ? bill->GetLeftSatoshi().V : bill->GetRightSatoshi().V) : 0;
  const uint64_t got = (weAreLeft ? body.LeftSatoshi : body.RightSatoshi).GetRealSatoshi();
  if (got != had) return Error::Format("payment prove body changes our satoshi count {} to {}.", had, got);
  // GMP integers keep the comparison exact, with no overflow and no rounding. With left 30, right
  // 10 and pay 4, a paying left end needs 26 and 14, and a paying right end 34 and 6.
  const mpz_class pay = body.PayAmount.GetValue();
  const bool leftPays = body.PayDirection.V != 2;
  const mpz_class l = left.GetValue();
  const mpz_class r = right.GetValue();
  const mpz_class wantLeft = leftPays ? mpz_class(l - pay) : mpz_class(l + pay);
  const mpz_class wantRight = leftPays ? mpz_class(r + pay) : mpz_class(r - pay);
  if (body.LeftBalance.GetValue() != wantLeft || body.RightBalance.GetValue() != wantRight) {
    return Error::Format("payment prove body balances do not move by its pay amount {}.",
                         body.PayAmount.ToFinString());
  }
  return Ok();
}

// Called after checkMaybeCanDoSign has found every slot filled, so the bodies are dereferenced
// without a test.
Error DurnquistActionInstance::checkPayerDocuments() const {
  // The payer signs last, for the whole path: the documents must pay the
  // payee the user confirmed, along one unbroken chain of channels.
  const auto& init = *payInitMsg;
  const auto& bodies = billDocuments->ProveBodys.ProveBodys;
  const size_t n = bodies.size();
  // Checked before bodies[n - 1] is read below. A path of two nodes needs three bodies.
  if (n != static_cast<size_t>(init.TargetPath.NodeIdCount()) + 1) {
    return Error::Format("payment documents hold {} prove bodies for a path of {} channels.", n,
                         init.TargetPath.NodeIdCount() + 1);
  }
  auto payee = protocol::ParseChannelAccountAddress(init.PayeeChannelAddr.Str);
  if (payee.Failed()) return Error::Format("payee address format error: {}", payee.Err().Text());

  std::vector<fields::Bytes21> path;
  for (size_t i = 0; i < n; ++i) {
    const auto& body = *bodies[i];
    // Each payer must be the payee of the body before, as in A to B followed by B to C; otherwise
    // money could leave the chain between two channels.
    if (i > 0 && PayerOf(body).Bytes != PayeeOf(*bodies[i - 1]).Bytes) {
      return Error::Format("prove body {}/{} pay address {} is not the payee {} of prove body {}/{}.", i + 1, n,
                           fields::ToReadable(PayerOf(body)), fields::ToReadable(PayeeOf(*bodies[i - 1])), i, n);
    }
    if (i == 0) path.push_back(PayerOf(body));
    path.push_back(PayeeOf(body));
  }
  // Compares each pair once, so a path that returns to a node it has passed is refused. Three
  // channels give four addresses and six comparisons.
  for (size_t a = 0; a < path.size(); ++a) {
    for (size_t b = a + 1; b < path.size(); ++b) {
      if (path[a].Bytes == path[b].Bytes) {
        return Error::Format("payment path passes address {} twice.", fields::ToReadable(path[a]));
      }
    }
  }

  const auto& last = *bodies[n - 1];
  if (PayeeOf(last).Bytes != payee->Address.Bytes) {
    return Error::Format("prove body {}/{} pays address {}, not the payee {}.", n, n,
                         fields::ToReadable(PayeeOf(last)), fields::ToReadable(payee->Address));
  }
  // Must match exactly, unlike body 0, which may be higher: relay fees are added towards the
  // payer, so the last body carries the bare payment amount.
  if (last.PayAmount.GetValue() != init.PayAmount.GetValue()) {
    return Error::Format("prove body {}/{} pays {}, not the payment amount {}.", n, n, last.PayAmount.ToFinString(),
                         init.PayAmount.ToFinString());
  }
  // The channel is held to the payee's only when the payee address names one.
  if (!payee->ChannelId.Bytes.empty() && last.ChannelId.Bytes != payee->ChannelId.Bytes) {
    return Error::Format("prove body {}/{} pays on channel {}, not on the payee's channel {}.", n, n,
                         last.ChannelId.ToHex(), payee->ChannelId.ToHex());
  }
  return Ok();
}

// Checks an arriving body in full before the documents change. An accepted body is filed and
// passed on, and it may then let a relay make its own body or let us sign. An error returned from
// here makes handleMessageUnsafe send an error statement and end the payment.
Error DurnquistActionInstance::durnquistProveBodyArrive(
    bool isUpstream, const protocol::MsgBroadcastChannelStatementProveBody& msg) {
  auto& pay = billDocuments->ChainPayment;
  const size_t n = pay.ChannelTransferProveHashHalfCheckers.size();
  const size_t i = msg.ProveBodyIndex.V;
  const auto& body = msg.ProveBodyInfo;
  // The index comes from the neighbour and addresses the slots later on. On a path of three
  // channels 0 to 2 pass.
  if (i >= n) return Error("ProveBodyIndex overflow pay channel chain length.");
  // Any other value would read as the left end paying.
  if (body.PayDirection.V != 1 && body.PayDirection.V != 2) {
    return Error::Format("prove body {}/{} pay direction {} is neither 1 nor 2.", i + 1, n, body.PayDirection.V);
  }

  ChannelSideConn* down = downstreamChannelSide();
  if (down != nullptr && down->GetChannelInfo() && body.ChannelId.Bytes == down->GetChannelId().Bytes) {
    // A body on our downstream channel was made by the node we pay, and it must be the channel's
    // next bill as we know it.
    const auto& info = *down->GetChannelInfo();
    BillPtr bill = down->GetReconciliationBill();
    const uint32_t needReuse = bill ? bill->GetReuseVersion() : info.ReuseVersion.V;
    // After bill 7 the body must carry 8, and on a channel without a bill 1, so neither an old
    // body nor one that skips ahead is accepted.
    const uint64_t needNumber = bill ? bill->GetAutoNumber() + 1 : 1;
    if (body.ReuseVersion.V != needReuse) {
      return Error::Format("ProveBody arrive check reuseVersion need {} but got {}.", needReuse,
                           body.ReuseVersion.V);
    }
    if (body.BillAutoNumber.V != needNumber) {
      return Error::Format("ProveBody arrive check autoNumber need {} but got {}.", needNumber,
                           body.BillAutoNumber.V);
    }
    // A payment only shifts money between the two ends. A channel opened with 30 and 10 needs new
    // balances that add up to 40, however often it has paid before.
    auto needTotal = info.GetLeftAndRightTotalAmount();
    if (!needTotal) return Error("ProveBody arrive check channel total can not be formed.");
    auto gotTotal = body.LeftBalance.Add(body.RightBalance);
    if (gotTotal.Failed()) return Error::Format("ProveBody arrive check prove body total error: {}", gotTotal.Err().Text());
    if (!needTotal->Equal(*gotTotal)) {
      return Error::Format("ProveBody arrive check LeftAndRightTotalAmount need {} but got {}.",
                           needTotal->ToFinString(), gotTotal->ToFinString());
    }
    // Reached after reuse version, number and total have matched; signing is refused for as long
    // as this is unset.
    downstreamSubmitProveBodyCheckOK = true;
  }

  if (upstreamLink() == nullptr && i == 0) {
    const auto& init = *payInitMsg;
    // Body 0 may exceed the payment amount by the fees and no more. With an amount of 100 and a
    // highest fee of 2, everything from 100 to 102 passes, both limits included.
    if (body.PayAmount.LessThan(init.PayAmount)) {
      return Error::Format("payment prove body amount {} less than init msg amount {}", body.PayAmount.ToFinString(),
                           init.PayAmount.ToFinString());
    }
    // The highest acceptance fee is the most the payer pays on top, in all.
    auto max = init.PayAmount.Add(init.HighestAcceptanceFee);
    if (max.Failed()) return Error::Format("payment max set amount error: {}", max.Err().Text());
    if (body.PayAmount.MoreThan(*max)) {
      return Error::Format("payment prove body amount {} more than max set amount {}", body.PayAmount.ToFinString(),
                           max->ToFinString());
    }
    if (Error err = checkPayerOwnProveBody(body)) return err;
  }

  // The collector made its own body; nobody may replace it.
  if (downstreamLink() == nullptr && ourProveBodyCompleted && static_cast<int64_t>(i) == ourProveBodyIndex) {
    const auto& ours = billDocuments->ProveBodys.ProveBodys[i];
    if (!ours || !SameBody(*ours, body)) {
      return Error::Format("prove body {}/{} arrived differs from our own prove body.", i + 1, n);
    }
  }
  // A payer or collector appears in its own body only; any other body naming
  // it would have it sign a move on its channel that nobody checked.
  if (!(upstreamLink() && downstreamLink()) && ourProveBodyCompleted &&
      static_cast<int64_t>(i) != ourProveBodyIndex) {
    // Relays are left out of this test because their address rightly stands in two bodies, as
    // payee of one and payer of the next.
    for (const auto* address : {&body.LeftAddress, &body.RightAddress}) {
      if (checkOurAddress(*address)) {
        return Error::Format("prove body {}/{} arrived names our address {} but is not our prove body.", i + 1, n,
                             fields::ToReadable(*address));
      }
    }
    // Nor does our channel appear twice, whatever the addresses: a servicer
    // that books the first body of a channel id as its bill would take
    // another as ours.
    const ChannelSideConn* ours = downstreamLink() ? downstreamChannelSide() : upstreamChannelSide();
    if (ours != nullptr && body.ChannelId.Bytes == ours->GetChannelId().Bytes) {
      return Error::Format("prove body {}/{} carries our channel id {} but is not our prove body.", i + 1, n,
                           body.ChannelId.ToHex());
    }
  }

  log(fmt::format("prove body {}/{} arrived...", i + 1, n));
  fillBillDocumentsUseProveBody(i, body);
  // Passed on before we announce a body of our own, so the next node receives this body ahead of
  // the one derived from it.
  sendLater(getUpOrDownStreamNegativeDirection(isUpstream), msg);
  if (Error err = checkMaybeReportMyProveBody(nullptr)) return err;
  return checkMaybeCanDoSign();
}

// Files the entries, passes the statement on and then sees whether our turn to sign has come. A
// bad entry stops the loop with the earlier ones already filled in, which does no harm to the
// order of things, as the error ends the payment.
Error DurnquistActionInstance::durnquistSignatureArrive(
    bool isUpstream, const protocol::MsgBroadcastChannelStatementSignature& msg, Outcome& outcome) {
  auto& pay = billDocuments->ChainPayment;
  std::string signers;
  const size_t count = std::min<size_t>(msg.Signs.Count.V, msg.Signs.Signs.size());
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = msg.Signs.Signs[i];
    if (!signers.empty()) signers += ", ";
    signers += fields::ToReadable(fields::GetAddress(entry));
    if (Error err = pay.FillSignByPosition(entry)) return err;
  }
  sendLater(getUpOrDownStreamNegativeDirection(isUpstream), msg);
  log("received signatures of " + signers);
  if (Error err = checkMaybeCanDoSign()) return err;
  // The collector signs first and the payer last, so the final signature reaches the collector
  // from upstream, and it is the one that can declare success.
  if (downstreamLink() == nullptr && pay.CheckMustAddressAndSigns().Ok()) {
    logSuccess(fmt::format("collect successfully finished at {}.", LocalTimeOfDayText(options_.Clock->WallNow())));
    protocol::MsgBroadcastChannelStatementSuccessed done;
    BroadcastMessage(done);
    // Passing false keeps the busy flags taken; doCallbackOfSuccessed arranges for their return
    // after the callbacks.
    destroyUnsafe(false);
    outcome = Outcome::kSuccess;
  }
  return Ok();
}

void DurnquistActionInstance::durnquistErrorArrive(bool isUpstream,
                                                    const protocol::MsgBroadcastChannelStatementError& msg) {
  std::fputs(("durnquistErrorArrive: " + OneLine(msg.ErrTip.Str) + "\n").c_str(), stdout);
  std::fflush(stdout);
  sendLater(getUpOrDownStreamNegativeDirection(isUpstream), msg);
  logError(msg.ErrTip.Str);
  // An error statement does not undo a transfer that we signed and that holds all its signatures;
  // it is kept as a success. Otherwise the payment ends here and the flags go back.
  if (!keepSignedTransfer()) destroyUnsafe(true);
}

void DurnquistActionInstance::durnquistSuccessArrive(const protocol::MsgBroadcastChannelStatementSuccessed& msg,
                                                      Outcome& outcome) {
  // The statement alone proves nothing: success needs every required signature in our own
  // documents. Without them the payment ends as failed and no callback runs.
  if (billDocuments->ChainPayment.CheckMustAddressAndSigns().Failed()) {
    logError("sign check failed but got successed message.");
    destroyUnsafe(true);
    return;
  }
  // Success statements start at the collector, so they travel on towards the payer only.
  sendLater(upstreamLink(), msg);
  logSuccess(fmt::format("payment finished successfully at {}.", LocalTimeOfDayText(options_.Clock->WallNow())));
  destroyUnsafe(false);
  outcome = Outcome::kSuccess;
}

// Tells a finished transfer from an open one, whether a message, a time-out or a lost link raises
// the question. Having all signatures is not enough before our own signing step is complete.
bool DurnquistActionInstance::signedTransferComplete() const {
  return ourSignCompleted && billDocuments && billDocuments->ChainPayment.CheckMustAddressAndSigns().Ok();
}

// Ends the payment as a success if the transfer is complete and returns whether it did so. A
// destroyed instance gives false, which keeps the callbacks from running a second time.
bool DurnquistActionInstance::keepSignedTransfer() {
  if (isBeDestroyed || !signedTransferComplete()) return false;
  logSuccess(fmt::format("payment completed without a success statement at {}.",
                         LocalTimeOfDayText(options_.Clock->WallNow())));
  destroyUnsafe(false);
  doCallbackOfSuccessed();
  return true;
}

void DurnquistActionInstance::linkEnded() {
  // Nobody can tell us the outcome any more; a transfer we completed stands.
  lockedThenFlush([&] { (void)keepSignedTransfer(); });
}

void DurnquistActionInstance::handleMessage(bool isUpstream, const protocol::MessagePtr& msg) {
  lockedThenFlush([&] { handleMessageUnsafe(isUpstream, msg); });
}

// Hands one statement to its handler and turns a returned error into an error statement for both
// neighbours. Other message types are ignored.
void DurnquistActionInstance::handleMessageUnsafe(bool isUpstream, const protocol::MessagePtr& msg) {
  // Nothing to act on before the documents exist, nor once the payment ended.
  if (isBeDestroyed || !billDocuments) return;
  // A complete transfer that we signed is final: a later body or signature
  // would only empty its signature slots.
  if (signedTransferComplete() && (msg->Type() == protocol::MsgBroadcastChannelStatementProveBody::kType ||
                                   msg->Type() == protocol::MsgBroadcastChannelStatementSignature::kType)) {
    return;
  }
  Outcome outcome = Outcome::kNone;
  Error err;
  switch (msg->Type()) {
    case protocol::MsgBroadcastChannelStatementProveBody::kType: {
      const auto* m = protocol::MessageCast<protocol::MsgBroadcastChannelStatementProveBody>(msg.get());
      if (m->TransactionDistinguishId.V != transactionDistinguishId.V) return;  // another payment's
      err = durnquistProveBodyArrive(isUpstream, *m);
      break;
    }
    case protocol::MsgBroadcastChannelStatementSignature::kType: {
      const auto* m = protocol::MessageCast<protocol::MsgBroadcastChannelStatementSignature>(msg.get());
      if (m->TransactionDistinguishId.V != transactionDistinguishId.V) return;
      err = durnquistSignatureArrive(isUpstream, *m, outcome);
      break;
    }
    // This statement carries no TransactionDistinguishId to compare, nor does the success
    // statement, so both are taken as meant for the running payment.
    case protocol::MsgBroadcastChannelStatementError::kType:
      durnquistErrorArrive(isUpstream, *protocol::MessageCast<protocol::MsgBroadcastChannelStatementError>(msg.get()));
      return;
    case protocol::MsgBroadcastChannelStatementSuccessed::kType:
      durnquistSuccessArrive(*protocol::MessageCast<protocol::MsgBroadcastChannelStatementSuccessed>(msg.get()),
                             outcome);
      break;
    default:
      return;
  }
  // The error statement is queued before destroyUnsafe, which queues the closing of links behind
  // it; the other way round the neighbours would not receive it.
  if (err && !isBeDestroyed) {
    const std::string text = "(" + roleName() + ") do payment got error: " + err.Text();
    logError(text);
    protocol::MsgBroadcastChannelStatementError stmt;
    stmt.ErrCode = 1;
    stmt.ErrTip = fields::CreateStringMax65535(text);
    BroadcastMessage(stmt);
    destroyUnsafe(true);
  }
  // The outcome is set after destroyUnsafe(false), so the flags are still taken and the callbacks
  // become responsible for them.
  if (outcome == Outcome::kSuccess) doCallbackOfSuccessed();
}

// Handles one side's messages in the order of arrival. The loop ends when the subscription ends or
// when the queue yields no message; the rest of the queue is then emptied.
void DurnquistActionInstance::messageLoop(std::shared_ptr<DurnquistActionInstance> self,
                                          std::shared_ptr<platform::Chan<protocol::MessagePtr>> queue,
                                          bool isUpstream, std::shared_ptr<event::Subscription> sub) {
  for (;;) {
    std::optional<protocol::MessagePtr> msg;
    std::optional<Error> ended;
    platform::Case cases[] = {platform::Case::Recv(queue, msg), platform::Case::Recv(sub->Err(), ended)};
    // Select returns the index of the case that was ready: 0 is a message, 1 the end of the
    // subscription.
    if (platform::Select(cases) != 0) break;
    if (!msg || !*msg) break;
    self->handleMessage(isUpstream, *msg);
  }
  // The reader may end the subscription right behind its last message (a
  // success statement followed by the close of the link): handle what had
  // been delivered before giving up.
  while (auto left = queue->TryRecv()) {
    if (*left) self->handleMessage(isUpstream, *left);
  }
  // Runs after every exit from the loop. If the payment has already ended, keepSignedTransfer
  // returns false at once and nothing happens.
  self->linkEnded();
}

// ---- outcome ----

void DurnquistActionInstance::doCallbackOfSuccessed() {
  // Lock held and the instance destroyed: the documents no longer change.
  // The tasks start behind the statements already made, so a callback's own
  // messages (the reconciliation) follow the success statement.
  auto makeBill = [this](size_t index) {
    // A bill joins the body of one channel with the signed transfer of the whole path.
    auto bill = std::make_shared<channel::OffChainCrossNodeSimplePaymentReconciliationBill>();
    bill->ChannelChainTransferTargetProveBody = *billDocuments->ProveBodys.ProveBodys[index];
    bill->ChannelChainTransferData = billDocuments->ChainPayment;
    return SimplePaymentBillPtr(std::move(bill));
  };
  std::vector<SimplePaymentBillPtr> bills;
  const auto index = static_cast<size_t>(ourProveBodyIndex);
  bills.push_back(makeBill(index));
  // A relay takes part in two channels, the one it collects on and the one it pays on right after
  // it. With our index 1 the bills hold bodies 1 and 2.
  if (GetPayActionInstanceType() == PayActionTypeRelay) bills.push_back(makeBill(index + 1));

  // The busy flags go back once every callback has returned and dropped its
  // copy of the hold, so no new payment starts from the bill that this one
  // replaces, nor before the step that a callback hands it on to is done.
  auto hold = std::make_shared<const FlagsBack>(shared_from_this());
  defer([self = shared_from_this(), bills = std::move(bills), hold = BusyFlagsHold(std::move(hold))]() mutable {
    for (const auto& bill : bills) {
      // One task for each bill, so a relay's two bills are handled independently. Within a task
      // the callbacks run one after another in the order in which they were set.
      platform::Go([self, bill, hold] {
        for (const auto& callback : self->successedBackCall) callback(bill, hold);
      });
    }
    // The job gives up its own copy, so that only the tasks and any copies kept by callbacks
    // decide when the flags go back.
    hold.reset();
  });
}

void DurnquistActionInstance::releaseBusyFlags() {
  if (upstreamSide) upstreamSide->ClearBusinessExclusive();
  if (downstreamSide) downstreamSide->ClearBusinessExclusive();
  if (payCustomer) payCustomer->ClearBusinessExclusive();
  if (collectCustomer) collectCustomer->ClearBusinessExclusive();
}

void DurnquistActionInstance::Destroy() {
  lockedThenFlush([&] { destroyUnsafe(true); });
}

// Ends the instance; a second call does nothing. Called with releaseFlags true when the payment
// ends without success, and with false when doCallbackOfSuccessed follows and returns the flags
// later.
void DurnquistActionInstance::destroyUnsafe(bool releaseFlags) {
  if (isBeDestroyed) return;
  log("payment instance destroyed.");
  isBeDestroyed = true;
  // Wakes the time-out task so that it ends without waiting for its timer. TrySend does not block
  // while the handler is running.
  clearTimeout->TrySend(true);
  for (auto& sub : msgFeedObjs) sub->Unsubscribe();
  // Sent before the log subscriptions end, or their readers would not see the end record.
  logFeeds.Send(NewEndLog());
  for (auto& sub : logFeedObjs) sub->Unsubscribe();
  // Behind the statements still to go out on them.
  if (upstreamSide && (downstreamSide || collectCustomer)) {
    // Just a relay closes links, and of those the ones to other servicer nodes. The links to its
    // customers stay open.
    defer([conn = upstreamSide->ChannelSide->GetConn()] { conn->Close(); });
  }
  if (downstreamSide && (upstreamSide || payCustomer)) {
    defer([conn = downstreamSide->ChannelSide->GetConn()] { conn->Close(); });
  }
  // The channel is free for the next payment only once this one's last
  // statements have left: the neighbour must not read them as the next's.
  if (releaseFlags) defer([self = shared_from_this()] { self->releaseBusyFlags(); });
}

// Waits for the end of the payment or the timer, whichever comes first. The task holds the
// instance, so it lives at least until one of the two has happened.
void DurnquistActionInstance::startTimeoutControl() {
  platform::Go([self = shared_from_this()] {
    platform::Timer timer(self->options_.Timeout, self->options_.Clock);
    std::optional<bool> cleared;
    std::optional<platform::TimePoint> fired;
    platform::Case cases[] = {platform::Case::Recv(self->clearTimeout, cleared),
                              platform::Case::Recv(timer.C(), fired)};
    if (platform::Select(cases) == 0) {
      timer.Stop();
    } else {
      // Test, log and destroy under one hold: a success cannot slip in between.
      self->lockedThenFlush([&] {
        // A transfer that is already complete is kept as a success, even if no success statement
        // came before the timer fired.
        if (!self->isBeDestroyed && !self->keepSignedTransfer()) {
          self->logError("Waiting over 20 seconds, payment has canceled by timeout.");
          self->destroyUnsafe(true);
        }
      });
    }
    // Closed last. On both ways to here isBeDestroyed is already set, so destroyUnsafe returns
    // early and sends nothing more on this channel.
    self->clearTimeout->Close();
  });
}

}  // namespace varkel::skolvid
