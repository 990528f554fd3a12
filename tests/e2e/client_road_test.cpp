// The client's whole road against the scripted servicer over real TLS on
// 127.0.0.1: login, paying, collecting, reconciling, and the ends of a
// session. The page is a recorder of every script the client evaluates.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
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

bool Eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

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

  // A displacement ends the session and the page hears both texts.
  servicer->Displace();
  EXPECT_FALSE(page->WaitFor([](const std::string& s) { return s.find("another place") != std::string::npos; }).empty());
  EXPECT_FALSE(page->WaitFor([](const std::string& s) { return s.find("Network exception") != std::string::npos; }).empty());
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
  EXPECT_FALSE(page->WaitPrefix("ShowPaymentError(\"save bill to disk error: ").empty());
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
  std::this_thread::sleep_for(300ms);  // the first answer's refresh
  const size_t refreshes = page->CountPrefix("UpdateBalance(");
  const ino_t before = inode();
  const Buffer bytes = FileBytes();
  ASSERT_NE(before, ino_t{0});

  ASSERT_FALSE(servicer->Inject(*frame));
  std::this_thread::sleep_for(300ms);  // room for a write or refresh that must not come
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
      {"no success", ServicerScript::Payer::kWithholdSuccess},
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
