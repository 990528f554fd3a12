// The client's handlers over an in-memory servicer connection: the test
// plays the servicer's end of the pair and records the page.

#include <gtest/gtest.h>

#include <secp256k1.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "client/bill_store.hpp"
#include "client/client.hpp"
#include "channel/codec.hpp"
#include "client/signature_machine.hpp"
#include "client_test_util.hpp"
#include "fields/address.hpp"
#include "platform/files/files.hpp"
#include "protocol/messages.hpp"
#include "protocol/transport.hpp"
#include "skolvid/connection.hpp"
#include "support/https_service.hpp"

namespace varkel::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Polls a condition that other tasks make true, under the watchdog.
bool VerifiesWithReference(const fields::Sign& entry, const fields::Bytes32& hash) {
  // One context serves all calls and lives as long as the process.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pub;
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ec_pubkey_parse(ctx, &pub, entry.PublicKey.Bytes.data(), entry.PublicKey.Bytes.size()) != 1)
    return false;
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &sig, entry.Signature.Bytes.data()) != 1) return false;
  secp256k1_ecdsa_signature normal;
  // libsecp256k1 verifies only signatures in low-S form. Without this step a sound signature in
  // high-S form would be reported as false.
  secp256k1_ecdsa_signature_normalize(ctx, &normal, &sig);
  return secp256k1_ecdsa_verify(ctx, &normal, hash.Bytes.data(), &pub) == 1;
}

// Readable address, underscore, servicer name. The name matches the one SetUp gives the link.
std::string PayeeText() { return ThirdAccount().AddressReadable + "_testsrv"; }

// Path i gets node id 10 + i and a predicted fee of (2 + i):248, so PathsReply(2) offers node 10
// for 2:248 and node 11 for 3:248. The tests recognise the chosen path by these numbers.
protocol::MsgResponsePrequeryPayment PathsReply(size_t n) {
  protocol::MsgResponsePrequeryPayment reply;
  reply.ErrCode = 0;
  for (size_t i = 0; i < n; ++i) {
    protocol::PayPathDescribe path;
    path.NodeIdPath.NodeIds = {fields::VarUint4(static_cast<uint32_t>(10 + i))};
    path.PredictPathFee = Units248(static_cast<uint8_t>(2 + i));
    // The double quotes are there on purpose: the page text is expected to lose them and to keep
    // the angle brackets.
    path.Describe = fields::StringMax65535("via <node " + std::to_string(i) + "> \"fast\"");
    reply.PathForms.PayPaths.push_back(path);
  }
  return reply;
}

// Holds both ends of a memory connection: the client works on `side` and `link`, the test reads
// and writes `peer`. Tests that want delivered messages dispatched call startMsgHandler and
// StartMessageListen themselves; the others call the client's handlers directly. A bill can be
// seen in three places, which the tests compare: the channel side, the user's local latest bill
// and the file.
class ClientLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short enough for a test to wait until an unanswered payment gives up. The user was built
    // with this same settings object, so a change made here or in a test body reaches it.
    settings->payment_timeout = 1s;
    auto [ours, theirs] = skolvid::NewMemoryConnPair();
    peer = theirs;
    side = skolvid::NewChannelSideByConn(ours);
    side->SetChannelId(kChannel);
    side->SetChannelInfo(std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord()));
    side->SetAddresses(fields::Bytes21(CustomerAccount().Address), fields::Bytes21(ServicerAccount().Address));
    link = skolvid::NewRelayPayNodeConnect("testsrv", kChannel, true, side);
    user->SetServicerStreamSide(link);
    client->SetPayui(page);
  }
  // Also runs after a failed ASSERT in the test body. Some tests have logged out by then, and a
  // repeated logout must do no harm.
  void TearDown() override { user->Logout(); }

  // The next message the client sent; nullptr when none came in time.
  protocol::MessagePtr Next() {
    auto got = protocol::ReceiveMsgOfTimeout(peer, kWatchdog.count());
    return got.Ok() ? *got : nullptr;
  }
  // Takes the next message off the connection and hands it out as a T. A missing message or
  // another type records a test failure and gives nullptr, so callers assert on the result before
  // they read it.
  template <typename T>
  std::shared_ptr<const T> NextAs() {
    auto msg = Next();
    EXPECT_NE(msg, nullptr);
    if (!msg) return nullptr;
    EXPECT_EQ(msg->Type(), T::kType);
    // The cast below checks nothing at run time, so the type code has to be compared first.
    if (msg->Type() != T::kType) return nullptr;
    return std::static_pointer_cast<const T>(msg);
  }
  // An Error is true when something failed, so callers write ASSERT_FALSE(Deliver(...)) for a
  // message that went out.
  Error Deliver(const protocol::Message& msg) { return protocol::SendMsg(*peer, msg); }

  std::string BillPath() const { return dir.Path() + "/bill_" + ToHex(kChannel.Bytes) + ".dat"; }
  // A missing or unreadable file gives an empty buffer, which is how the tests state that nothing
  // was stored.
  Buffer FileBytes() const {
    auto b = platform::ReadWholeFile(BillPath());
    return b.Ok() ? *b : Buffer{};
  }
  // Each write renames a new file into place.
  ino_t FileInode() const {
    struct stat st {};
    // 0 stands for no file. Comparing the number before and after a call reveals a rewrite even
    // when the new bytes equal the old ones.
    return ::stat(BillPath().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Members are built in the order of declaration: settings needs dir, user needs settings and
  // client needs user. Moving one above what it reads would use an object not yet built.
  TempDir dir;
  std::shared_ptr<ClientSettings> settings = SettingsIn(dir.Path());
  DurnquistUserPtr user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), ChannelRecord(), settings);
  DurnquistClientPtr client = CreateDurnquistClient(nullptr, nullptr, user);
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  skolvid::ConnectionPtr peer;
  skolvid::ChannelSidePtr side;
  // Kept by the fixture so that a test which swaps in another connection can put this one back
  // before it ends.
  skolvid::RelayPaySettleNoderPtr link;
};

// ---- prequery ----

TEST_F(ClientLogic, PrequeryInputErrors) {
  // The rows also fix the order of the checks. Address \"x\" with an empty amount complains about
  // the amount, so both fields are tested for emptiness before the address is parsed. Spaces and
  // newlines count as empty, while a leading tab is not trimmed and ends in a format error.
  struct Case {
    std::string address, amount, want_prefix;
  } cases[] = {
      {"", "1", "Please enter the address."},
      {" \n \n", "1", "Please enter the address."},
      {"x", "", "Please enter the amount."},
      {"x", "\n ", "Please enter the amount."},
      {"\t" + PayeeText(), "1:248", "Address format error: "},
      {PayeeText(), "\t1:248", "Amount format error: "},
      {PayeeText(), "nonsense", "Amount format error: "},
      {PayeeText(), "-5:248", "Amount format error: the amount must be more than zero"},
      {PayeeText(), "0:248", "Amount format error: the amount must be more than zero"},
      {PayeeText(), "0", "Amount format error: "},
      {PayeeText(), "101:248", "Balance \u20B0100:248 not enough for transfer \u20B0101:248"},
  };
  for (const auto& c : cases) {
    std::string got = client->BindFuncPrequeryPayment(c.address, c.amount);
    // Only the start is compared, so rows that end in a colon leave the rest of the message open.
    EXPECT_EQ(got.substr(0, c.want_prefix.size()), c.want_prefix) << got;
    // A refused input must not leave a payment behind that could later be confirmed.
    EXPECT_FALSE(client->PendingPayment().has_value());
  }
}

