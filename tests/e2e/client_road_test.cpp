// The client's whole road against the scripted servicer over real TLS on
// 127.0.0.1: login, paying, collecting, reconciling, and the ends of a
// session. The page is a recorder of every script the client evaluates.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "client/bill_store.hpp"
#include "client/client.hpp"
#include "client/client_test_util.hpp"
#include "platform/files/files.hpp"
#include "protocol/messages.hpp"
#include "support/pki.hpp"
#include "support/test_servicer.hpp"

namespace varkel::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testsupport::ServicerScript;
using testsupport::TestServicer;

class ClientRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    settings->ca_file = testsupport::SharedTestPki().ca_file;
    settings->heartbeat_period = 1s;
  }
  void TearDown() override {
    if (user) user->Logout();
  }

  void StartServicer(ServicerScript script = {}) {
    testsupport::ServicerSetup setup;
    setup.channel = std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord(reuse));
    setup.latestBill = servicerBill;
    setup.payees = {ThirdAccount()};
    auto s = TestServicer::Start(std::move(setup), std::move(script));
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    servicer = std::move(*s);
  }
  Error Connect() {
    user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), ChannelRecord(reuse), settings);
    return user->ConnectServicer(servicer->Url());
  }
  // One payment of one unit to a third party along the first path, once the
  // channel is free; its paths are the `n`th list the page was shown.
  void Pay(size_t n) {
    ASSERT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
    ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
    ASSERT_TRUE(Eventually([&] { return page->CountPrefix("SelectPaymentPaths(") >= n; }));
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
  }
  // The `n`th payment of a session that began with no bill: it pays, and
  // the client, its file and the servicer end on its countersigned bill.
  void PayAndSettle(size_t n) {
    Pay(n);
    ASSERT_TRUE(WaitFileReconciled(n)) << PageLines();
    ExpectAllAgree();
  }
  std::string PageLines() const {
    std::string all;
    for (auto& line : page->Scripts()) all += line + "\n";
    return all;
  }
  // After one row of a table: the session, its bill file and the servicer go.
  void EndRow() {
    if (user) {
      user->Logout();
      (void)user->DeleteLastBillOnDisk();
    }
    servicer.reset();
  }
  // What the login flow does once the bills are settled.
  void Listen() {
    (void)user->LoadLastBillFromDisk();
    client = CreateDurnquistClient(nullptr, nullptr, user);
    client->SetPayui(page);
    client->startMsgHandler();
    user->ChannelSide()->StartMessageListen();
  }
  Buffer FileBytes() const {
    auto b = platform::ReadWholeFile(dir.Path() + "/bill_" + ToHex(kChannel.Bytes) + ".dat");
    return b.Ok() ? *b : Buffer{};
  }
  // Waits until the bill file holds the countersigned reconciliation of
  // serial `serial` (and reuse version `reuse`).
  bool WaitFileReconciled(uint64_t serial) {
    return Eventually([&] {
      Buffer bytes = FileBytes();
      if (bytes.empty() || bytes[0] != 2) return false;
      auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(bytes, 0);
      return parsed.Ok() && parsed->Bill->GetAutoNumber() == serial && parsed->Bill->GetReuseVersion() == reuse;
    });
  }
  // The file holds what the servicer holds, and so does the channel side.
  void ExpectAllAgree() {
    ASSERT_TRUE(Eventually([&] {
      auto theirs = servicer->LatestBill();
      return theirs && *theirs->SerializeWithTypeCode() == FileBytes();
    })) << PageLines();
    auto latest = user->ChannelSide()->GetReconciliationBill();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(*latest->SerializeWithTypeCode(), FileBytes());
    ASSERT_NE(user->LocalLatestBill(), nullptr);
    EXPECT_EQ(*user->LocalLatestBill()->SerializeWithTypeCode(), FileBytes());
  }

  uint32_t reuse = 1;  // of the channel record
  TempDir dir;
  std::shared_ptr<ClientSettings> settings = SettingsIn(dir.Path());
  std::unique_ptr<TestServicer> servicer;
  // The bill the next servicer starts from, if any.
  channel::ReconciliationBalanceBillPtr servicerBill;
  DurnquistUserPtr user;
  DurnquistClientPtr client;
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
};

TEST_F(ClientRoad, LoginRefusals) {
  struct Case {
    const char* name;
    ServicerScript::Login login;
    uint16_t version;
    std::string want;
  } cases[] = {
      {"heartbeat first", ServicerScript::Login::kOtherType, 1, "Unsupported message reply type = 15"},
      {"newer servicer", ServicerScript::Login::kReply, 2, "You need to upgrade your client software, version 1 => 2"},
      {"version 0", ServicerScript::Login::kReply, 0,
       "Your servicer does not support the protocol version 1 of your client software"},
      {"error reply", ServicerScript::Login::kError, 1, "Do login error: customer not registered"},
      {"silent", ServicerScript::Login::kSilent, 1, "Send login msg error: Receive message timeout"},
  };
  settings->login_reply_wait = 1s;
  for (const auto& c : cases) {
    ServicerScript script;
    script.login = c.login;
    script.protocolVersion = c.version;
    StartServicer(script);
    EXPECT_EQ(Connect().Text(), c.want) << c.name;
    EXPECT_EQ(user->ServicerStreamSide(), nullptr) << c.name;
    // The client closed its end.
    EXPECT_TRUE(servicer->WaitSessionsEnded(1)) << c.name;
    servicer.reset();
  }
}

