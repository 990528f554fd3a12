/*
 * Plays the servicer's end of a payment channel over a scripted WebSocket server, answering a
 * customer client either correctly or in the wrong way the script picks. Serve runs on a
 * connection's own thread: it checks the handshake and the login, registers the customer, then
 * passes each message to Dispatch. A payment gathers its bodies first and its signatures after
 * them, and the finished documents yield the latest bill, which later logins start from. Shared
 * state sits behind mu_, and the Wait methods sleep on cv_ until a handler changes it.
 */
#include "support/test_servicer.hpp"

#include <chrono>
#include <random>
#include <utility>

#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "fields/address.hpp"
#include "platform/tasks/chan.hpp"
#include "protocol/address.hpp"
#include "skolvid/ws_connection.hpp"

namespace varkel::testsupport {

namespace {

// Upper limit for the Wait methods, which come back as soon as their condition holds.
constexpr auto kWatchdog = std::chrono::seconds(20);
constexpr const char* kPath = "/customer/connect";
constexpr const char* kOrigin = "http://127.0.0.1";

using channel::ChannelChainTransferProveBodyInfo;
using channel::DurnquistCompleteDocuments;

// Connection threads and the test's thread may both draw numbers, so the one generator is used
// under a lock.
uint64_t RandomU64() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return gen();
}

Buffer RandomBytes(size_t n) {
  Buffer out(n);
  for (auto& b : out) b = static_cast<uint8_t>(RandomU64());
  return out;
}

// A fixed test account per role; the texts are test passwords only.
account::Account TestAccount(const std::string& role) {
  return account::CreateAccountByPassword("test servicer peer " + role);
}

}  // namespace

// Both lists get n empty slots, so bodies can be filed by index in whatever order they arrive. The
// counts are stored in one byte, so n must stay below 256; OnInitiate checks the path length
// before it calls this.
DurnquistCompleteDocuments EmptyPaymentDocuments(const protocol::MsgRequestInitiatePayment& init, size_t n) {
  DurnquistCompleteDocuments docs;
  docs.ProveBodys.Count = static_cast<uint8_t>(n);
  docs.ProveBodys.ProveBodys.assign(n, std::nullopt);
  docs.ChainPayment.Timestamp = init.Timestamp;
  docs.ChainPayment.OrderNoteHashHalfChecker = init.OrderNoteHashHalfChecker;
  docs.ChainPayment.MustSignCount = 0;
  docs.ChainPayment.ChannelCount = static_cast<uint8_t>(n);
  docs.ChainPayment.ChannelTransferProveHashHalfCheckers.assign(n, std::nullopt);
  return docs;
}

// Puts a body and its hash at the same index and adds both channel ends to the addresses that must
// sign. The index must be below the n the documents were made with. The hash is taken first, so a
// failure there leaves the documents as they were.
Error FileProveBody(DurnquistCompleteDocuments& docs, size_t i, const ChannelChainTransferProveBodyInfo& body) {
  auto half = body.GetSignStuffHashHalfChecker();
  if (half.Failed()) return half.Err();
  docs.ProveBodys.ProveBodys[i] = body;
  docs.ChainPayment.ChannelTransferProveHashHalfCheckers[i] = *half;
  const std::vector<fields::Bytes21> further = {body.LeftAddress, body.RightAddress};
  auto [count, list] =
      fields::CleanAddressListByCharacterSort(docs.ChainPayment.MustSignAddresses, further);
  docs.ChainPayment.MustSignCount = count;
  docs.ChainPayment.MustSignAddresses = std::move(list);
  // Each filing replaces all signatures with empty ones, because the address list they belong to
  // may have changed. All bodies must therefore be filed before anyone signs.
  docs.ChainPayment.MustSigns.assign(count, fields::CreateEmptySign());
  return Ok();
}