TEST_F(ClientLogic, PrequeryTrimsAndSendsAndRecordsPending) {
  // An amount equal to the whole balance passes.
  EXPECT_EQ(client->BindFuncPrequeryPayment(" \n" + PayeeText() + "\n ", " 100:248\n"), "");
  auto sent = NextAs<protocol::MsgRequestPrequeryPayment>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->PayeeChannelAddr.Value(), PayeeText());
  EXPECT_EQ(sent->PayAmount.GetValue(), Units248(100).GetValue()) << sent->PayAmount.ToFinString();
  auto pending = client->PendingPayment();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->address.Address.Bytes, ThirdAccount().Address);
  // The payment is pending before the servicer has replied. Its prequeryMsg stays null until
  // dealPrequeryPaymentResult stores the reply, and without it there is no path to confirm.
  EXPECT_EQ(pending->prequeryMsg, nullptr);
}

TEST_F(ClientLogic, PrequeryReplyShowsPathsOnlyForAPendingPayment) {
  // Nothing has been requested yet, so this reply belongs to no payment and must not reach the
  // page.
  client->dealPrequeryPaymentResult(PathsReply(2));
  EXPECT_EQ(page->CountPrefix("SelectPaymentPaths("), 0u);

  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  // Takes the request off the connection, so that a later read starts with what the client sends
  // next.
  ASSERT_NE(Next(), nullptr);
  client->dealPrequeryPaymentResult(PathsReply(2));
  std::string script = page->WaitPrefix("SelectPaymentPaths(");
  ASSERT_FALSE(script.empty());
  // The prefix with its parenthesis is 19 characters and the closing parenthesis is one more,
  // hence size - 20. The remaining argument list becomes a JSON array once it stands in brackets.
  auto args = nlohmann::json::parse("[" + script.substr(19, script.size() - 20) + "]");
  fields::Amount one = Units248(1);
  EXPECT_EQ(args[0], "Transfer \u20B01:248 (" + one.ToQuvoString() + "Quvo) to " + ThirdAccount().AddressReadable);
  // The page shows the predicted fee as it came, 2:248 for the first path; the doubled fee appears
  // only in the later initiation. The quotes around \"fast\" are gone.
  EXPECT_EQ(args[1], nlohmann::json::parse(
                         R"(["via <node 0> fast, total fee: ₰2:248","via <node 1> fast, total fee: ₰3:248"])"));
}

// The page is shown the first list; a later one cannot change what a
// confirmation of path n sends.
TEST_F(ClientLogic, SecondPrequeryReplyIsDropped) {
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  client->dealPrequeryPaymentResult(PathsReply(1));
  auto other = PathsReply(3);
  // If this reply replaced the first, path 2 would exist and path 1 would carry a highest fee of
  // 80:248. The checks below would notice both.
  other.PathForms.PayPaths[0].PredictPathFee = Units248(40);
  client->dealPrequeryPaymentResult(other);
  EXPECT_EQ(page->CountPrefix("SelectPaymentPaths("), 1u);
  EXPECT_EQ(client->BindFuncConfirmPayment(2), "Wrong payment path selected");
  ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
  auto init = NextAs<protocol::MsgRequestInitiatePayment>();
  ASSERT_NE(init, nullptr);
  // Paths count from 1, so path 1 is PayPaths[0]. Its highest accepted fee is twice the predicted
  // one: 2 * 2:248 = 4:248.
  EXPECT_EQ(init->HighestAcceptanceFee.GetValue(), Units248(4).GetValue()) << init->HighestAcceptanceFee.ToFinString();
  EXPECT_EQ(init->TargetPath.NodeIds.at(0).V, 10u);
}

TEST_F(ClientLogic, PrequeryErrorReplyIsShownAsPaymentError) {
  auto reply = std::make_shared<protocol::MsgResponsePrequeryPayment>();
  reply->ErrCode = 3;
  reply->ErrTip = fields::StringMax65535("no \"route\"");
  client->dealMsg(reply);
  // The tip's double quotes are dropped; left in, they would end the script's string argument
  // early.
  EXPECT_EQ(page->WaitPrefix("ShowPaymentError("), "ShowPaymentError(\"Prequery payment error: no route\")");
}

// ---- confirmation ----

TEST_F(ClientLogic, ConfirmRefusals) {
  // Walks through the refusals in the order a payment meets them: nothing pending, no reply yet, a
  // number outside the list, a busy channel, and nothing pending again after a cancel.
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "Pending payment action not find.");
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "Wrong payment path selected");  // no reply yet
  client->dealPrequeryPaymentResult(PathsReply(2));
  // With two paths only 1 and 2 are valid. The values lie on both sides of that range, and the
  // last one does not fit in 32 bits.
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{3}, int64_t{1} << 40}) EXPECT_EQ(client->BindFuncConfirmPayment(n), "Wrong payment path selected");

  ASSERT_TRUE(side->StartBusinessExclusive());  // a collection holds the channel
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "The channel status is occupied. Please try again later");
  // The refused confirmation must not clear a flag that someone else holds.
  EXPECT_TRUE(side->IsInBusinessExclusive());
  side->ClearBusinessExclusive();

  // Cancelling drops the pending payment together with its path list, so the same number now fails
  // for the first reason again.
  client->BindFuncCancelPayment();
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "Pending payment action not find.");
}