TEST_F(ClientRoad, DialFailureNamesTheUrl) {
  user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), ChannelRecord(), settings);
  std::string url = "wss://127.0.0.1:1/customer/connect";
  std::string got = user->ConnectServicer(url).Text();
  std::string prefix = "Connect servicer " + url + " error: ";
  EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
  EXPECT_GT(got.size(), prefix.size());
}

TEST_F(ClientRoad, LoginTakesServicerBillOrNone) {
  StartServicer();
  ASSERT_FALSE(Connect());
  EXPECT_EQ(user->GetReconciliationBalanceBillAfterLoginFromRemote(), nullptr);
  auto session = servicer->Sessions().at(0);
  EXPECT_EQ(session.origins, std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_TRUE(session.subprotocols.empty());
  EXPECT_TRUE(session.refusals.empty());
  auto login = protocol::MessageCast<protocol::MsgLogin>(servicer->WaitReceived(0, protocol::MsgLogin::kType).get());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->ProtocolVersion.V, 1);
  EXPECT_EQ(login->LanguageSet.Value(), "US");
  EXPECT_EQ(login->ChannelId.Bytes, kChannel.Bytes);
  EXPECT_EQ(login->CustomerAddress.Bytes, CustomerAccount().Address);
  auto side = user->ChannelSide();
  EXPECT_EQ(side->GetRemoteAddress().Bytes, ServicerAccount().Address);
  EXPECT_TRUE(user->ServicerStreamSide()->OurAddressIsLeft);
  EXPECT_EQ(user->ServicerStreamSide()->IdentificationName, "testsrv");
}

TEST_F(ClientRoad, PayCollectAndReconcile) {
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();

  // Paying.
  std::string payee = ThirdAccount().AddressReadable + "_testsrv";
  ASSERT_EQ(client->BindFuncPrequeryPayment(payee, "1:248"), "");
  ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
  ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
  // The servicer's own end-of-payment wait can return before it has
  // registered a payment it plays downstream, so watch the bill instead.
  ASSERT_TRUE(WaitFileReconciled(1)) << [&] {
    std::string all;
    for (auto& line : page->Scripts()) all += line + "\n";
    return all;
  }();
  ASSERT_TRUE(Eventually([&] { return servicer->LastPayment().succeeded; })) << servicer->LastPayment().error;
  ASSERT_TRUE(Eventually([&] {
    auto theirs = servicer->LatestBill();
    return theirs && theirs->TypeCode() == 2 && *theirs->SerializeWithTypeCode() == FileBytes();
  }));
  auto latest = user->ChannelSide()->GetReconciliationBill();
  ASSERT_NE(latest, nullptr);
  EXPECT_FALSE(latest->VerifySignature());
  EXPECT_EQ(*latest->SerializeWithTypeCode(), FileBytes());
  EXPECT_FALSE(page->WaitPrefix("ShowLogOnPrint(\"---- start new payment at ").empty());
  EXPECT_FALSE(page->WaitFor([](const std::string& s) { return s.rfind("UpdateBalance(", 0) == 0 && s.find(",1,") != std::string::npos; }).empty());
  ASSERT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));

  // Collecting.
  ASSERT_FALSE(servicer->StartPayToCustomer(Units248(2)));
  auto collected = servicer->WaitPaymentEnded();
  ASSERT_TRUE(collected.succeeded) << collected.error;
  ASSERT_TRUE(WaitFileReconciled(2));
  ASSERT_TRUE(Eventually([&] {
    auto theirs = servicer->LatestBill();
    return theirs && theirs->GetAutoNumber() == 2 && *theirs->SerializeWithTypeCode() == FileBytes();
  }));
  EXPECT_FALSE(page->WaitPrefix("ShowLogOnPrint(\"---- new collecting ").empty());
  ASSERT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));

  // Collection switched off: the next payment to us is refused.
  client->BindFuncChangeAutoCollection(0);
  ASSERT_FALSE(servicer->StartPayToCustomer(Units248(1)));
  auto refused = servicer->WaitPaymentEnded();
  EXPECT_FALSE(refused.succeeded);
  EXPECT_EQ(refused.error, "Target account closed collection.");
  EXPECT_EQ(user->ChannelSide()->GetReconciliationBill()->GetAutoNumber(), 2u);

  // A displacement ends the session and the page hears why.
  servicer->Displace();
  EXPECT_EQ(page->WaitPrefix("Logout("),
            "Logout(\"You have login at another place and this connection has been exited\")");
  EXPECT_TRUE(user->IsClosed());
}