namespace {

struct Balances {
  fields::Amount left;
  fields::Amount right;
};

// The body of one channel in which the end on `payerIsLeft`'s side pays.
Result<ChannelChainTransferProveBodyInfo> MakeBody(const fields::Bytes16& channelId, uint32_t reuse,
                                                   uint64_t serial, const fields::Bytes21& left,
                                                   const fields::Bytes21& right, Balances before,
                                                   bool payerIsLeft, const fields::Amount& amount) {
  auto body = channel::CreateEmptyProveBody(channelId);
  body.ReuseVersion = reuse;
  body.BillAutoNumber = serial;
  body.PayDirection = payerIsLeft ? 1 : 2;
  body.PayAmount = amount;
  // The references point into this function's own copy of the balances, so the caller's stay
  // unchanged. With 10 left, 20 right and the left end paying 3, the body states 7 and 23 with
  // direction 1; with the right end paying 3 it states 13 and 17 with direction 2.
  fields::Amount& payer = payerIsLeft ? before.left : before.right;
  fields::Amount& payee = payerIsLeft ? before.right : before.left;
  auto paid = payer.Sub(amount);
  if (paid.Failed()) return paid.Err();
  auto got = payee.Add(amount);
  if (got.Failed()) return got.Err();
  payer = *paid;
  payee = *got;
  body.LeftBalance = before.left;
  body.RightBalance = before.right;
  body.LeftAddress = left;
  body.RightAddress = right;
  return body;
}

// The fee-laden amount on channel k of n when every hop adds `fee`.
Result<fields::Amount> HopAmount(const fields::Amount& amount, const fields::Amount& fee, size_t k,
                                 size_t n) {
  // The payer's channel carries the most. With amount 10, fee 1 and n = 3, channel 2 carries 10,
  // channel 1 carries 11 and channel 0 carries 12, since one fee is added for each channel still
  // ahead.
  fields::Amount total = amount;
  for (size_t hop = k + 1; hop < n; ++hop) {
    if (fee.IsEmpty()) break;
    auto sum = total.Add(fee);
    if (sum.Failed()) return sum.Err();
    total = *sum;
  }
  return total;
}

// A fake channel far along the path, with room for any test amount.
Balances FakeChannelBalances() {
  return {fields::Amount(248, 1, Buffer{0x0F, 0x42, 0x40}), fields::Amount(248, 1, Buffer{0x0F, 0x42, 0x40})};
}

// Fifteen bytes of 0xF0 and then k, so the made-up channels of one path differ from each other as
// long as k fits in a byte.
fields::Bytes16 FakeChannelId(size_t k) {
  Buffer id(16, 0xF0);
  id[15] = static_cast<uint8_t>(k);
  return fields::Bytes16(id);
}

// One end's satoshi count exactly as the bill states it, present or absent.
fields::SatoshiVariation BillSatoshi(const channel::ReconciliationBalanceBill& bill, bool left) {
  // The fields are read from the concrete bill types so that the flag for presence is carried over
  // along with the count. A bill of neither type gives two absent counts.
  if (const auto* r = dynamic_cast<const channel::OffChainFormPaymentChannelRealtimeReconciliation*>(&bill)) {
    return left ? r->LeftSatoshi : r->RightSatoshi;
  }
  if (const auto* s = dynamic_cast<const channel::OffChainCrossNodeSimplePaymentReconciliationBill*>(&bill)) {
    return left ? s->ChannelChainTransferTargetProveBody.LeftSatoshi
                : s->ChannelChainTransferTargetProveBody.RightSatoshi;
  }
  return {};
}

// Sets the flag even for a count of zero, so that a stated zero differs from an absent count.
fields::SatoshiVariation Stated(uint64_t count) {
  fields::SatoshiVariation v;
  v.NotEmpty = fields::Bool(true);
  v.ValueSAT = count;
  return v;
}

// The hostile changes a forging servicer makes to the customer's own body.
void ForgeBodyZero(ChannelChainTransferProveBodyInfo& body, ServicerScript::Payer mode,
                   const channel::ReconciliationBalanceBillPtr& latest, bool customerIsLeft) {
  // Runs before the body is filed, so the hash and our signatures cover the changed values. Modes
  // without a case here leave the body as it is; some of them act elsewhere in OnInitiate.
  switch (mode) {
    case ServicerScript::Payer::kSatoshiMoved: {
      uint64_t customer = latest ? (customerIsLeft ? latest->GetLeftSatoshi().V : latest->GetRightSatoshi().V) : 0;
      uint64_t ours = latest ? (customerIsLeft ? latest->GetRightSatoshi().V : latest->GetLeftSatoshi().V) : 0;
      // Customer 5 and ours 2 become 4 and 3. At customer 0 there is nothing to take, so the
      // customer's count becomes 1 and ours stays; either way the counts differ from the latest
      // bill.
      if (customer > 0) {
        --customer;
        ++ours;
      } else {
        customer = 1;
      }
      fields::SatoshiVariation c;
      c.NotEmpty = fields::Bool(true);
      c.ValueSAT = customer;
      fields::SatoshiVariation o;
      o.NotEmpty = fields::Bool(true);
      o.ValueSAT = ours;
      body.LeftSatoshi = customerIsLeft ? c : o;
      body.RightSatoshi = customerIsLeft ? o : c;
      break;
    }
    case ServicerScript::Payer::kPaySatoshi:
      body.PaySatoshi.NotEmpty = fields::Bool(true);
      body.PaySatoshi.ValueSAT = 1;
      break;
    case ServicerScript::Payer::kPayDirection3:
      body.PayDirection = 3;
      break;
    case ServicerScript::Payer::kNoSatoshiCounts:
      // Drops the counts that OnInitiate has just copied from the latest bill.
      body.LeftSatoshi = {};
      body.RightSatoshi = {};
      break;
    case ServicerScript::Payer::kSatoshiCountsStated:
      // States both counts outright, as zero when there is no bill, even where the latest bill
      // leaves them absent.
      body.LeftSatoshi = Stated(latest ? latest->GetLeftSatoshi().V : 0);
      body.RightSatoshi = Stated(latest ? latest->GetRightSatoshi().V : 0);
      break;
    default:
      break;
  }
}

Error Send(const skolvid::ConnectionPtr& conn, const protocol::Message& msg) {
  return protocol::SendMsg(*conn, msg);
}

}  // namespace

protocol::PayPathDescribe ServicerScript::DefaultPath() {
  protocol::PayPathDescribe path;
  // One node id makes a path of two channels in OnInitiate: customer to us, and us to the
  // collector.
  path.NodeIdPath.NodeIds = {fields::VarUint4(1)};
  path.Describe = fields::StringMax65535("through the test servicer");
  return path;
}

// State of one connection. Sessions stay in the list after they end, so their records can still be
// read and their positions do not shift. The customer pointer is null until a login has been
// accepted, and Latest and WaitCustomer pass over such sessions.
struct TestServicer::Session {
  std::shared_ptr<ScriptedConn> scripted;
  skolvid::ConnectionPtr conn;
  skolvid::CustomerPtr customer;
  SessionRecord record;  // guarded by the servicer's mu_
  size_t index = 0;
};