TEST_F(ClientLogic, ConfirmStartsPaymentAndTimeoutGivesFlagBackForAnotherPath) {
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  client->dealPrequeryPaymentResult(PathsReply(2));

  // Path 2 is PayPaths[1]: node 11 with a predicted fee of 3:248, which makes the highest accepted
  // fee 6:248.
  ASSERT_EQ(client->BindFuncConfirmPayment(2), "");
  EXPECT_TRUE(side->IsInBusinessExclusive());
  // Nothing went out before the initiation (the refused tries sent nothing).
  auto init = NextAs<protocol::MsgRequestInitiatePayment>();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->HighestAcceptanceFee.GetValue(), Units248(6).GetValue()) << init->HighestAcceptanceFee.ToFinString();
  EXPECT_EQ(init->PayAmount.GetValue(), Units248(1).GetValue()) << init->PayAmount.ToFinString();
  EXPECT_EQ(init->PayeeChannelAddr.Value(), PayeeText());
  EXPECT_EQ(init->TargetPath.NodeIds, std::vector<fields::VarUint4>{fields::VarUint4(11)});
  EXPECT_TRUE(page->WaitPrefix("ShowLogOnPrint(\"---- start new payment at ").size() > 0);
  // Confirming does not use up the pending payment. This is what allows another path to be tried
  // after the timeout.
  EXPECT_TRUE(client->PendingPayment().has_value());

  // Nobody answers: the payment times out and gives the channel back.
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
  ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
  auto again = NextAs<protocol::MsgRequestInitiatePayment>();
  ASSERT_NE(again, nullptr);
  // The second try is a payment of its own with a new id and order hash, not a repeat of the first
  // message.
  EXPECT_NE(again->TransactionDistinguishId.V, init->TransactionDistinguishId.V);
  EXPECT_NE(again->OrderNoteHashHalfChecker.Bytes, init->OrderNoteHashHalfChecker.Bytes);
  // Waits out the second payment too, so that it no longer holds the channel when the fixture logs
  // out.
  EXPECT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
}

// Twice the predicted fee cannot be held in an amount: the confirmation
// fails and the channel is free again for another path.
TEST_F(ClientLogic, FeeTooBigToDoubleGivesTheChannelBack) {
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  auto reply = PathsReply(2);
  // The number is 127 bytes of 0xFF. Twice that needs a 128th byte, which is the case the error
  // below reports. Path 2 keeps its normal fee.
  reply.PathForms.PayPaths[0].PredictPathFee = fields::Amount(255, 127, Buffer(127, 0xFF));
  client->dealPrequeryPaymentResult(reply);
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "Highest acceptance fee error: Amount too big");
  // A flag left set here would make the next confirmation answer that the channel is occupied.
  EXPECT_FALSE(side->IsInBusinessExclusive());
  // Nothing went out for it: the next message is the other path's initiation.
  ASSERT_EQ(client->BindFuncConfirmPayment(2), "");
  auto init = NextAs<protocol::MsgRequestInitiatePayment>();
  ASSERT_NE(init, nullptr);
  // Node 11 belongs to path 2, so the failed try for path 1 sent no initiation ahead of it.
  EXPECT_EQ(init->TargetPath.NodeIds, std::vector<fields::VarUint4>{fields::VarUint4(11)});
}

// A servicer that answers a prequery before the send has even returned: the
// answer finds the pending payment it belongs to.
TEST_F(ClientLogic, PrequeryAnsweredBeforeTheSendReturnsIsShown) {
  // Runs the reply handler inside WriteFrame, so the answer is handled while
  // BindFuncPrequeryPayment is still sending. This fails if the pending payment is recorded only
  // after the send, and it hangs if a lock the handler needs is held across it.
  class AnswersAtOnce final : public skolvid::Connection {
   public:
    explicit AnswersAtOnce(std::function<void()> answer) : answer_(std::move(answer)) {}
    Error WriteFrame(ByteView) override {
      answer_();
      return Ok();
    }
    // There is nothing to read here; the answer comes through the callback.
    Result<Buffer> ReadFrame() override { return Error("closed"); }
    void Close() override {}

   private:
    std::function<void()> answer_;
  };
  // The client reaches this connection through its user. A strong pointer in the callback would
  // close that circle and could keep the client alive.
  std::weak_ptr<DurnquistClient> weak = client;
  auto conn = std::make_shared<AnswersAtOnce>([weak] {
    if (auto c = weak.lock()) c->dealPrequeryPaymentResult(PathsReply(1));
  });
  auto quick = skolvid::NewChannelSideByConn(conn);
  quick->SetChannelId(kChannel);
  quick->SetChannelInfo(std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord()));
  quick->SetAddresses(fields::Bytes21(CustomerAccount().Address), fields::Bytes21(ServicerAccount().Address));
  user->SetServicerStreamSide(skolvid::NewRelayPayNodeConnect("testsrv", kChannel, true, quick));
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  // No waiting is needed: the handler has already run when the call returns.
  EXPECT_EQ(page->CountPrefix("SelectPaymentPaths("), 1u);
  auto pending = client->PendingPayment();
  ASSERT_TRUE(pending.has_value());
  EXPECT_NE(pending->prequeryMsg, nullptr);
  // Puts the memory connection back, so that TearDown logs out over the fixture's own link.
  user->SetServicerStreamSide(link);
}

// ---- collecting ----

TEST_F(ClientLogic, CollectionRefusals) {
  protocol::MsgRequestInitiatePayment init;
  init.PayAmount = Units248(1);

  // 0 turns collecting off. The state is kept on the channel side, where dealInitiatePayment's
  // refusal can be traced to it.
  client->BindFuncChangeAutoCollection(0);
  EXPECT_TRUE(side->IsInCloseAutoCollectionStatus());
  client->dealInitiatePayment(init);
  auto refusal = NextAs<protocol::MsgBroadcastChannelStatementError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->ErrCode.V, 1);
  EXPECT_EQ(refusal->ErrTip.Value(), "Target account closed collection.");
  // A refused request must leave the channel free for the next payment.
  EXPECT_FALSE(side->IsInBusinessExclusive());

  client->BindFuncChangeAutoCollection(5);  // any non-zero is on
  EXPECT_FALSE(side->IsInCloseAutoCollectionStatus());
  // A second non-zero value keeps collecting on; the call sets a state and does not toggle it.
  client->BindFuncChangeAutoCollection(7);
  EXPECT_FALSE(side->IsInCloseAutoCollectionStatus());

  // Collecting is on again, so the busy channel is now the only reason left to refuse.
  ASSERT_TRUE(side->StartBusinessExclusive());
  client->dealInitiatePayment(init);
  refusal = NextAs<protocol::MsgBroadcastChannelStatementError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->ErrTip.Value(), "target collection address channel occupied.");
  EXPECT_TRUE(side->IsInBusinessExclusive());  // still the holder's
}

// ---- success callback, reconciliation and countersignature ----