TEST_F(ClientRoad, RecordWithoutOurAddressIsRefusedBeforeDialling) {
  StartServicer();
  auto record = ChannelRecord();
  record.LeftAddress = fields::Bytes21(ThirdAccount().Address);
  user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), record, settings);
  EXPECT_EQ(user->ConnectServicer(servicer->Url()).Text(),
            "channel " + ToHex(kChannel.Bytes) + " has no account " + CustomerAccount().AddressReadable);
  EXPECT_EQ(user->ServicerStreamSide(), nullptr);
  EXPECT_TRUE(servicer->Sessions().empty());
}

// The login reply's bill is checked before anything takes it.
TEST_F(ClientRoad, ServicerBillThatIsNotTheChannelsEndsTheConnect) {
  auto other_channel = MakeReconciliation(1, 6, 90, 60, false);
  other_channel->ChannelId = Cid(0x11);
  for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) (void)other_channel->FillTargetSignature(*acc);
  auto half_signed = MakeReconciliation(1, 6, 90, 60, false);
  (void)half_signed->FillTargetSignature(ServicerAccount());
  auto changed = MakeReconciliation(1, 6, 90, 60);
  changed->LeftBalance = Units248(140);
  auto uncovered = MakeSimpleBill(1, 6);
  uncovered->ChannelChainTransferTargetProveBody.RightBalance = Units248(200);
  struct Case {
    const char* name;
    channel::ReconciliationBalanceBillPtr bill;
    std::string want;
  } cases[] = {
      {"unsigned", MakeReconciliation(1, 6, 90, 60, false), "servicer bill check error: "},
      {"signed by the servicer only", half_signed, "servicer bill check error: "},
      {"balance changed after signing", changed, "servicer bill check error: "},
      {"another channel", other_channel,
       "servicer bill check error: bill channel id 11111111111111111111111111111111 is not the channel " +
           ToHex(kChannel.Bytes)},
      {"another reuse version", MakeReconciliation(2, 6, 90, 60),
       "servicer bill check error: bill reuse version 2 is not the channel's 1"},
      {"body not covered by its transfer", uncovered,
       "servicer bill check error: ProveBody's HashHalfChecker <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ServicerSetup setup;
    setup.channel = std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord());
    setup.latestBill = c.bill;
    auto s = TestServicer::Start(std::move(setup));
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    servicer = std::move(*s);
    const std::string got = Connect().Text();
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    EXPECT_GT(got.size(), std::string("servicer bill check error: ").size()) << got;
    EXPECT_EQ(user->ServicerStreamSide(), nullptr);
    EXPECT_TRUE(servicer->WaitSessionsEnded(1));
    servicer.reset();
  }
}

// A channel reopened at reuse version 3, nothing stored yet: the first
// payment's bill opens that version and is kept.
TEST_F(ClientRoad, FirstPaymentOnAReusedChannelIsKept) {
  reuse = 3;
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();
  PayAndSettle(1);
  PayAndSettle(2);
  EXPECT_EQ(page->CountPrefix("ShowLogOnPrint(\"Callback payment successed error"), 0u);
}

// The bill folder cannot be written during one payment: the channel goes on
// from the new bill, the user is told, and the next payment's write brings
// the file up to date.
TEST_F(ClientRoad, UnwritableBillFolderDuringAPaymentLosesNoBill) {
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();
  // A plain file where the folder belongs stops every write, also as root.
  const std::string away = dir.Path() + ".away";
  ASSERT_EQ(::rename(dir.Path().c_str(), away.c_str()), 0);
  ASSERT_FALSE(platform::WriteWholeFile(dir.Path(), ToBuffer("in the way")));
  Pay(1);
  ASSERT_TRUE(Eventually([&] {
    auto latest = user->ChannelSide()->GetReconciliationBill();
    return latest && latest->TypeCode() == 2 && latest->GetAutoNumber() == 1;
  })) << PageLines();
  // The side takes a bill before its write is tried: the folder comes back
  // only once the payment's bill and its countersigned reconciliation have
  // both failed to go in, or the late write would make a folder of its own.
  ASSERT_TRUE(Eventually([&] { return page->CountPrefix("ShowPaymentError(\"save bill to disk error: ") >= 2; }))
      << PageLines();
  ASSERT_NE(user->LocalLatestBill(), nullptr);
  EXPECT_EQ(user->LocalLatestBill()->GetAutoNumber(), 1u);

  ASSERT_FALSE(platform::DeleteFile(dir.Path()));
  ASSERT_EQ(::rename(away.c_str(), dir.Path().c_str()), 0);
  PayAndSettle(2);
  EXPECT_EQ(page->CountPrefix("ShowLogOnPrint(\"Callback payment successed error"), 0u);
}

// The answer to the first reconciliation comes only after the next payment:
// each answer finds its own reconciliation and the file ends on the newest.
TEST_F(ClientRoad, CountersignatureDelayedPastTheNextPayment) {
  ServicerScript script;
  script.reconciliation = ServicerScript::Reconciliation::kHoldFirst;
  StartServicer(script);
  ASSERT_FALSE(Connect());
  Listen();
  Pay(1);
  ASSERT_NE(servicer->WaitReceived(0, protocol::MsgClientInitiateReconciliation::kType), nullptr);
  ASSERT_TRUE(Eventually([&] { return !FileBytes().empty() && FileBytes()[0] == 1; }));
  PayAndSettle(2);
}