// The payment under way. The handlers take their own shared pointer to it under mu_ and then work
// on the documents without the lock, so EndPayment can release payment_ while a handler still
// holds it.
struct TestServicer::Payment {
  bool servicerPays = false;  // the customer collects
  uint64_t txId = 0;
  size_t n = 0;
  DurnquistCompleteDocuments docs;
  // Our own accounts of the path, in the order in which they sign.
  std::vector<account::Account> signers;
  std::weak_ptr<Session> session;
  // Keeps us from signing again when the collecting customer sends its signatures in more than one
  // message.
  bool ourSignsSent = false;
  bool ended = false;
};

Result<std::unique_ptr<TestServicer>> TestServicer::Start(ServicerSetup setup, ServicerScript script) {
  // Later code reads balances and addresses from the channel record without a null test, so a
  // set-up without one is refused here.
  if (!setup.channel) return Error("test servicer: no channel record");
  std::unique_ptr<TestServicer> s(new TestServicer());
  s->servicer_ = account::CreateAccountByPassword(setup.servicerPassword);
  s->channel_ = std::move(setup.channel);
  s->latestBill_ = std::move(setup.latestBill);
  s->payees_ = std::move(setup.payees);
  s->script_ = std::move(script);
  auto server = ScriptedWssServer::Start();
  if (server.Failed()) return server.Err();
  s->server_ = std::move(*server);
  TestServicer* self = s.get();
  // Connections may arrive from this call on, so all the state they read is set before it. The raw
  // pointer holds because the destructor joins the connection threads before the object goes.
  s->server_->Serve([self](std::shared_ptr<ScriptedConn> conn) { self->Serve(std::move(conn)); });
  return s;
}

// The flag and the wake-up free a reader paused by StopReading, and closing the connections ends
// blocked reads. The join comes after mu_ is released, since each connection thread takes that
// mutex on its way out.
TestServicer::~TestServicer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    for (auto& s : sessions_) s->scripted->Close();
  }
  server_.reset();  // joins every connection's thread
}

std::string TestServicer::Url() const { return server_->Url(kPath); }
std::string TestServicer::Gateway() const { return server_->Gateway(); }

void TestServicer::SetScript(ServicerScript script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

void TestServicer::Serve(std::shared_ptr<ScriptedConn> scripted) {
  auto session = std::make_shared<Session>();
  session->scripted = scripted;
  session->conn = skolvid::NewWsConnection(scripted->Conn());
  const auto& req = scripted->Request();
  session->record.target = req.target;
  session->record.origins = req.Values("Origin");
  session->record.subprotocols = req.Values("Sec-WebSocket-Protocol");
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    session->index = sessions_.size();
    sessions_.push_back(session);
    // The login steps below use this one copy; a script set later reaches the session through
    // Dispatch.
    script = script_;
  }
  // Every way out of Serve passes through here. The connection is closed before the end is
  // counted, so a caller of WaitSessionsEnded finds it closed. An empty text marks an ordinary end
  // and adds no refusal.
  auto finish = [&](std::string refusal) {
    session->conn->Close();
    std::lock_guard lock(mu_);
    if (!refusal.empty()) session->record.refusals.push_back(std::move(refusal));
    session->record.ended = true;
    ++ended_;
    cv_.notify_all();
  };

  if (req.target != kPath) return finish("path " + req.target);
  // The whole list is compared, so a missing or repeated Origin header is refused just like a
  // wrong value.
  if (session->record.origins != std::vector<std::string>{kOrigin}) return finish("origin");
  if (!session->record.subprotocols.empty()) return finish("subprotocol");

  // The login is read directly from the connection, before StartMessageListen takes over the
  // reading. It is recorded as well, so WaitReceived can find it.
  auto first = protocol::ReceiveMsg(*session->conn);
  if (first.Failed()) return finish("first read: " + first.Err().Text());
  {
    std::lock_guard lock(mu_);
    session->record.received.push_back(first->msg);
  }
  auto login = protocol::MessageCast<protocol::MsgLogin>(first->msg);
  if (!login) return finish("first message type " + std::to_string(first->msg->Type()));

  auto side = skolvid::NewChannelSideByConn(session->conn);
  side->SetChannelInfo(channel_);
  side->SetAddresses(fields::Bytes21(servicer_.Address), login->CustomerAddress);
  auto customer = std::make_shared<skolvid::Customer>(side);
  customer->LanguageSet = login->LanguageSet;
  customer->DoRegister(login->ChannelId, login->CustomerAddress);

  std::shared_ptr<Session> displaced;
  channel::ReconciliationBalanceBillPtr bill;
  {
    std::lock_guard lock(mu_);
    session->customer = customer;
    bill = latestBill_;
    if (script.displaceOnRelogin) {
      // Looks for a live session of the same customer address; if several match, the newest one is
      // taken because later entries overwrite earlier ones.
      for (auto& other : sessions_) {
        if (other != session && other->customer && !other->record.ended &&
            other->customer->GetCustomerAddress() == customer->GetCustomerAddress()) {
          displaced = other;
        }
      }
    }
  }
  side->SetReconciliationBill(bill);
  // Called without mu_, which the displaced session's own thread needs in order to finish.
  if (displaced) displaced->customer->DoDisplacementOffline(*customer);

  switch (script.login) {
    case ServicerScript::Login::kReply:
    case ServicerScript::Login::kReplyNoBill: {
      protocol::MsgLoginCheckLastestBill reply;
      reply.ProtocolVersion = script.protocolVersion;
      // With kReplyNoBill the client is told of no bill, while our side keeps the one set above
      // and still builds later payments on it.
      reply.SetLastBill(script.login == ServicerScript::Login::kReply ? bill : nullptr);
      (void)Send(session->conn, reply);
      break;
    }
    case ServicerScript::Login::kError: {
      protocol::MsgError reply;
      reply.ErrCode = 1;
      reply.ErrTip = fields::StringMax65535(script.loginErrTip);
      (void)Send(session->conn, reply);
      break;
    }
    case ServicerScript::Login::kOtherType:
      (void)Send(session->conn, protocol::MsgHeartbeat{});
      break;
    case ServicerScript::Login::kSilent:
      break;
  }
  {
    std::lock_guard lock(mu_);
    // Counted after the scripted answer, so once WaitCustomer returns in time that step is over.
    // Logins answered with an error, another type or silence count too, and such connections go on
    // being served.
    ++loggedIn_;
    cv_.notify_all();
  }

  auto queue = std::make_shared<platform::Chan<protocol::MessagePtr>>(8);
  auto sub = side->SubscribeMessage(queue);
  if (sub.Failed()) return finish("subscribe: " + sub.Err().Text());
  // Listening starts only after the subscription is in place, so the first message already has a
  // queue to go to.
  side->StartMessageListen();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // While reading is stopped, nothing is taken from the queue, which holds eight messages. A
      // thread already waiting in Select below still handles one more message before it pauses
      // here. The stop flag also ends the wait, or the destructor's join would hang.
      cv_.wait(lock, [&] { return !readingStopped_ || stopping_; });
    }
    std::optional<protocol::MessagePtr> msg;
    std::optional<Error> ended;
    platform::Case cases[] = {platform::Case::Recv(queue, msg), platform::Case::Recv((*sub)->Err(), ended)};
    // Index 0 is the queue; the loop ends when the subscription's end is picked or when the queue
    // gives no message.
    if (platform::Select(cases) != 0 || !msg) break;
    Dispatch(session, *msg);
  }
  // The end can be picked while messages are still queued (the logout among
  // them): they came before it and are handled first.
  while (auto rest = queue->TryRecv()) Dispatch(session, *rest);
  (*sub)->Unsubscribe();
  finish("");
}