TEST_F(ClientLogic, SuccessCallbackChecksBeforeStoring) {
  // Starts with the customer's signature alone. The servicer's slot is then filled with a
  // signature made by the wrong key.
  auto third = MakeSimpleBill(1, 1, kChannel, {&CustomerAccount()});
  {
    // A valid signature by a third key in the servicer's slot.
    auto& t = third->ChannelChainTransferData;
    // The signature is genuine and covers the right hash, so it can be told apart only by
    // comparing its key's address with the address of the slot. MustSigns and MustSignAddresses
    // run in parallel, which is why the slot is found by address.
    auto sig = channel::detail::SignHash(ThirdAccount(), *t.GetSignStuffHash());
    for (size_t i = 0; i < t.MustSignAddresses.size(); ++i)
      if (t.MustSignAddresses[i].Bytes == ServicerAccount().Address)
        t.MustSigns[i] = channel::detail::MakeSign(ThirdAccount(), *sig);
  }
  auto reshaped = MakeSimpleBill(1, 1);
  // The signatures still hold for the transfer, but the transfer's hash list was made from the old
  // body. The change has to come after signing for that mismatch to exist.
  reshaped->ChannelChainTransferTargetProveBody.LeftBalance = Units248(100);  // body no longer covered
  // Well signed and covered, but its body names a third party as one end.
  auto stranger = MakeSimpleBill(1, 1);
  {
    auto& body = stranger->ChannelChainTransferTargetProveBody;
    body.LeftAddress = fields::Bytes21(ThirdAccount().Address);
    auto& t = stranger->ChannelChainTransferData;
    // The transfer is pointed at the altered body and signed afresh by both ends. The bill then
    // passes VerifySignature and CheckValidity, and what is left to refuse it is a comparison of
    // the body's ends with those of the channel.
    t.ChannelTransferProveHashHalfCheckers = {*body.GetSignStuffHashHalfChecker()};
    // The old signatures were made before the hash list changed, so each slot is emptied before
    // signing again.
    t.MustSigns.assign(t.MustSignAddresses.size(), fields::CreateEmptySign());
    for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) ASSERT_TRUE(t.DoSignFillPosition(*acc).Ok());
    ASSERT_FALSE(stranger->VerifySignature());
    ASSERT_FALSE(stranger->CheckValidity());
  }
  // These refusals reach neither the page nor any store. The name tells which row failed.
  struct Case {
    const char* name;
    skolvid::SimplePaymentBillPtr bill;
  } silent[] = {
      {"other channel", MakeSimpleBill(1, 1, Cid(0x01))},
      {"servicer did not sign", MakeSimpleBill(1, 1, kChannel, {&CustomerAccount()})},
      {"third key signed", third},
      {"body not in transfer", reshaped},
      {"body names a stranger", stranger},
      {"reuse version 2", MakeSimpleBill(2, 1)},
  };
  for (const auto& c : silent) {
    // Checked after each row, so a bill that slips through is blamed on its own row and not on a
    // later one.
    client->callbackPaymentSuccessed(c.bill);
    EXPECT_EQ(side->GetReconciliationBill(), nullptr) << c.name;
    EXPECT_EQ(user->LocalLatestBill(), nullptr) << c.name;
    EXPECT_TRUE(FileBytes().empty()) << c.name;
  }
  EXPECT_TRUE(page->Scripts().empty());

  // Well signed, but with no stored bill the count starts from 0 and serial 1 is expected. Unlike
  // the rows above, a wrong serial is reported on the page.
  client->callbackPaymentSuccessed(MakeSimpleBill(1, 2));
  EXPECT_EQ(page->WaitPrefix("ShowLogOnPrint("), "ShowLogOnPrint(\"Callback payment successed error: 2 != 0 + 1\", 0, 1)");
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
}

TEST_F(ClientLogic, SerialMustFollowStoredBill) {
  // Makes serial 5 the latest for the user and the file, so that the next acceptable serial is 6.
  ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 5, 90, 60)));
  Buffer before = FileBytes();
  client->callbackPaymentSuccessed(MakeSimpleBill(1, 7));
  EXPECT_EQ(page->WaitPrefix("ShowLogOnPrint("), "ShowLogOnPrint(\"Callback payment successed error: 7 != 5 + 1\", 0, 1)");
  client->callbackPaymentSuccessed(MakeSimpleBill(1, 5));  // a replay of an old serial
  EXPECT_EQ(FileBytes(), before);
  // Saving through the user does not set the side's bill, so null here means that neither callback
  // set it.
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
}

TEST_F(ClientLogic, SuccessStoresBillThenReconcilesAndCountersignatureReplacesItOnce) {
  auto bill = MakeSimpleBill(1, 1);
  client->callbackPaymentSuccessed(bill);
  // Compares pointers: side and user hold the very bill that was passed in, not an equal copy.
  EXPECT_EQ(side->GetReconciliationBill(), bill);
  EXPECT_EQ(user->LocalLatestBill(), bill);
  EXPECT_EQ(FileBytes(), *bill->SerializeWithTypeCode());
  EXPECT_FALSE(page->WaitPrefix("UpdateBalance(").empty());

  auto ours = NextAs<protocol::MsgClientInitiateReconciliation>();
  ASSERT_NE(ours, nullptr);
  // The message carries the customer's signature. The test derives the reconciliation from the
  // bill itself and checks the signature against that hash.
  auto expected = bill->ConvertToRealtimeReconciliation();
  auto hash = expected.SignStuffHash();
  ASSERT_TRUE(hash.Ok());
  EXPECT_TRUE(VerifiesWithReference(ours->SelfSign, *hash));
  EXPECT_EQ(fields::GetAddress(ours->SelfSign).Bytes, CustomerAccount().Address);
  // The reconciliation works in a task of its own that holds the busy flag. Once the flag is free,
  // that task has finished signing and sending.
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));

  // From here the test acts as the servicer: it signs a copy of the same reconciliation and
  // returns only the signature entry.
  auto counter = expected;
  auto made = counter.FillTargetSignature(ServicerAccount());
  ASSERT_FALSE(made.Err);
  protocol::MsgServicerRespondReconciliation reply;
  reply.SelfSign = *made.Entry;
  client->DealServicerRespondReconciliation(reply);
  auto latest = side->GetReconciliationBill();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->TypeCode(), 2);
  EXPECT_FALSE(latest->VerifySignature());
  Buffer on_disk = FileBytes();
  ASSERT_FALSE(on_disk.empty());
  // The file begins with the type code. A 2 shows that the countersigned reconciliation has taken
  // the simple bill's place.
  EXPECT_EQ(on_disk[0], 2);
  EXPECT_EQ(on_disk, *latest->SerializeWithTypeCode());
  EXPECT_EQ(user->LocalLatestBill(), latest);
  {
    std::lock_guard lock(user->changeMux);
    // The matched entry stays in the list. The repeated answer below therefore finds it again and
    // has to be recognised as already stored.
    EXPECT_EQ(user->waitRealtimeReconciliation.size(), 1u);
  }
  // One refresh came from the payment and one from the countersigned bill. Both must have arrived
  // before the repeat, or a late one would look like its effect.
  ASSERT_TRUE(Eventually([&] { return page->CountPrefix("UpdateBalance(") == 2; }));

  // The same answer again: stored already, so no second write or refresh.
  const ino_t inode = FileInode();
  ASSERT_NE(inode, 0u);
  client->DealServicerRespondReconciliation(reply);
  EXPECT_EQ(side->GetReconciliationBill(), latest);
  EXPECT_EQ(user->LocalLatestBill(), latest);
  EXPECT_EQ(FileInode(), inode);
  EXPECT_EQ(FileBytes(), on_disk);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a refresh that must not come
  EXPECT_EQ(page->CountPrefix("UpdateBalance("), 2u);
}