// The servicer sends its countersignature again: the bill is stored
// already, so the file is not written again and the page not refreshed.
TEST_F(ClientRoad, RepeatedCountersignatureChangesNothing) {
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();
  PayAndSettle(1);
  auto theirs =
      std::dynamic_pointer_cast<const channel::OffChainFormPaymentChannelRealtimeReconciliation>(servicer->LatestBill());
  ASSERT_NE(theirs, nullptr);
  protocol::MsgServicerRespondReconciliation again;
  again.SelfSign = theirs->RightSign;  // the servicer holds the right end
  auto frame = again.SerializeWithType();
  ASSERT_TRUE(frame.Ok());
  auto inode = [&] {
    struct stat st {};
    const std::string path = dir.Path() + "/bill_" + ToHex(kChannel.Bytes) + ".dat";
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  // The payment's two refreshes, for its bill and for the countersigned
  // reconciliation, each come from a task of their own: both have come.
  ASSERT_TRUE(Eventually([&] { return page->CountPrefix("UpdateBalance(") == 2; })) << PageLines();
  const size_t refreshes = page->CountPrefix("UpdateBalance(");
  const ino_t before = inode();
  const Buffer bytes = FileBytes();
  ASSERT_NE(before, ino_t{0});

  ASSERT_FALSE(servicer->Inject(*frame));
  // Only a chance for a write or refresh that must not come: a correct
  // client passes whatever the pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(FileBytes(), bytes);
  EXPECT_EQ(page->CountPrefix("UpdateBalance("), refreshes);
  EXPECT_EQ(page->CountPrefix("ShowPaymentError("), 0u);

  // The channel goes on as before.
  PayAndSettle(2);
}

// A path whose predicted fee cannot be doubled in an amount: its
// confirmation fails, sends nothing, and leaves the channel free for the
// other path, which pays.
TEST_F(ClientRoad, PathFeeTooBigToDoubleLeavesTheChannelFreeForAnotherPath) {
  ServicerScript script;
  protocol::PayPathDescribe dear = ServicerScript::DefaultPath();
  dear.PredictPathFee = fields::Amount(255, 127, Buffer(127, 0xFF));
  script.paths = {dear, ServicerScript::DefaultPath()};
  StartServicer(script);
  ASSERT_FALSE(Connect());
  Listen();
  ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
  ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
  EXPECT_EQ(client->BindFuncConfirmPayment(1), "Highest acceptance fee error: Amount too big");
  EXPECT_FALSE(user->IsInBusinessExclusive());
  ASSERT_EQ(client->BindFuncConfirmPayment(2), "");
  ASSERT_TRUE(WaitFileReconciled(1)) << PageLines();
  ExpectAllAgree();
  const auto sessions = servicer->Sessions();
  size_t initiations = 0;
  for (const auto& m : sessions.at(0).received)
    initiations += m && m->Type() == protocol::MsgRequestInitiatePayment::kType;
  EXPECT_EQ(initiations, 1u);
}

TEST_F(ClientRoad, LoginKeepsServicerBillOnTheSide) {
  testsupport::ServicerSetup setup;
  setup.channel = std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord());
  setup.latestBill = MakeReconciliation(1, 6, 90, 60);
  auto s = TestServicer::Start(std::move(setup));
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  servicer = std::move(*s);
  ASSERT_FALSE(Connect());
  auto remote = user->GetReconciliationBalanceBillAfterLoginFromRemote();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(*remote->SerializeWithTypeCode(), *MakeReconciliation(1, 6, 90, 60)->SerializeWithTypeCode());
  EXPECT_EQ(user->ChannelSide()->GetAvailableAutoNumber(), 6u);
}

// Failed payments leave the bill and give the channel back.
TEST_F(ClientRoad, FailedPaymentsChangeNoBill) {
  struct Case {
    const char* name;
    ServicerScript::Payer payer;
  } cases[] = {
      {"error statement", ServicerScript::Payer::kErrorStatement},
      {"bad signature", ServicerScript::Payer::kBadSignature},
      {"silent", ServicerScript::Payer::kSilent},
  };
  settings->payment_timeout = 2s;
  for (const auto& c : cases) {
    ServicerScript script;
    script.payer = c.payer;
    StartServicer(script);
    ASSERT_FALSE(Connect()) << c.name;
    page = std::make_shared<FakePage>();
    Listen();
    ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "") << c.name;
    ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty()) << c.name;
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "") << c.name;
    // The engine logs its end as an error line; then the flag comes back.
    EXPECT_FALSE(page->WaitFor([](const std::string& s) {
                        return s.rfind("ShowLogOnPrint(", 0) == 0 && s.substr(s.size() - 6) == " 0, 1)";
                      }).empty())
        << c.name;
    EXPECT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); })) << c.name;
    EXPECT_EQ(user->ChannelSide()->GetReconciliationBill(), nullptr) << c.name;
    EXPECT_TRUE(FileBytes().empty()) << c.name;
    user->Logout();
    servicer.reset();
  }
}