void TestServicer::Dispatch(const std::shared_ptr<Session>& session, const protocol::MessagePtr& msg) {
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    // Recorded before it is handled, so WaitReceived can return while the answer is still being
    // prepared.
    session->record.received.push_back(msg);
    if (msg->Type() == protocol::MsgCustomerLogout::kType) session->record.loggedOut = true;
    script = script_;
    cv_.notify_all();
  }
  switch (msg->Type()) {
    case protocol::MsgHeartbeat::kType:
      // With answers switched off the customer's heartbeat time is left to grow old.
      if (script.answerHeartbeats) session->customer->UpdateLastestHeartbeatTime();
      break;
    case protocol::MsgRequestPrequeryPayment::kType: {
      protocol::MsgResponsePrequeryPayment reply;
      reply.ErrCode = script.prequeryErrCode;
      if (script.prequeryErrCode != 0) {
        reply.ErrTip = fields::StringMax65535(script.prequeryErrTip);
      } else {
        reply.Notes = fields::StringMax65535(script.prequeryNotes);
        reply.PathForms.PayPaths = script.paths;
      }
      (void)Send(session->conn, reply);
      // The same reply object is sent again with other paths, so the second answer repeats the
      // error code and the notes of the first.
      if (!script.secondPaths.empty()) {
        reply.PathForms.PayPaths = script.secondPaths;
        (void)Send(session->conn, reply);
      }
      break;
    }
    case protocol::MsgRequestInitiatePayment::kType:
      OnInitiate(session, *protocol::MessageCast<protocol::MsgRequestInitiatePayment>(msg));
      break;
    case protocol::MsgBroadcastChannelStatementProveBody::kType:
      OnProveBody(session, *protocol::MessageCast<protocol::MsgBroadcastChannelStatementProveBody>(msg));
      break;
    case protocol::MsgBroadcastChannelStatementSignature::kType:
      OnSignature(session, *protocol::MessageCast<protocol::MsgBroadcastChannelStatementSignature>(msg));
      break;
    case protocol::MsgBroadcastChannelStatementError::kType:
      OnError(*protocol::MessageCast<protocol::MsgBroadcastChannelStatementError>(msg));
      break;
    case protocol::MsgBroadcastChannelStatementSuccessed::kType:
      OnSuccess(session);
      break;
    case protocol::MsgClientInitiateReconciliation::kType:
      OnReconciliation(session, *protocol::MessageCast<protocol::MsgClientInitiateReconciliation>(msg));
      break;
    default:
      break;  // recorded, not answered
  }
}