// Payments can complete faster than the servicer answers: each answer is
// matched to the reconciliation its signature holds for.
TEST_F(ClientLogic, CountersignaturesFindTheirReconciliationWhenPaymentsOvertakeThem) {
  auto first = MakeSimpleBill(1, 1);
  client->callbackPaymentSuccessed(first);
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  // The reconciliation holds the busy flag until it has been sent, so the next payment waits for
  // it here.
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
  auto second = MakeSimpleBill(1, 2);
  client->callbackPaymentSuccessed(second);
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
  ASSERT_EQ(side->GetReconciliationBill(), second);

  protocol::MsgServicerRespondReconciliation answers[2];
  for (int i = 0; i < 2; ++i) {
    // Each answer signs the reconciliation of its own bill. The signature is all that is set in
    // the reply, so it alone can tell which payment is meant.
    auto counter = (i == 0 ? first : second)->ConvertToRealtimeReconciliation();
    answers[i].SelfSign = *counter.FillTargetSignature(ServicerAccount()).Entry;
  }
  // The first payment's answer comes late: it is passed over, not stored
  // over the newer bill, and it does not cost the second its match.
  client->DealServicerRespondReconciliation(answers[0]);
  EXPECT_EQ(side->GetReconciliationBill(), second);
  EXPECT_EQ(FileBytes(), *second->SerializeWithTypeCode());
  // The entry for the second payment is still waiting although an answer came before it, and this
  // one replaces the stored bill with serial 2.
  client->DealServicerRespondReconciliation(answers[1]);
  auto latest = side->GetReconciliationBill();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->TypeCode(), 2);
  EXPECT_EQ(latest->GetAutoNumber(), 2u);
  EXPECT_FALSE(latest->VerifySignature());
  EXPECT_EQ(FileBytes(), *latest->SerializeWithTypeCode());
  EXPECT_EQ(user->LocalLatestBill(), latest);
}

// A servicer that never answers cannot make the list of waiting
// reconciliations grow for the life of the session: the oldest go, and the
// newest still finds its answer.
TEST_F(ClientLogic, UnansweredReconciliationsKeepOnlyTheNewestEight) {
  // Eleven payments are three more than the list keeps: serials 1, 2 and 3 are dropped and 4 to 11
  // remain, oldest first.
  constexpr uint64_t kPayments = 11;
  skolvid::SimplePaymentBillPtr last;
  for (uint64_t n = 1; n <= kPayments; ++n) {
    last = MakeSimpleBill(1, n);
    client->callbackPaymentSuccessed(last);
    ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr) << n;
    // Each reconciliation has to finish before the next payment, so that the list fills in the
    // order of the serials.
    ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
  }
  std::vector<uint64_t> waiting;
  {
    std::lock_guard lock(user->changeMux);
    // The second half of the pair is the serial.
    for (const auto& w : user->waitRealtimeReconciliation) waiting.push_back(w.GetReuseVersionAndAutoNumber().second);
  }
  EXPECT_EQ(waiting, (std::vector<uint64_t>{4, 5, 6, 7, 8, 9, 10, 11}));

  protocol::MsgServicerRespondReconciliation reply;
  // Answers the newest entry, which sits at the end of the full list.
  auto counter = last->ConvertToRealtimeReconciliation();
  reply.SelfSign = *counter.FillTargetSignature(ServicerAccount()).Entry;
  client->DealServicerRespondReconciliation(reply);
  auto latest = side->GetReconciliationBill();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->TypeCode(), 2);
  EXPECT_EQ(latest->GetAutoNumber(), kPayments);
  EXPECT_EQ(FileBytes(), *latest->SerializeWithTypeCode());
}

// Without a stored bill a new bill opens the channel record's reuse
// version, whatever it is.
TEST_F(ClientLogic, WithoutStoredBillTheRecordsReuseVersionCounts) {
  // The fixture's user was made from a record with another reuse version, so this test builds its
  // own user and client. They use the fixture's settings, link and page, and so the same bill
  // file.
  auto record = ChannelRecord(3);
  auto user3 = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), record, settings);
  // Side and user must describe the same channel record, so the side is switched to it as well.
  side->SetChannelInfo(std::make_shared<const protocol::RpcDataChannelInfo>(record));
  user3->SetServicerStreamSide(link);
  auto client3 = CreateDurnquistClient(nullptr, nullptr, user3);
  client3->SetPayui(page);
  client3->callbackPaymentSuccessed(MakeSimpleBill(1, 1));  // not this channel's reuse version
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
  EXPECT_TRUE(FileBytes().empty());
  auto bill = MakeSimpleBill(3, 1);
  client3->callbackPaymentSuccessed(bill);
  EXPECT_EQ(side->GetReconciliationBill(), bill);
  EXPECT_EQ(user3->LocalLatestBill(), bill);
  EXPECT_EQ(FileBytes(), *bill->SerializeWithTypeCode());
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  // TearDown logs out only the fixture's user.
  user3->Logout();
}

// A bill the file cannot take still becomes the channel's latest; the user
// is told, and the next write brings the file up to date.
TEST_F(ClientLogic, FailedWriteKeepsTheNewBillAndTheNextWriteCatchesUp) {
  // A plain file where the bill folder belongs makes every write fail, also
  // as root.
  const std::string folder = dir.Path() + "/bills";
  // The directory changes after the user was built, and the write below already goes to the new
  // place.
  settings->bill_directory = folder;
  ASSERT_FALSE(platform::WriteWholeFile(folder, ToBuffer("in the way")));
  auto first = MakeSimpleBill(1, 1);
  client->callbackPaymentSuccessed(first);
  // The bill is taken into memory although the write fails. Only the file stays behind.
  EXPECT_EQ(side->GetReconciliationBill(), first);
  EXPECT_EQ(user->LocalLatestBill(), first);
  EXPECT_FALSE(page->WaitPrefix("ShowPaymentError(\"save bill to disk error: ").empty());
  EXPECT_FALSE(page->WaitPrefix("UpdateBalance(").empty());
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));

  // With the plain file out of the way the next save can create the folder and write the bill.
  ASSERT_FALSE(platform::DeleteFile(folder));
  auto second = MakeSimpleBill(1, 2);
  client->callbackPaymentSuccessed(second);
  EXPECT_EQ(side->GetReconciliationBill(), second);
  auto on_disk = platform::ReadWholeFile(folder + "/bill_" + ToHex(kChannel.Bytes) + ".dat");
  ASSERT_TRUE(on_disk.Ok()) << on_disk.Err().Text();
  EXPECT_EQ(*on_disk, *second->SerializeWithTypeCode());
  // Serial 2 was compared with the bill in memory, which has serial 1. Had the client gone by the
  // file, which was never written, it would have complained that 2 is not 0 + 1.
  EXPECT_EQ(page->CountPrefix("ShowLogOnPrint("), 0u);  // no serial complaint
}