fields::Amount Fin244(uint8_t n) { return fields::Amount(244, 1, Buffer{n}); }

protocol::PayPathDescribe PathOf(size_t nodes, const fields::Amount& fee) {
  protocol::PayPathDescribe path;
  path.NodeIdPath.NodeIds.assign(nodes, fields::VarUint4(1));
  path.PredictPathFee = fee;
  path.Describe = fields::StringMax65535("through " + std::to_string(nodes) + " servicers");
  return path;
}

// The customer's bill of serial 6 in which it holds 5 satoshi, both ends signed.
channel::ReconciliationBalanceBillPtr SatoshiBill() {
  auto bill = MakeReconciliation(1, 6, 90, 60, false);
  bill->LeftSatoshi.NotEmpty = fields::Bool(true);
  bill->LeftSatoshi.ValueSAT = 5;
  for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) EXPECT_FALSE(bill->FillTargetSignature(*acc).Err);
  return bill;
}

// The same bill without satoshi.
channel::ReconciliationBalanceBillPtr PlainBill() { return MakeReconciliation(1, 6, 90, 60); }

bool SentSignature(const testsupport::SessionRecord& session) {
  return std::any_of(session.received.begin(), session.received.end(), [](const protocol::MessagePtr& m) {
    return m->Type() == protocol::MsgBroadcastChannelStatementSignature::kType;
  });
}

std::string Readable(const account::Account& acc) { return acc.AddressReadable; }

// A servicer that forges the documents of the path behind it: the client
// signs nothing that does not pay the payee it confirmed, and honest paths
// of one, two and three channels still go through.
TEST_F(ClientRoad, PayerSignsOnlyDocumentsThatPayThePayee) {
  using Payer = ServicerScript::Payer;
  const std::string third = ThirdAccount().AddressReadable + "_testsrv";
  const fields::Amount amount = Units248(1);
  struct Row {
    const char* name;
    std::function<void(ServicerScript&)> script;
    std::string payee;
    channel::ReconciliationBalanceBillPtr (*bill)() = nullptr;  // the servicer's and the file's, if any
    std::string refusal;  // part of the client's error statement; empty: the payment succeeds
  };
  const auto shownFee = [](ServicerScript& s) { s.paths = {PathOf(1, Fin244(1))}; };
  const Row rows[] = {
      {"honest, one channel to the servicer", [](ServicerScript& s) { s.paths = {PathOf(0, {})}; },
       ServicerAccount().AddressReadable + "_testsrv", nullptr, ""},
      {"honest, two channels", nullptr, third, nullptr, ""},
      {"honest, three channels",
       [](ServicerScript& s) {
         s.paths = {PathOf(2, Fin244(2))};
         s.relayFee = Fin244(1);
       },
       third, nullptr, ""},
      {"honest, twice the shown fee",
       [&](ServicerScript& s) {
         shownFee(s);
         s.bodyZeroExtra = Fin244(2);
       },
       third, nullptr, ""},
      {"honest, bill holding satoshi", nullptr, third, SatoshiBill, ""},
      {"payee replaced", [](ServicerScript& s) { s.payer = Payer::kPayeeReplaced; }, third, nullptr,
       ", not the payee " + Readable(ThirdAccount()) + "."},
      {"payee paid less", [](ServicerScript& s) { s.payer = Payer::kPayeePaidLess; }, third, nullptr,
       ", not the payment amount " + amount.ToFinString() + "."},
      {"relay-less path paying the servicer", [](ServicerScript& s) { s.paths = {PathOf(0, {})}; }, third, nullptr,
       "prove body 1/1 pays address " + Readable(ServicerAccount()) + ", not the payee " + Readable(ThirdAccount()) +
           "."},
      {"three times the shown fee",
       [&](ServicerScript& s) {
         shownFee(s);
         s.bodyZeroExtra = Fin244(3);
       },
       third, nullptr, "more than max set amount " + amount.Add(Fin244(2))->ToFinString()},
      {"four times the shown fee",
       [&](ServicerScript& s) {
         shownFee(s);
         s.bodyZeroExtra = Fin244(4);
       },
       third, nullptr, "more than max set amount " + amount.Add(Fin244(2))->ToFinString()},
      {"satoshi moved", [](ServicerScript& s) { s.payer = Payer::kSatoshiMoved; }, third, SatoshiBill,
       "payment prove body changes our satoshi count 5 to 4."},
      {"pay satoshi added", [](ServicerScript& s) { s.payer = Payer::kPaySatoshi; }, third, nullptr,
       "payment prove body pays 1 satoshi."},
      {"pay direction 3", [](ServicerScript& s) { s.payer = Payer::kPayDirection3; }, third, nullptr,
       "prove body 1/2 pay direction 3 is neither 1 nor 2."},
      // A count left out reads as 0.
      {"bill holding satoshi, body without counts", [](ServicerScript& s) { s.payer = Payer::kNoSatoshiCounts; },
       third, SatoshiBill, "payment prove body changes our satoshi count 5 to 0."},
      {"bill without satoshi, body without counts", [](ServicerScript& s) { s.payer = Payer::kNoSatoshiCounts; },
       third, PlainBill, ""},
      {"bill without satoshi, counts stated", [](ServicerScript& s) { s.payer = Payer::kSatoshiCountsStated; }, third,
       PlainBill, ""},
      {"our channel id in another body",
       [](ServicerScript& s) {
         s.payer = Payer::kOurChannelTwice;
         s.paths = {PathOf(2, Fin244(2))};
         s.relayFee = Fin244(1);
       },
       third, nullptr, "prove body 2/3 carries our channel id " + ToHex(kChannel.Bytes) + " but is not our prove body."},
  };
  // One row; a fatal failure ends the row, not the table.
  const auto run = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    ServicerScript script;
    if (row.script) row.script(script);
    servicerBill = row.bill ? row.bill() : nullptr;
    StartServicer(script);
    ASSERT_FALSE(Connect());
    if (servicerBill) {
      ASSERT_FALSE(user->SaveLastBillToDisk(servicerBill));
    }
    page = std::make_shared<FakePage>();
    Listen();
    const uint64_t serial = servicerBill ? servicerBill->GetAutoNumber() + 1 : 1;
    ASSERT_EQ(client->BindFuncPrequeryPayment(row.payee, "1:248"), "");
    ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
    auto* init = protocol::MessageCast<protocol::MsgRequestInitiatePayment>(
        servicer->WaitReceived(0, protocol::MsgRequestInitiatePayment::kType).get());
    ASSERT_NE(init, nullptr);
    // The wire bound stays twice the fee the page showed.
    const auto& fee = script.paths.at(0).PredictPathFee;
    EXPECT_EQ(init->HighestAcceptanceFee.ToFinString(), fee.Add(fee)->ToFinString());
    if (row.refusal.empty()) {
      ASSERT_TRUE(WaitFileReconciled(serial)) << servicer->LastPayment().error;
      ASSERT_TRUE(Eventually([&] { return servicer->LastPayment().succeeded; }));
    } else {
      auto* err = protocol::MessageCast<protocol::MsgBroadcastChannelStatementError>(
          servicer->WaitReceived(0, protocol::MsgBroadcastChannelStatementError::kType).get());
      ASSERT_NE(err, nullptr);
      const std::string tip = err->ErrTip.Value();
      EXPECT_TRUE(tip.starts_with("(pay side) do payment got error: ")) << tip;
      EXPECT_NE(tip.find(row.refusal), std::string::npos) << tip;
      // Statements leave in order: a signature would have come before.
      EXPECT_FALSE(SentSignature(servicer->Sessions().at(0)));
      EXPECT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
      auto latest = user->ChannelSide()->GetReconciliationBill();
      EXPECT_EQ(latest ? latest->GetAutoNumber() : 0, serial - 1);
      EXPECT_EQ(FileBytes().empty(), servicerBill == nullptr);
    }
  };
  for (const auto& row : rows) {
    run(row);
    EndRow();
  }
}