// The customer pays: we are its downstream neighbour and play every node
// behind it.
void TestServicer::OnInitiate(const std::shared_ptr<Session>& session,
                              const protocol::MsgRequestInitiatePayment& init) {
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    script = script_;
    lastPayment_ = PaymentRecord{};
    lastPayment_.started = true;
  }
  // Tells the customer and records the same reason as the payment's error, so the test can compare
  // the two.
  auto fail = [&](std::string why) {
    protocol::MsgBroadcastChannelStatementError err;
    err.ErrCode = 1;
    err.ErrTip = fields::StringMax65535(why);
    (void)Send(session->conn, err);
    EndPayment(false, std::move(why));
  };
  if (script.payer == ServicerScript::Payer::kErrorStatement) return fail(script.payerErrTip);
  if (script.payer == ServicerScript::Payer::kSilent) return;
  if (init.TargetPath.CheckFitsDocuments().Failed()) return fail("path too long");

  // One node id gives n = 2 and three nodes: the customer at 0, us at 1 and the collector at 2.
  // Node 0 stays blank, because body 0 takes its addresses from the channel record.
  const size_t n = init.TargetPath.NodeIdCount() + 1;
  // Nodes 0..n: the customer, us, then made-up relays and the collector: the
  // payee when we hold its key, else a made-up one.
  std::vector<account::Account> nodes(n + 1);
  nodes[1] = servicer_;
  for (size_t k = 2; k <= n; ++k) nodes[k] = TestAccount(k == n ? "collector" : "relay " + std::to_string(k));
  std::optional<fields::Bytes16> payeeChannel;
  auto payee = protocol::ParseChannelAccountAddress(init.PayeeChannelAddr.Value());
  // The payee's real account is used only when we hold its key, since the collector has to sign
  // below. With a single channel we are the collector ourselves, so nothing is replaced.
  if (n >= 2 && payee.Ok() && script.payer != ServicerScript::Payer::kPayeeReplaced) {
    for (const auto& acc : payees_) {
      if (acc.Address != payee->Address.Bytes) continue;
      nodes[n] = acc;
      // An address that names no channel leaves this unset, and the last body then gets a made-up
      // channel id.
      if (!payee->ChannelId.Bytes.empty()) payeeChannel = payee->ChannelId;
    }
  }

  auto pay = std::make_shared<Payment>();
  pay->txId = init.TransactionDistinguishId.V;
  pay->n = n;
  pay->docs = EmptyPaymentDocuments(init, n);
  pay->session = session;
  // For n = 3 the order is nodes 3, 2, 1. The customer is left out because it signs for itself.
  for (size_t k = n; k >= 1; --k) pay->signers.push_back(nodes[k]);

  // Bodies from the collector's end back to the customer's channel.
  const auto& side = session->customer->GetChannelSide();
  // The index is lowered inside the test, so n = 2 visits 1 and then 0 without the unsigned
  // counter wrapping round.
  for (size_t k = n; k-- > 0;) {
    auto amount = HopAmount(init.PayAmount, script.relayFee, k, n);
    // Only the customer's own channel is raised, so it is asked for more than the amount and fees
    // come to.
    if (amount.Ok() && k == 0 && script.bodyZeroExtra.IsNotEmpty()) amount = amount->Add(script.bodyZeroExtra);
    if (amount.Ok() && k + 1 == n && k > 0 && script.payer == ServicerScript::Payer::kPayeePaidLess) {
      amount = amount->Sub(fields::Amount(0, 1, Buffer{1}));
    }
    if (amount.Failed()) return fail(amount.Err().Text());
    // A placeholder, since a Result needs a value or an error; each branch below assigns the real
    // one.
    Result<ChannelChainTransferProveBodyInfo> body = Error("unset");
    if (k == 0) {
      auto latest = side->GetReconciliationBill();
      // Before the first bill the opening amounts of the channel record are the balances. With 10
      // and 20 there and the left customer paying 3, body 0 states 7 and 23.
      Balances before = latest ? Balances{latest->GetLeftBalance(), latest->GetRightBalance()}
                               : Balances{channel_->LeftAmount, channel_->RightAmount};
      body = MakeBody(side->GetChannelId(), side->GetAvailableReuseVersion(),
                      side->GetAvailableAutoNumber() + 1, channel_->LeftAddress, channel_->RightAddress,
                      before, side->RemoteAddressIsLeft(), *amount);
      // The bill both ends sign keeps the counts of the one before.
      if (body.Ok() && latest) {
        body->LeftSatoshi = BillSatoshi(*latest, true);
        body->RightSatoshi = BillSatoshi(*latest, false);
      }
      // Comes after the counts are copied, because some modes change or clear them, and before the
      // filing, so that the hash matches what is sent.
      if (body.Ok()) ForgeBodyZero(*body, script.payer, latest, side->RemoteAddressIsLeft());
    } else if (k == 1 && script.payer == ServicerScript::Payer::kOurChannelTwice) {
      // Next serial and the channel's total, under our key and the next node's.
      auto latest = side->GetReconciliationBill();
      Balances before = latest ? Balances{latest->GetLeftBalance(), latest->GetRightBalance()}
                               : Balances{channel_->LeftAmount, channel_->RightAmount};
      // Uses the same channel id and serial as body 0, so one channel stands twice in a single
      // payment.
      body = MakeBody(side->GetChannelId(), side->GetAvailableReuseVersion(), side->GetAvailableAutoNumber() + 1,
                      fields::Bytes21(nodes[1].Address), fields::Bytes21(nodes[2].Address), before, true, *amount);
    } else {
      const fields::Bytes16 id = k + 1 == n && payeeChannel ? *payeeChannel : FakeChannelId(k);
      body = MakeBody(id, 1, 1, fields::Bytes21(nodes[k].Address), fields::Bytes21(nodes[k + 1].Address),
                      FakeChannelBalances(), true, *amount);
    }
    if (body.Failed()) return fail(body.Err().Text());
    if (Error err = FileProveBody(pay->docs, k, *body)) return fail(err.Text());
    protocol::MsgBroadcastChannelStatementProveBody stmt;
    stmt.TransactionDistinguishId = pay->txId;
    stmt.ProveBodyIndex = static_cast<uint8_t>(k);
    stmt.ProveBodyInfo = *body;
    (void)Send(session->conn, stmt);
  }

  // Everyone behind the customer signs, collector first.
  for (size_t i = 0; i < pay->signers.size(); ++i) {
    // Fills the signature into our documents and returns the entry to send. The bodies are all
    // filed by now, as a later filing would wipe it.
    auto entry = pay->docs.ChainPayment.DoSignFillPosition(pay->signers[i]);
    if (entry.Failed()) return fail(entry.Err().Text());
    fields::Sign sent = *entry;
    if (i == 0 && script.payer == ServicerScript::Payer::kBadSignature) {
      // One flipped bit spoils the collector's signature, the first one sent; the others go out as
      // they were made.
      sent.Signature.Bytes[7] ^= 0x01;
      (void)pay->docs.ChainPayment.FillSignByPosition(sent);
    }
    protocol::MsgBroadcastChannelStatementSignature stmt;
    stmt.TransactionDistinguishId = pay->txId;
    (void)stmt.Signs.Append(sent);
    (void)Send(session->conn, stmt);
  }
  pay->ourSignsSent = true;
  std::lock_guard lock(mu_);
  // Set last, which is early enough: the customer's signature is dispatched on this same thread
  // and so cannot be handled before this method returns.
  payment_ = pay;
}