TEST_F(ClientLogic, BadCountersignaturesAreForgotten) {
  auto bill = MakeSimpleBill(1, 1);
  client->callbackPaymentSuccessed(bill);
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  // Each bad answer empties the list of waiting reconciliations. This copy puts it back, so that
  // every row starts with an entry to match against.
  std::vector<channel::OffChainFormPaymentChannelRealtimeReconciliation> recorded;
  {
    std::lock_guard lock(user->changeMux);
    recorded = user->waitRealtimeReconciliation;
  }
  ASSERT_EQ(recorded.size(), 1u);
  auto base = bill->ConvertToRealtimeReconciliation();
  // FillTargetSignature writes into the object it is called on, so each signer gets a copy of its
  // own.
  auto own = base, third = base, flipped = base;
  fields::Sign bad = *flipped.FillTargetSignature(ServicerAccount()).Entry;
  // One changed bit leaves the public key, and so the address, as the servicer's. Only checking
  // the signature itself can find the fault.
  bad.Signature.Bytes[10] ^= 0x01;
  struct Case {
    const char* name;
    fields::Sign entry;
  } cases[] = {
      {"own key", *own.FillTargetSignature(CustomerAccount()).Entry},
      {"third key", *third.FillTargetSignature(ThirdAccount()).Entry},
      {"flipped byte", bad},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(user->changeMux);
      user->waitRealtimeReconciliation = recorded;
    }
    protocol::MsgServicerRespondReconciliation reply;
    reply.SelfSign = c.entry;
    client->DealServicerRespondReconciliation(reply);
    EXPECT_EQ(side->GetReconciliationBill(), bill) << c.name;
    EXPECT_EQ(FileBytes(), *bill->SerializeWithTypeCode()) << c.name;
    std::lock_guard lock(user->changeMux);
    // An answer that fits no waiting entry clears the list, whereas a good answer for an older
    // bill is merely passed over.
    EXPECT_TRUE(user->waitRealtimeReconciliation.empty()) << c.name;
  }
}

TEST_F(ClientLogic, LateCountersignatureDoesNotPutOlderBillOverNewer) {
  auto first = MakeSimpleBill(1, 1);
  client->callbackPaymentSuccessed(first);
  ASSERT_NE(NextAs<protocol::MsgClientInitiateReconciliation>(), nullptr);
  ASSERT_TRUE(Eventually([&] { return !side->IsInBusinessExclusive(); }));
  auto second = MakeSimpleBill(1, 2);
  // The next payment lands before the servicer's answer to the first.
  side->SetReconciliationBill(second);
  // The newer bill is put in place without the callback, so no reconciliation is recorded for it.
  // The list holds only the first payment's entry, and the answer matches that one.
  ASSERT_FALSE(user->SaveLastBillToDisk(second));
  auto counter = first->ConvertToRealtimeReconciliation();
  protocol::MsgServicerRespondReconciliation reply;
  reply.SelfSign = *counter.FillTargetSignature(ServicerAccount()).Entry;
  client->DealServicerRespondReconciliation(reply);
  // The answer is good, but its serial 1 is behind the stored serial 2, so neither the side nor
  // the file changes.
  EXPECT_EQ(side->GetReconciliationBill(), second);
  EXPECT_EQ(FileBytes(), *second->SerializeWithTypeCode());
}

// The payment's busy flag as the engine hands it on: given back (and noted
// here) when the last copy goes.
struct HandedFlag {
  // Guards the two results below, which are written by whichever thread drops the last copy and
  // read by the test.
  std::mutex mu;
  std::condition_variable cv;
  bool back = false;
  bool reconciliationRecorded = false;  // when it went back
  skolvid::BusyFlagsHold Take(const skolvid::ChannelSidePtr& side, const DurnquistUserPtr& user) {
    // The flag is taken before the hold exists, as it would be by a running payment.
    EXPECT_TRUE(side->StartBusinessExclusive());
    // The hold points at nothing; it exists for the function that runs when its last copy goes.
    // That function uses this object, so a HandedFlag must outlive its hold, while side and user
    // are kept alive by the copies it captures.
    return skolvid::BusyFlagsHold(nullptr, [this, side, user](const void*) {
      bool recorded;
      {
        // The list is looked at while the channel is still busy, so the answer tells what had been
        // recorded before another payment could start. The inner scope releases this lock before
        // mu is taken, so the two are never held together.
        std::lock_guard lock(user->changeMux);
        recorded = !user->waitRealtimeReconciliation.empty();
      }
      // Cleared before the waiter is woken, so a test that returns from WaitBack finds the channel
      // free.
      side->ClearBusinessExclusive();
      std::lock_guard lock(mu);
      back = true;
      reconciliationRecorded = recorded;
      cv.notify_all();
    });
  }
  bool WaitBack() {
    std::unique_lock lock(mu);
    // Gives false if the time runs out. Testing `back` also covers a flag that was returned before
    // the wait began.
    return cv.wait_for(lock, kWatchdog, [&] { return back; });
  }
};

// The flag goes from the payment straight to its bill's reconciliation and
// back only once that has signed and sent: no payment can take the channel
// in between.
TEST_F(ClientLogic, PaymentsFlagIsHandedToItsReconciliation) {
  HandedFlag flag;
  auto bill = MakeSimpleBill(1, 1);
  // The hold is passed as a temporary, so the test keeps no copy that could delay its return.
  client->callbackPaymentSuccessed(bill, flag.Take(side, user));
  auto ours = NextAs<protocol::MsgClientInitiateReconciliation>();
  ASSERT_NE(ours, nullptr);
  ASSERT_TRUE(flag.WaitBack());
  std::lock_guard lock(flag.mu);
  // The value was read when the flag came back. Had the flag been returned before the
  // reconciliation was recorded, it would be false even though the entry appeared later.
  EXPECT_TRUE(flag.reconciliationRecorded);
  EXPECT_FALSE(side->IsInBusinessExclusive());
}

// A bill that does not become the channel's latest is not reconciled, and
// its payment's flag goes back at once.
TEST_F(ClientLogic, RefusedBillIsNotReconciled) {
  // Covered and signed by every address its transfer lists, but the
  // transfer leaves out the servicer's end.
  auto bill = MakeSimpleBill(1, 1);
  {
    auto& t = bill->ChannelChainTransferData;
    std::vector<fields::Bytes21> addrs = {fields::Bytes21(CustomerAccount().Address),
                                          fields::Bytes21(ThirdAccount().Address)};
    // The list is put in byte order, with the customer and a third account in it and the servicer
    // missing.
    std::sort(addrs.begin(), addrs.end(), [](const auto& a, const auto& b) { return a.Bytes < b.Bytes; });
    t.MustSignAddresses = addrs;
    // One empty slot for each address, so that each DoSignFillPosition finds the place belonging
    // to its account.
    t.MustSigns.assign(addrs.size(), fields::CreateEmptySign());
    for (const auto* acc : {&CustomerAccount(), &ThirdAccount()}) ASSERT_TRUE(t.DoSignFillPosition(*acc).Ok());
    // Both checks pass, so the bill is sound in itself. It has to be refused because the channel's
    // servicer is not among its signers.
    ASSERT_FALSE(t.CheckMustAddressAndSigns());
    ASSERT_FALSE(bill->CheckValidity());
  }
  HandedFlag flag;
  client->callbackPaymentSuccessed(bill, flag.Take(side, user));
  // No task kept the flag: it came back as the callback's last copy went.
  {
    std::lock_guard lock(flag.mu);
    EXPECT_TRUE(flag.back);
  }
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
  EXPECT_TRUE(FileBytes().empty());
  // The refusal must also leave no entry that a later answer could match.
  std::lock_guard lock(user->changeMux);
  EXPECT_TRUE(user->waitRealtimeReconciliation.empty());
}