// A second list of paths cannot change what "Confirm payment" sends: the
// list the page shows is the one the confirmation is built from. (The two
// replies may be handled in either order; the page shows one of them.)
TEST_F(ClientRoad, SecondPrequeryReplyChangesNothing) {
  ServicerScript script;
  script.paths = {PathOf(1, Fin244(1))};
  script.secondPaths = {PathOf(2, Fin244(9)), PathOf(3, Fin244(9))};
  StartServicer(script);
  ASSERT_FALSE(Connect());
  Listen();
  ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
  const std::string shown = page->WaitPrefix("SelectPaymentPaths(");
  ASSERT_FALSE(shown.empty());
  const bool first = shown.find(Fin244(1).ToFinString()) != std::string::npos;
  EXPECT_EQ(shown.find(Fin244(first ? 9 : 1).ToFinString()), std::string::npos) << shown;
  const auto& list = first ? script.paths : script.secondPaths;
  // Room for the other reply to be handled; it must change nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(page->CountPrefix("SelectPaymentPaths("), 1u);
  EXPECT_EQ(client->BindFuncConfirmPayment(static_cast<int64_t>(list.size()) + 1), "Wrong payment path selected");
  ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
  auto* init = protocol::MessageCast<protocol::MsgRequestInitiatePayment>(
      servicer->WaitReceived(0, protocol::MsgRequestInitiatePayment::kType).get());
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->TargetPath.NodeIdCount(), list[0].NodeIdPath.NodeIdCount());
  const auto& fee = list[0].PredictPathFee;
  EXPECT_EQ(init->HighestAcceptanceFee.ToFinString(), fee.Add(fee)->ToFinString());
  EXPECT_TRUE(WaitFileReconciled(1));
}