// Called from the test's thread. It only opens the payment; the rest follows on the connection's
// thread as the customer answers with its body, its signature and its success message.
Error TestServicer::StartPayToCustomer(const fields::Amount& amount) {
  auto session = Latest();
  if (!session || !session->customer) return Error("test servicer: no customer");
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    script = script_;
    lastPayment_ = PaymentRecord{};
    lastPayment_.started = true;
  }
  const auto& side = session->customer->GetChannelSide();
  protocol::MsgRequestInitiatePayment init;
  init.TransactionDistinguishId = RandomU64();
  init.Timestamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  init.OrderNoteHashHalfChecker = fields::Bytes16(RandomBytes(16));
  init.HighestAcceptanceFee = script.relayFee;
  init.PayAmount = amount;
  // The address has three parts joined by underscores: the customer's readable address, the
  // channel id in hex and a servicer name.
  init.PayeeChannelAddr = fields::StringMax255(
      account::NewAddressReadableFromAddress(side->GetRemoteAddress().Bytes) + "_" +
      side->GetChannelId().ToHex() + "_testservicer");
  init.TargetPath.NodeIds = {fields::VarUint4(1)};

  // Nodes: a made-up payer, us, the customer collecting.
  auto pay = std::make_shared<Payment>();
  pay->servicerPays = true;
  pay->txId = init.TransactionDistinguishId.V;
  pay->n = 2;
  pay->docs = EmptyPaymentDocuments(init, 2);
  pay->session = session;
  // We sign before the made-up payer, and both wait until the customer has signed as collector.
  pay->signers = {servicer_, TestAccount("payer")};
  {
    std::lock_guard lock(mu_);
    // Set before the request goes out, because the customer's body may arrive at once and
    // OnProveBody ignores it without a payment.
    payment_ = pay;
  }
  return Send(session->conn, init);
}

void TestServicer::OnProveBody(const std::shared_ptr<Session>& session,
                               const protocol::MsgBroadcastChannelStatementProveBody& stmt) {
  std::shared_ptr<Payment> pay;
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    pay = payment_;
    script = script_;
  }
  if (!pay || pay->ended || !pay->servicerPays || stmt.TransactionDistinguishId.V != pay->txId) return;
  const auto& side = session->customer->GetChannelSide();
  // The customer is the last node of two channels, so its body must have index 1 and name the
  // channel it logged in with; anything else ends the payment.
  if (stmt.ProveBodyIndex.V != pay->n - 1 || !(stmt.ProveBodyInfo.ChannelId == side->GetChannelId())) {
    return EndPayment(false, "unexpected prove body");
  }
  if (Error err = FileProveBody(pay->docs, pay->n - 1, stmt.ProveBodyInfo)) return EndPayment(false, err.Text());
  // The body is already filed here, so the documents kept for the test include it even when the
  // collector step is scripted to fail.
  if (script.collector == ServicerScript::Collector::kErrorStatement) {
    protocol::MsgBroadcastChannelStatementError err;
    err.ErrCode = 1;
    err.ErrTip = fields::StringMax65535(script.collectorErrTip);
    (void)Send(session->conn, err);
    return EndPayment(false, script.collectorErrTip);
  }
  // Body 0: the made-up payer pays us on a channel of its own, or, forged,
  // on the customer's channel with its next serial and its total.
  auto amount = HopAmount(stmt.ProveBodyInfo.PayAmount, script.relayFee, 0, pay->n);
  if (amount.Failed()) return EndPayment(false, amount.Err().Text());
  const bool forged = script.collector == ServicerScript::Collector::kOurChannelInBodyZero;
  auto latest = side->GetReconciliationBill();
  const Balances customerChannel = latest ? Balances{latest->GetLeftBalance(), latest->GetRightBalance()}
                                          : Balances{channel_->LeftAmount, channel_->RightAmount};
  // The made-up payer is placed on the left and pays. The forged form claims the customer's own
  // channel id, its next serial and its present balances under addresses that are not the
  // customer's.
  auto body = MakeBody(forged ? side->GetChannelId() : FakeChannelId(0),
                       forged ? side->GetAvailableReuseVersion() : 1, forged ? side->GetAvailableAutoNumber() + 1 : 1,
                       fields::Bytes21(pay->signers[1].Address), fields::Bytes21(servicer_.Address),
                       forged ? customerChannel : FakeChannelBalances(), true, *amount);
  if (body.Failed()) return EndPayment(false, body.Err().Text());
  if (Error err = FileProveBody(pay->docs, 0, *body)) return EndPayment(false, err.Text());
  protocol::MsgBroadcastChannelStatementProveBody out;
  out.TransactionDistinguishId = pay->txId;
  out.ProveBodyIndex = 0;
  out.ProveBodyInfo = *body;
  (void)Send(session->conn, out);
}