// Only the channel's latest bill is reconciled.
TEST_F(ClientLogic, ReconciliationOfABillThatIsNotTheLatestSignsNothing) {
  // Serial 2 becomes the latest for both user and side. One bill older and one newer than it are
  // then tried.
  ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 2, 90, 60)));
  side->SetReconciliationBill(user->LocalLatestBill());
  client->InitiateReconciliation(MakeSimpleBill(1, 1));
  client->InitiateReconciliation(MakeSimpleBill(1, 3));
  EXPECT_FALSE(side->IsInBusinessExclusive());
  // A started reconciliation would have been recorded here, so an empty list shows that neither
  // bill got that far.
  std::lock_guard lock(user->changeMux);
  EXPECT_TRUE(user->waitRealtimeReconciliation.empty());
}

TEST_F(ClientLogic, CountersignatureWithoutReconciliationInProgressDoesNothing) {
  // The channel holds a stored bill, and the answer would countersign its
  // reconciliation; but the client never sent that reconciliation.
  auto bill = MakeSimpleBill(1, 1);
  side->SetReconciliationBill(bill);
  ASSERT_FALSE(user->SaveLastBillToDisk(bill));
  const Buffer on_disk = FileBytes();
  // Taken along with the bytes, since rewriting the same content would not show in the bytes
  // alone.
  const ino_t inode = FileInode();
  ASSERT_FALSE(on_disk.empty());
  auto counter = bill->ConvertToRealtimeReconciliation();
  protocol::MsgServicerRespondReconciliation reply;
  reply.SelfSign = *counter.FillTargetSignature(ServicerAccount()).Entry;
  // The signature would hold for the stored bill, but the list of waiting reconciliations is empty
  // and there is nothing to match it with.
  client->DealServicerRespondReconciliation(reply);
  EXPECT_EQ(side->GetReconciliationBill(), bill);
  EXPECT_EQ(user->LocalLatestBill(), bill);
  EXPECT_EQ(FileInode(), inode);
  EXPECT_EQ(FileBytes(), on_disk);
  // A page refresh would come from a task of its own; it has had its chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(page->Scripts().empty());
}

// ---- session ----

TEST_F(ClientLogic, DisplacementLogsOutOnceAndTellsThePage) {
  client->dealMsg(std::make_shared<protocol::MsgDisplacementOffline>());
  EXPECT_TRUE(user->IsClosed());
  EXPECT_EQ(page->WaitPrefix("Logout("),
            "Logout(\"You have login at another place and this connection has been exited\")");
  // The displacement has already logged the user out. This second call must not send another
  // logout message.
  user->Logout();
  // Exactly one logout message, then the closed stream.
  auto bye = NextAs<protocol::MsgCustomerLogout>();
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->PostBack.Value(), "");
  // nullptr here is the closed stream: the first logout both sent its message and ended the
  // connection.
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(ClientLogic, OtherMessagesHaveNoEffectInDispatch) {
  // The list includes a logout and a login message. Arriving at the client, even those must not
  // end the session or reach the page.
  std::vector<protocol::MessagePtr> passive = {
      std::make_shared<protocol::MsgError>(), std::make_shared<protocol::MsgLoginCheckLastestBill>(),
      std::make_shared<protocol::MsgLogin>(), std::make_shared<protocol::MsgCustomerLogout>(),
      std::make_shared<protocol::MsgRequestPrequeryPayment>(), std::make_shared<protocol::MsgHeartbeat>(),
      std::make_shared<protocol::MsgBroadcastChannelStatementError>(),
      std::make_shared<protocol::MsgClientInitiateReconciliation>()};
  for (const auto& m : passive) client->dealMsg(m);
  EXPECT_FALSE(user->IsClosed());
  EXPECT_TRUE(page->Scripts().empty());
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
}

TEST_F(ClientLogic, ReaderEndEndsDispatchWithNetworkLogout) {
  // The handler starts before the reader, so it is in place when the first message or the end of
  // the link arrives.
  client->startMsgHandler();
  side->StartMessageListen();
  // Closing the servicer's end makes the client's reader stop, which the dispatch takes as the end
  // of the session.
  peer->Close();
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  // The page may be told before the user is closed, so this is polled.
  EXPECT_TRUE(Eventually([&] { return user->IsClosed(); }));
}

TEST_F(ClientLogic, DispatchedMessagesReachTheirHandlers) {
  client->startMsgHandler();
  side->StartMessageListen();
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  // Sent over the connection, so the reply passes through reader and dispatch and not straight
  // into the handler.
  ASSERT_FALSE(Deliver(PathsReply(1)));
  EXPECT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
  ASSERT_FALSE(Deliver(protocol::MsgDisplacementOffline{}));
  // The page is told why the session ended; the dispatch end that follows
  // does not replace it.
  EXPECT_EQ(page->WaitPrefix("Logout("),
            "Logout(\"You have login at another place and this connection has been exited\")");
  // The dispatch task and its workers have ended once they let the client go.
  ASSERT_TRUE(Eventually([&] { return client.use_count() == 1; }));
  // Counted after the tasks have ended; earlier, a second logout script could still have been on
  // its way.
  EXPECT_EQ(page->CountPrefix("Logout("), 1u);
}

// The servicer sends the displacement and closes at once, so the reader's
// end may reach the dispatch task before the message does.
TEST_F(ClientLogic, DisplacementFollowedByTheLinksEndShowsTheDisplacement) {
  // Both events are sent back to back. Whichever reaches the dispatch first, the displacement's
  // text must be the one that is shown.
  client->startMsgHandler();
  side->StartMessageListen();
  ASSERT_FALSE(Deliver(protocol::MsgDisplacementOffline{}));
  peer->Close();
  EXPECT_EQ(page->WaitPrefix("Logout("),
            "Logout(\"You have login at another place and this connection has been exited\")");
  ASSERT_TRUE(Eventually([&] { return client.use_count() == 1; }));
  // The network message must appear neither before the displacement nor after it.
  EXPECT_EQ(page->CountPrefix("Logout("), 1u);
  EXPECT_TRUE(user->IsClosed());
}

// ---- signing service ----