// A transfer the client completed binds it without the servicer's word: the
// signed bill is kept, and the next payment builds on it with the next serial.
TEST_F(ClientRoad, CompletedTransferIsKeptWithoutSuccessStatement) {
  settings->payment_timeout = 2s;
  for (auto payer : {ServicerScript::Payer::kWithholdSuccess, ServicerScript::Payer::kCloseAfterSignature}) {
    const bool closes = payer == ServicerScript::Payer::kCloseAfterSignature;
    SCOPED_TRACE(closes ? "link closed" : "success withheld");
    ServicerScript script;
    script.payer = payer;
    StartServicer(script);
    ASSERT_FALSE(Connect());
    page = std::make_shared<FakePage>();
    Listen();
    ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
    ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
    EXPECT_FALSE(
        page->WaitPrefix("ShowLogOnPrint(\"[SUCCESS] payment completed without a success statement at ").empty());
    ASSERT_TRUE(Eventually([&] { return !FileBytes().empty(); }));
    const auto signedDocs = servicer->LastPayment().documents;
    ASSERT_TRUE(signedDocs.has_value());
    const auto& body0 = *signedDocs->ProveBodys.ProveBodys.at(0);
    auto kept = user->ChannelSide()->GetReconciliationBill();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetAutoNumber(), 1u);
    EXPECT_EQ(kept->GetLeftBalance().ToFinString(), body0.LeftBalance.ToFinString());
    EXPECT_EQ(kept->GetRightBalance().ToFinString(), body0.RightBalance.ToFinString());
    EXPECT_EQ(user->LocalLatestBill()->GetAutoNumber(), 1u);
    EXPECT_EQ(page->CountPrefix("ShowLogOnPrint(\"[ERROR] "), 0u);
    ASSERT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive() || user->IsClosed(); }));

    // The next payment: on the same session, or after logging in again.
    servicer->SetScript({});
    if (closes) {
      ASSERT_TRUE(Eventually([&] { return user->IsClosed(); }));
      user->Logout();
      ASSERT_FALSE(Connect());
      page = std::make_shared<FakePage>();
      Listen();
    }
    page = std::make_shared<FakePage>();
    client->SetPayui(page);
    ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
    ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
    ASSERT_TRUE(WaitFileReconciled(2));
    ASSERT_TRUE(Eventually([&] { return servicer->LastPayment().succeeded; }));
    EXPECT_EQ(servicer->LastPayment().documents->ProveBodys.ProveBodys.at(0)->BillAutoNumber.V, 2u);
    user->Logout();
    servicer.reset();
    (void)user->DeleteLastBillOnDisk();
  }
}

// The collector's body carries the bill's satoshi counts, so the bill both
// ends sign keeps them.
TEST_F(ClientRoad, CollectionKeepsTheBillsSatoshi) {
  servicerBill = SatoshiBill();
  StartServicer();
  ASSERT_FALSE(Connect());
  ASSERT_FALSE(user->SaveLastBillToDisk(servicerBill));
  Listen();
  ASSERT_FALSE(servicer->StartPayToCustomer(Units248(2)));
  auto collected = servicer->WaitPaymentEnded();
  ASSERT_TRUE(collected.succeeded) << collected.error;
  auto* body = protocol::MessageCast<protocol::MsgBroadcastChannelStatementProveBody>(
      servicer->WaitReceived(0, protocol::MsgBroadcastChannelStatementProveBody::kType).get());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->ProveBodyInfo.BillAutoNumber.V, 7u);
  EXPECT_EQ(body->ProveBodyInfo.LeftSatoshi.GetRealSatoshi(), 5u);
  ASSERT_TRUE(WaitFileReconciled(7));
  auto latest = user->ChannelSide()->GetReconciliationBill();
  EXPECT_EQ(latest->GetLeftSatoshi().V, 5u);
  EXPECT_EQ(latest->GetRightSatoshi().V, 0u);
}

// A servicer that pays us with forged documents, or pays nothing: the
// client refuses before it signs, and an honest collection still goes through.
TEST_F(ClientRoad, CollectorSignsOnlyWithItsChannelOnce) {
  struct Row {
    const char* name;
    ServicerScript::Collector collector;
    fields::Amount amount;
    std::string refusal;  // part of the client's error statement; empty: the collection succeeds
  };
  const Row rows[] = {
      {"honest", ServicerScript::Collector::kSucceed, Units248(2), ""},
      {"our channel id in body 0", ServicerScript::Collector::kOurChannelInBodyZero, Units248(2),
       "(collect side) do payment got error: prove body 1/2 carries our channel id " + ToHex(kChannel.Bytes) +
           " but is not our prove body."},
      {"nothing collected", ServicerScript::Collector::kSucceed, Units248(0),
       "create my prove body by remote pay error: pay amount " + Units248(0).ToFinString() + " is zero."},
      {"less than nothing", ServicerScript::Collector::kSucceed, fields::Amount(248, -1, Buffer{2}),
       "create my prove body by remote pay error: pay amount ₰-2:248 is negative."},
  };
  const auto run = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    ServicerScript script;
    script.collector = row.collector;
    StartServicer(script);
    ASSERT_FALSE(Connect());
    page = std::make_shared<FakePage>();
    Listen();
    ASSERT_FALSE(servicer->StartPayToCustomer(row.amount));
    auto ended = servicer->WaitPaymentEnded();
    if (row.refusal.empty()) {
      ASSERT_TRUE(ended.succeeded) << ended.error;
      ASSERT_TRUE(WaitFileReconciled(1));
      return;
    }
    EXPECT_FALSE(ended.succeeded);
    EXPECT_EQ(ended.error, row.refusal);
    EXPECT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
    // Statements leave in order: a signature would have come before.
    EXPECT_FALSE(SentSignature(servicer->Sessions().at(0)));
    EXPECT_EQ(user->ChannelSide()->GetReconciliationBill(), nullptr);
    EXPECT_TRUE(FileBytes().empty());
  };
  for (const auto& row : rows) {
    run(row);
    EndRow();
  }
}