// Serves both directions. Signatures are first filled in by position; then a paying servicer adds
// its own, while for a paying customer a full set completes the payment.
void TestServicer::OnSignature(const std::shared_ptr<Session>& session,
                               const protocol::MsgBroadcastChannelStatementSignature& stmt) {
  std::shared_ptr<Payment> pay;
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    pay = payment_;
    script = script_;
  }
  if (!pay || pay->ended || stmt.TransactionDistinguishId.V != pay->txId) return;
  // Bounded by the stated count and by the real list size, so a count of 3 with two entries reads
  // two.
  for (size_t i = 0; i < stmt.Signs.Count.V && i < stmt.Signs.Signs.size(); ++i) {
    if (Error err = pay->docs.ChainPayment.FillSignByPosition(stmt.Signs.Signs[i])) {
      return EndPayment(false, err.Text());
    }
  }
  if (pay->servicerPays) {
    if (pay->ourSignsSent) return;
    // The collecting customer has signed: we sign, then our made-up payer.
    for (const auto& acc : pay->signers) {
      auto entry = pay->docs.ChainPayment.DoSignFillPosition(acc);
      if (entry.Failed()) return EndPayment(false, entry.Err().Text());
      protocol::MsgBroadcastChannelStatementSignature out;
      out.TransactionDistinguishId = pay->txId;
      (void)out.Signs.Append(*entry);
      (void)Send(session->conn, out);
    }
    // From here the payment waits for the customer's success message, which OnSuccess handles.
    pay->ourSignsSent = true;
    return;
  }
  // The paying customer signs last; a complete transfer ends the payment.
  if (pay->docs.ChainPayment.CheckMustAddressAndSigns().Failed()) return;
  const auto& side = session->customer->GetChannelSide();
  // Reached only with a full set of signatures; until then the payment stays open for further
  // messages. Saving makes these documents the side's latest bill.
  if (Error err = side->UncheckSignSaveBillByCompleteDocuments(pay->docs)) {
    return EndPayment(false, err.Text());
  }
  {
    std::lock_guard lock(mu_);
    // Kept outside the session too, so that the next login is offered this bill.
    latestBill_ = side->GetReconciliationBill();
  }
  // The bill is already stored at this point, so a customer that never hears of the success is
  // offered it at its next login.
  if (script.payer == ServicerScript::Payer::kCloseAfterSignature) {
    session->scripted->Close();
  } else if (script.payer != ServicerScript::Payer::kWithholdSuccess) {
    (void)Send(session->conn, protocol::MsgBroadcastChannelStatementSuccessed{});
  }
  EndPayment(true, "");
}

// Matters only when the customer collects. Its success message claims that the transfer is
// complete, so a signature still absent ends the payment as failed, where OnSignature would have
// waited.
void TestServicer::OnSuccess(const std::shared_ptr<Session>& session) {
  std::shared_ptr<Payment> pay;
  {
    std::lock_guard lock(mu_);
    pay = payment_;
  }
  if (!pay || pay->ended || !pay->servicerPays) return;
  if (Error err = pay->docs.ChainPayment.CheckMustAddressAndSigns()) return EndPayment(false, err.Text());
  const auto& side = session->customer->GetChannelSide();
  if (Error err = side->UncheckSignSaveBillByCompleteDocuments(pay->docs)) {
    return EndPayment(false, err.Text());
  }
  {
    std::lock_guard lock(mu_);
    latestBill_ = side->GetReconciliationBill();
  }
  EndPayment(true, "");
}

void TestServicer::OnError(const protocol::MsgBroadcastChannelStatementError& stmt) {
  EndPayment(false, stmt.ErrTip.Value());
}

// Copies the documents before letting the payment go, all under one lock, so a woken
// WaitPaymentEnded sees the result and the released payment together. With no payment set, only
// the result and the error text are recorded.
void TestServicer::EndPayment(bool succeeded, std::string error) {
  std::lock_guard lock(mu_);
  if (payment_) {
    payment_->ended = true;
    lastPayment_.documents = payment_->docs;
  }
  lastPayment_.succeeded = succeeded;
  lastPayment_.error = std::move(error);
  payment_.reset();
  cv_.notify_all();
}

void TestServicer::OnReconciliation(const std::shared_ptr<Session>& session,
                                    const protocol::MsgClientInitiateReconciliation& msg) {
  ServicerScript script;
  {
    std::lock_guard lock(mu_);
    script = script_;
  }
  if (script.reconciliation == ServicerScript::Reconciliation::kSilent) return;
  const auto& side = session->customer->GetChannelSide();
  auto simple = std::dynamic_pointer_cast<const channel::OffChainCrossNodeSimplePaymentReconciliationBill>(
      side->GetReconciliationBill());
  // The cast gives null for no bill as well as for one already reconciled, and neither gets an
  // answer.
  if (!simple) return;  // nothing to reconcile
  auto recon = simple->ConvertToRealtimeReconciliation();
  // Tells which signature slot is the customer's; ours goes into the other one.
  const bool customerLeft = recon.LeftAddress == side->GetRemoteAddress();
  (customerLeft ? recon.LeftSign : recon.RightSign) = msg.SelfSign;

  auto signer = script.reconciliation == ServicerScript::Reconciliation::kThirdKey ? TestAccount("third")
                                                                                  : servicer_;
  // Signing works on a copy, so a wrong key or a spoiled signature never gets into the bill that
  // might be kept.
  auto mine = recon;
  auto filled = mine.FillTargetSignature(signer);
  if (!filled.Entry) return;
  fields::Sign entry = *filled.Entry;
  if (script.reconciliation == ServicerScript::Reconciliation::kFlippedSignature) {
    entry.Signature.Bytes[3] ^= 0x80;
  }
  // In the other modes our side keeps its old bill, as a servicer whose answer does not hold up
  // has not reconciled.
  const bool countersign = script.reconciliation == ServicerScript::Reconciliation::kCountersign ||
                           script.reconciliation == ServicerScript::Reconciliation::kHoldFirst;
  if (countersign) {
    (customerLeft ? recon.RightSign : recon.LeftSign) = entry;
    // The new bill is kept only when both signatures pass the check, but the reply below is sent
    // in either case.
    if (recon.CheckAddressAndSign().Ok()) {
      auto kept = std::make_shared<const channel::OffChainFormPaymentChannelRealtimeReconciliation>(recon);
      side->SetReconciliationBill(kept);
      std::lock_guard lock(mu_);
      latestBill_ = kept;
    }
  }
  protocol::MsgServicerRespondReconciliation reply;
  reply.SelfSign = entry;
  if (script.reconciliation == ServicerScript::Reconciliation::kHoldFirst) {
    std::optional<protocol::MsgServicerRespondReconciliation> held;
    {
      std::lock_guard lock(mu_);
      // The first request gets no answer. The second gets the held one and then its own, and
      // requests after that get one each, because the exchange empties the held slot.
      if (!heldOnce_) {
        heldOnce_ = true;
        heldAnswer_ = reply;
        return;
      }
      held = std::exchange(heldAnswer_, std::nullopt);
    }
    if (held) (void)Send(session->conn, *held);
  }
  (void)Send(session->conn, reply);
}