TEST(SignatureMachineTest, SignsOnlyForTheOwnAddress) {
  // The bill comes signed by the servicer alone, so the customer's signature is the one still to
  // be made.
  SignatureMachine machine(CustomerAccountPtr());
  auto bill = MakeSimpleBill(1, 1, kChannel, {&ServicerAccount()});
  channel::DurnquistCompleteDocuments docs;
  docs.ChainPayment = bill->ChannelChainTransferData;
  fields::Bytes21 own(CustomerAccount().Address);
  fields::Bytes21 other(ThirdAccount().Address);

  // Exactly one address is accepted. The list with the own address twice fails on its length
  // although both entries are right.
  EXPECT_EQ(machine.CheckPaydocumentAndFillNeedSignature(docs, {}).Err().Text(), "mustaddrs length error");
  EXPECT_EQ(machine.CheckPaydocumentAndFillNeedSignature(docs, {own, own}).Err().Text(), "mustaddrs length error");
  EXPECT_EQ(machine.CheckPaydocumentAndFillNeedSignature(docs, {other}).Err().Text(),
            "mustaddrs error, need address " + CustomerAccount().AddressReadable + " but got " +
                ThirdAccount().AddressReadable);

  auto list = machine.CheckPaydocumentAndFillNeedSignature(docs, {own});
  ASSERT_TRUE(list.Ok()) << list.Err().Text();
  // One signature for the one address, with the machine's own public key beside it.
  ASSERT_EQ(list->Count.V, 1);
  auto hash = docs.ChainPayment.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  EXPECT_EQ(list->Signs[0].PublicKey.Bytes, CustomerAccount().PublicKey);
  // Verified with libsecp256k1 directly, so an error shared by the project's signing and verifying
  // code would not go unnoticed.
  EXPECT_TRUE(VerifiesWithReference(list->Signs[0], *hash));
}

}  // namespace
}  // namespace varkel::client

namespace varkel::client {
namespace {

using namespace testing;

// Same fixture under another suite name.
class DiamondPrequery : public ClientLogic {};

TEST_F(DiamondPrequery, NameIsResolvedShownAndRewritten) {
  auto service = testsupport::ScriptedHttpsService::Start([](const testsupport::HttpRequestSeen& req) {
    // Only the name 12345 resolves; every other request gets an error reply, which the last case
    // of this test relies on.
    if (req.target.find("diamond=12345") != std::string::npos)
      return testsupport::HttpReply::Json("{\"address\":\"" + ThirdAccount().AddressReadable + "\"}");
    return testsupport::HttpReply::Json("{\"err\":\"not found\"}");
  });
  ASSERT_TRUE(service.Ok()) << service.Err().Text();
  // Sends the name lookup to the local service. The setting is changed after the user was built
  // and still takes effect.
  settings->login_resolution_base_url = (*service)->BaseUrl();
  // The client needs this certificate authority to accept the local service's HTTPS certificate.
  settings->ca_file = testsupport::ScriptedHttpsService::CaFile();

  // The payee text has three parts: name, channel id and servicer. Only the name is replaced by
  // the resolved address; the other two must reach the servicer unchanged.
  EXPECT_EQ(client->BindFuncPrequeryPayment("12345_" + ToHex(kChannel.Bytes) + "_testsrv", "1:248"), "");
  std::string status = page->WaitPrefix("ShowStatusLog(");
  // \"ShowStatusLog(\" has 14 characters and the closing parenthesis makes 15, so a longer script
  // has an argument to cut out below.
  ASSERT_GT(status.size(), 15u);
  EXPECT_EQ(nlohmann::json::parse(status.substr(14, status.size() - 15)),
            "QDNS analyze: diamond(12345) => " + ThirdAccount().AddressReadable);
  auto sent = NextAs<protocol::MsgRequestPrequeryPayment>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->PayeeChannelAddr.Value(), ThirdAccount().AddressReadable + "_" + ToHex(kChannel.Bytes) + "_testsrv");
  ASSERT_TRUE(client->PendingPayment().has_value());
  EXPECT_EQ(client->PendingPayment()->address.Address.Bytes, ThirdAccount().Address);

  // The short form without a channel id, with a name the service does not know. The lookup error
  // is returned to the caller.
  std::string failed = client->BindFuncPrequeryPayment("54321_testsrv", "1:248");
  // rfind with position 0 only tests the beginning, so the text after the prefix is left open.
  EXPECT_EQ(failed.rfind("Address Diamond Name Service error: ", 0), 0u) << failed;
}

}  // namespace
}  // namespace varkel::client

namespace varkel::client {
namespace {

using namespace testing;

// Holds every path list in the page until the test releases it, as a slow
// page would; it never lets go by itself, so a handler queued behind it
// stays queued for as long as the test looks.
class HoldingPage final : public PaymentPage {
 public:
  // Blocks the calling thread on a path list until Release; other scripts return at once, so the
  // log-out and status texts are not held up.
  void Evaluate(const std::string& script) override {
    if (script.rfind("SelectPaymentPaths(", 0) == 0) gate_.Hold();
  }
  bool WaitHeld() { return gate_.WaitHeld(); }
  void Release() { gate_.Open(); }
  bool StillHeld() { return gate_.StillHeld(); }

 private:
  Gate gate_;
};

// Same fixture; the tests here replace its recording page with one that blocks.
class ConcurrentDispatch : public ClientLogic {};

TEST_F(ConcurrentDispatch, ASlowHandlerDoesNotHoldTheNextMessage) {
  auto holding = std::make_shared<HoldingPage>();
  // Let go on every way out, so the log-out at the end is not held.
  struct LetGo {
    HoldingPage& page;
    // Runs also when an ASSERT leaves the test early. The normal path has released the page by
    // then, so Release may be called twice.
    ~LetGo() { page.Release(); }
  } let_go{*holding};
  client->SetPayui(holding);
  client->startMsgHandler();
  side->StartMessageListen();
  ASSERT_EQ(client->BindFuncPrequeryPayment(PayeeText(), "1:248"), "");
  ASSERT_NE(Next(), nullptr);
  // With collecting off, a payment request is answered by an immediate refusal, which gives the
  // test a visible sign that it was handled.
  client->BindFuncChangeAutoCollection(0);

  ASSERT_FALSE(Deliver(PathsReply(1)));
  // The second message may go out only once the first handler is known to be stuck. Sent earlier,
  // it could be handled first and prove nothing.
  ASSERT_TRUE(holding->WaitHeld());
  // The prequery handler is still inside the page; the payment request is
  // handled beside it and refused.
  protocol::MsgRequestInitiatePayment init;
  init.PayAmount = Units248(1);
  ASSERT_FALSE(Deliver(init));
  auto refusal = NextAs<protocol::MsgBroadcastChannelStatementError>();
  // Asked before the release: the refusal has been received while the first handler was still
  // blocked, so the two ran side by side.
  EXPECT_TRUE(holding->StillHeld());
  holding->Release();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->ErrTip.Value(), "Target account closed collection.");
}

}  // namespace
}  // namespace varkel::client