// The channel goes from each payment straight to the reconciliation of its
// bill: the moment it is free again, that reconciliation has been signed and
// recorded, and the next payment confirmed at once is not refused.
TEST_F(ClientRoad, ChannelIsFreeForTheNextPaymentOnlyAfterTheReconciliation) {
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();
  ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
  ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
  constexpr uint64_t kPayments = 5;
  for (uint64_t serial = 1; serial <= kPayments; ++serial) {
    SCOPED_TRACE(serial);
    // The confirmation leaves the pending payment for the next one.
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "") << PageLines();
    // No sleep between looks: a gap of any length would be seen.
    const auto deadline = std::chrono::steady_clock::now() + testing::kWatchdog;
    while (user->IsInBusinessExclusive() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(user->IsInBusinessExclusive());
    auto latest = user->ChannelSide()->GetReconciliationBill();
    ASSERT_NE(latest, nullptr) << PageLines();
    ASSERT_EQ(latest->GetAutoNumber(), serial) << PageLines();
    std::lock_guard lock(user->changeMux);
    const auto& waiting = user->waitRealtimeReconciliation;
    EXPECT_TRUE(std::any_of(waiting.begin(), waiting.end(), [&](const auto& r) { return r.BillAutoNumber.V == serial; }));
  }
  ASSERT_TRUE(WaitFileReconciled(kPayments)) << PageLines();
  ExpectAllAgree();
}

TEST_F(ClientRoad, CollectorErrorChangesNoBill) {
  ServicerScript script;
  script.collector = ServicerScript::Collector::kErrorStatement;
  StartServicer(script);
  ASSERT_FALSE(Connect());
  Listen();
  ASSERT_FALSE(servicer->StartPayToCustomer(Units248(2)));
  auto ended = servicer->WaitPaymentEnded();
  EXPECT_FALSE(ended.succeeded);
  EXPECT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
  EXPECT_EQ(user->ChannelSide()->GetReconciliationBill(), nullptr);
  EXPECT_TRUE(FileBytes().empty());
}

// A countersignature that does not hold leaves the simple-payment bill.
TEST_F(ClientRoad, BadCountersignatureKeepsPaymentBill) {
  ServicerScript::Reconciliation answers[] = {ServicerScript::Reconciliation::kFlippedSignature,
                                              ServicerScript::Reconciliation::kThirdKey,
                                              ServicerScript::Reconciliation::kSilent};
  for (auto answer : answers) {
    ServicerScript script;
    script.reconciliation = answer;
    StartServicer(script);
    ASSERT_FALSE(Connect());
    (void)user->DeleteLastBillOnDisk();
    page = std::make_shared<FakePage>();
    Listen();
    ASSERT_EQ(client->BindFuncPrequeryPayment(ThirdAccount().AddressReadable + "_testsrv", "1:248"), "");
    ASSERT_FALSE(page->WaitPrefix("SelectPaymentPaths(").empty());
    ASSERT_EQ(client->BindFuncConfirmPayment(1), "");
    ASSERT_TRUE(Eventually([&] { return !FileBytes().empty(); }));
    // The reconciliation went out and its answer (if any) was judged.
    ASSERT_NE(servicer->WaitReceived(0, protocol::MsgClientInitiateReconciliation::kType), nullptr);
    ASSERT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
    if (answer != ServicerScript::Reconciliation::kSilent) {
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(user->changeMux);
        return user->waitRealtimeReconciliation.empty();
      }));
    }
    Buffer bytes = FileBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(user->ChannelSide()->GetReconciliationBill()->TypeCode(), 1);
    user->Logout();
    servicer.reset();
  }
}

TEST_F(ClientRoad, SilentServicerEndsSession) {
  ServicerScript script;
  script.answerHeartbeats = false;
  settings->servicer_silence_limit = 1s;
  StartServicer(script);
  ASSERT_FALSE(Connect());
  Listen();
  ASSERT_NE(servicer->WaitReceived(0, protocol::MsgHeartbeat::kType), nullptr);
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  EXPECT_TRUE(user->IsClosed());
  ASSERT_TRUE(servicer->WaitSessionsEnded(1));
  EXPECT_TRUE(servicer->Sessions().at(0).loggedOut);
}

TEST_F(ClientRoad, LostConnectionEndsSession) {
  StartServicer();
  ASSERT_FALSE(Connect());
  Listen();
  servicer->ResetCustomer();
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  EXPECT_TRUE(Eventually([&] { return user->IsClosed(); }));
}

}  // namespace
}  // namespace varkel::client