// Gives the newest session with a customer, even one that has already ended; null when nobody has
// logged in.
std::shared_ptr<TestServicer::Session> TestServicer::Latest() const {
  std::lock_guard lock(mu_);
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if ((*it)->customer) return *it;
  }
  return nullptr;
}

// The count covers all logins since the start, so a test of a second login waits for 2. After a
// timeout it still returns the newest customer there is, or null.
skolvid::CustomerPtr TestServicer::WaitCustomer(size_t count) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kWatchdog, [&] { return loggedIn_ >= count; });
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if ((*it)->customer) return (*it)->customer;
  }
  return nullptr;
}

// Refused connections are counted as ended too; false means the time ran out.
bool TestServicer::WaitSessionsEnded(size_t count) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kWatchdog, [&] { return ended_ >= count; });
}

std::vector<SessionRecord> TestServicer::Sessions() const {
  std::lock_guard lock(mu_);
  std::vector<SessionRecord> out;
  for (const auto& s : sessions_) out.push_back(s->record);
  return out;
}

// Sessions are numbered in order of connection, refused ones included. The search covers messages
// already received and returns the first of that type, or null after the time limit.
protocol::MessagePtr TestServicer::WaitReceived(size_t session, uint8_t type) {
  std::unique_lock lock(mu_);
  protocol::MessagePtr found;
  cv_.wait_for(lock, kWatchdog, [&] {
    if (session >= sessions_.size()) return false;
    for (const auto& m : sessions_[session]->record.received) {
      if (m->Type() == type) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

channel::ReconciliationBalanceBillPtr TestServicer::LatestBill() const {
  std::lock_guard lock(mu_);
  return latestBill_;
}

PaymentRecord TestServicer::LastPayment() const {
  std::lock_guard lock(mu_);
  return lastPayment_;
}

// After a timeout the record is returned as it stands, so the caller must look at its result and
// not take the return as success.
PaymentRecord TestServicer::WaitPaymentEnded() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kWatchdog, [&] { return lastPayment_.started && !payment_; });
  return lastPayment_;
}

Error TestServicer::Inject(ByteView frame) {
  auto s = Latest();
  if (!s) return Error("test servicer: no customer");
  return s->scripted->SendText(frame);
}

// Joins the frames, each with its own header, into one buffer for a single send, so the client can
// find several messages waiting at once.
Error TestServicer::InjectBurst(const std::vector<Buffer>& frames) {
  auto s = Latest();
  if (!s) return Error("test servicer: no customer");
  Buffer raw;
  for (const Buffer& frame : frames) {
    Buffer header = ServerFrameHeader(platform::WsOpcode::kText, frame.size());
    raw.insert(raw.end(), header.begin(), header.end());
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  return s->scripted->SendRaw(raw);
}

Error TestServicer::InjectOversize() {
  auto s = Latest();
  if (!s) return Error("test servicer: no customer");
  // The header announces one byte more than the allowed maximum and no payload follows, so the
  // client has to decide on the length alone.
  return s->scripted->SendTextHeaderOnly(platform::kWsMaxPayload + 1);
}

void TestServicer::CloseCustomer() {
  if (auto s = Latest()) s->scripted->Close();
}

void TestServicer::StopReading() {
  std::lock_guard lock(mu_);
  // Nobody is woken, since no wait depends on this becoming true; ResumeReading does wake the
  // paused thread.
  readingStopped_ = true;
}

void TestServicer::ResumeReading() {
  std::lock_guard lock(mu_);
  readingStopped_ = false;
  cv_.notify_all();
}

void TestServicer::ResetCustomer() {
  if (auto s = Latest()) s->scripted->Reset();
}

void TestServicer::Displace() {
  auto s = Latest();
  if (!s) return;
  // Stands in for the newer login that takes over.
  auto [ours, theirs] = skolvid::NewMemoryConnPair();
  // The displacement call needs a customer object to give way to, so one is built on an in-memory
  // connection that lives only for this call.
  skolvid::Customer newer(skolvid::NewChannelSideByConn(ours));
  s->customer->DoDisplacementOffline(newer);
  theirs->Close();
}

}  // namespace varkel::testsupport
