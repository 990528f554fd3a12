// A channel side over real TLS on loopback, against the scripted servicer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "fields/address.hpp"
#include "platform/net/websocket.hpp"
#include "protocol/messages.hpp"
#include "skolvid/channel_side.hpp"
#include "skolvid/ws_connection.hpp"
#include "side_test_util.hpp"
#include "support/pki.hpp"
#include "support/test_servicer.hpp"

namespace varkel::skolvid {
namespace {

using namespace std::chrono_literals;
using testing::Listener;
using testsupport::ServicerScript;
using testsupport::TestServicer;

// Built once on first use and shared by all tests, so the address in the login, the channel record
// and the signatures is the same account.
const account::Account& CustomerAccount() {
  static const account::Account acc = account::CreateAccountByPassword("test customer of the side");
  return acc;
}

// The channel between the customer (left) and the servicer (right).
ChannelInfoPtr ChannelRecord(const account::Account& servicer) {
  // The balances add up to 150, and a payment only shifts that sum: when the servicer pays 6
  // further down, the new balances are 106 and 44.
  auto info = std::make_shared<protocol::RpcDataChannelInfo>();
  info->ChannelId = testing::Cid(0xC1);
  info->LeftAddress = fields::Bytes21(CustomerAccount().Address);
  info->LeftAmount = testing::Units248(100);
  info->RightAddress = fields::Bytes21(servicer.Address);
  info->RightAmount = testing::Units248(50);
  info->ReuseVersion = 1;
  return info;
}

// Returns null when the servicer fails to start, so callers assert on the pointer before using it.
// Without a bill argument the channel starts with no earlier bill.
std::unique_ptr<TestServicer> StartServicer(ServicerScript script = {},
                                            channel::ReconciliationBalanceBillPtr bill = nullptr) {
  testsupport::ServicerSetup setup;
  // The record needs the servicer's address before the servicer exists, so its account is derived
  // here from the password in the same setup.
  setup.channel = ChannelRecord(account::CreateAccountByPassword(setup.servicerPassword));
  setup.latestBill = std::move(bill);
  auto s = TestServicer::Start(std::move(setup), std::move(script));
  return s.Ok() ? std::move(*s) : nullptr;
}

// Connects with the path and origin the servicer accepts and with the test CA file, which lets the
// TLS handshake verify the loopback certificate. A failed dial comes back as the error and no
// connection is built.
Result<ConnectionPtr> Dial(const TestServicer& servicer) {
  platform::WsDialOptions options;
  options.origin = "http://127.0.0.1";
  options.ca_file = testsupport::SharedTestPki().ca_file;
  auto ws = platform::DialWebSocket(servicer.Url(), options);
  if (ws.Failed()) return ws.Err();
  return NewWsConnection(*ws);
}

// The channel id and address must match ChannelRecord, because the login tests compare them with
// what the servicer kept for the customer.
protocol::MsgLogin LoginMessage() {
  protocol::MsgLogin login;
  login.ProtocolVersion = 1;
  login.ChannelId = testing::Cid(0xC1);
  login.CustomerAddress = fields::Bytes21(CustomerAccount().Address);
  login.LanguageSet = fields::StringMax255("US");
  return login;
}

// Dials, logs in and builds the customer's side with its reader running.
struct LoggedIn {
  // Members are filled in the order conn, reply, side, and LogIn returns early on failure. A
  // non-null side therefore means that the other two are set as well.
  ConnectionPtr conn;
  ChannelSidePtr side;
  protocol::MessagePtr reply;
};

// Sends the login and reads the reply straight from the connection, before a side exists that
// could compete for the frame. StartMessageListen is left to the caller, who subscribes a Listener
// first so that early messages are not missed. Failures are reported with ADD_FAILURE and show up
// as null members.
LoggedIn LogIn(TestServicer& servicer) {
  LoggedIn out;
  auto conn = Dial(servicer);
  if (conn.Failed()) {
    ADD_FAILURE() << conn.Err().Text();
    return out;
  }
  out.conn = *conn;
  if (Error err = protocol::SendMsg(*out.conn, LoginMessage())) {
    ADD_FAILURE() << err.Text();
    return out;
  }
  auto reply = protocol::ReceiveMsg(*out.conn);
  if (reply.Failed()) {
    ADD_FAILURE() << reply.Err().Text();
    return out;
  }
  out.reply = reply->msg;
  // The side is built for whatever reply came, an error message included, so tests that care about
  // the kind of reply check its type themselves.
  out.side = NewChannelSideByConn(out.conn);
  out.side->SetChannelId(testing::Cid(0xC1));
  out.side->SetChannelInfo(ChannelRecord(servicer.Account()));
  out.side->SetAddresses(fields::Bytes21(CustomerAccount().Address), fields::Bytes21(servicer.Account().Address));
  // The cast gives null for another message type, and a login reply may carry no bill; in both
  // cases the side keeps none.
  if (auto r = protocol::MessageCast<protocol::MsgLoginCheckLastestBill>(out.reply); r && r->LastBill) {
    out.side->SetReconciliationBill(r->LastBill);
  }
  return out;
}

// Builds a new but equal bill on each call, so it can serve both as the servicer's starting bill
// and as the expected value.
channel::ReconciliationBalanceBillPtr ServicerHeldBill() {
  return testing::MakeReconciliation(1, 6, 90, 60);
}

// The version is the one scripted into the servicer's reply; the customer's own login keeps
// sending 1. withBill is checked only when the reply is the login check message.
struct LoginCase {
  std::string name;
  ServicerScript::Login login;
  uint16_t version;
  uint8_t replyType;
  bool withBill;
};

class ServicerLogin : public ::testing::TestWithParam<LoginCase> {};

// Runs one login for each scripted reply, then checks the reply as the customer got it and the
// session as the servicer recorded it.
TEST_P(ServicerLogin, RepliesByScript) {
  const auto& c = GetParam();
  ServicerScript script;
  script.login = c.login;
  script.protocolVersion = c.version;
  script.loginErrTip = "no such customer";
  auto servicer = StartServicer(script, ServicerHeldBill());
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.reply, nullptr);
  EXPECT_EQ(link.reply->Type(), c.replyType);
  // The two casts pick the checks that fit the reply. A heartbeat reply matches neither and is
  // covered by the type comparison above.
  if (auto r = protocol::MessageCast<protocol::MsgLoginCheckLastestBill>(link.reply)) {
    EXPECT_EQ(r->ProtocolVersion.V, c.version);
    // Must be an ASSERT: with a bill expected but absent, the next step would dereference null.
    ASSERT_EQ(r->LastBill != nullptr, c.withBill);
    if (c.withBill) {
      // The bills are separate objects, so they are compared by their serialized bytes and not by
      // pointer.
      EXPECT_EQ(channel::SerializeReconciliationBalanceBillWithPrefixTypeCode(*r->LastBill),
                channel::SerializeReconciliationBalanceBillWithPrefixTypeCode(*ServicerHeldBill()));
    }
  }
  if (auto e = protocol::MessageCast<protocol::MsgError>(link.reply)) {
    EXPECT_EQ(e->ErrTip.Value(), "no such customer");
  }

  // Runs for every case, so the servicer has to register the customer even when its script answers
  // with an error or an unrelated message.
  auto customer = servicer->WaitCustomer();
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->GetCustomerAddress(), fields::Bytes21(CustomerAccount().Address));
  EXPECT_EQ(customer->GetChannelSide()->GetChannelId(), testing::Cid(0xC1));
  EXPECT_EQ(customer->LanguageSet.Value(), "US");
  auto sessions = servicer->Sessions();
  // Stops here on a wrong count, because the checks below index the first session.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].target, "/customer/connect");
  EXPECT_EQ(sessions[0].origins, std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_TRUE(sessions[0].subprotocols.empty());
  EXPECT_TRUE(sessions[0].refusals.empty());
  link.conn->Close();
}

// Each case starts with a held bill, so NoBill and Version0 show that the script can withhold a
// bill that does exist.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServicerLogin,
    ::testing::Values(
        LoginCase{"BillVersion1", ServicerScript::Login::kReply, 1, protocol::MsgLoginCheckLastestBill::kType, true},
        LoginCase{"NoBill", ServicerScript::Login::kReplyNoBill, 1, protocol::MsgLoginCheckLastestBill::kType, false},
        LoginCase{"Version0", ServicerScript::Login::kReplyNoBill, 0, protocol::MsgLoginCheckLastestBill::kType, false},
        LoginCase{"Version2", ServicerScript::Login::kReply, 2, protocol::MsgLoginCheckLastestBill::kType, true},
        LoginCase{"Error", ServicerScript::Login::kError, 1, protocol::MsgError::kType, false},
        LoginCase{"OtherType", ServicerScript::Login::kOtherType, 1, protocol::MsgHeartbeat::kType, false}),
    [](const auto& info) { return info.param.name; });

TEST(ServicerLoginSilent, SendsNothing) {
  ServicerScript script;
  script.login = ServicerScript::Login::kSilent;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto conn = Dial(*servicer);
  ASSERT_TRUE(conn.Ok()) << conn.Err().Text();
  // Sends and waits in one call with a time limit, since a plain ReceiveMsg could block on a
  // servicer that never answers.
  auto reply = protocol::SendMsgForResponseTimeout(*conn, LoginMessage(), 1);
  ASSERT_TRUE(reply.Failed());
  // Comparing the text tells a timeout apart from a broken connection, which would also make the
  // call fail.
  EXPECT_EQ(reply.Err().Text(), protocol::kReceiveMsgTimeout);
  // The login was taken in although no reply went out.
  ASSERT_NE(servicer->WaitCustomer(), nullptr);
  (*conn)->Close();
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
}

struct UpgradeCase {
  std::string name;
  std::string path;
  std::string origin;
  std::string refusal;
};

class ServicerUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

// Dials with a wrong path or origin and expects the refusal after the handshake: the dial
// succeeds, the first receive fails, and the servicer's session record gives the reason.
TEST_P(ServicerUpgrade, RefusesAnotherPathOrOrigin) {
  const auto& c = GetParam();
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  platform::WsDialOptions options;
  options.origin = c.origin;
  options.ca_file = testsupport::SharedTestPki().ca_file;
  // The URL is put together from the gateway and the case's path, because Url() already includes a
  // path.
  auto ws = platform::DialWebSocket("wss://" + servicer->Gateway() + c.path, options);
  ASSERT_TRUE(ws.Ok()) << ws.Err().Text();
  auto conn = NewWsConnection(*ws);
  (void)protocol::SendMsg(*conn, LoginMessage());
  // The send above may or may not succeed, depending on how soon the servicer hangs up, so only
  // the failed receive is checked.
  EXPECT_TRUE(protocol::ReceiveMsg(*conn).Failed());
  // Waits for the session to end before taking the records, so that the refusal has been written
  // by then.
  ASSERT_TRUE(servicer->WaitSessionsEnded(1));
  auto sessions = servicer->Sessions();
  ASSERT_EQ(sessions[0].refusals.size(), 1u);
  EXPECT_EQ(sessions[0].refusals[0], c.refusal);
  // The login sent after the handshake must not count as received on a refused session.
  EXPECT_TRUE(sessions[0].received.empty());
}

// The path connect2 would slip through a prefix match, and localhost shows that the origin is
// compared as text even though it names the same machine. Path refusals quote the path, origin
// refusals do not.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServicerUpgrade,
    ::testing::Values(UpgradeCase{"OtherPath", "/customer/connect2", "http://127.0.0.1", "path /customer/connect2"},
                      UpgradeCase{"RootPath", "/", "http://127.0.0.1", "path /"},
                      UpgradeCase{"OtherOrigin", "/customer/connect", "http://localhost", "origin"},
                      UpgradeCase{"NoOrigin", "/customer/connect", "", "origin"}),
    [](const auto& info) { return info.param.name; });

// A heartbeat is a valid message, but not as the first one. The servicer ends the connection and
// notes the type number it saw, which is 15 for a heartbeat.
TEST(ServicerLoginFirst, AnythingButALoginEndsTheConnection) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto conn = Dial(*servicer);
  ASSERT_TRUE(conn.Ok()) << conn.Err().Text();
  ASSERT_TRUE(protocol::SendMsg(**conn, protocol::MsgHeartbeat{}).Ok());
  EXPECT_TRUE(protocol::ReceiveMsg(**conn).Failed());
  ASSERT_TRUE(servicer->WaitSessionsEnded(1));
  auto sessions = servicer->Sessions();
  ASSERT_EQ(sessions[0].refusals.size(), 1u);
  EXPECT_EQ(sessions[0].refusals[0], "first message type 15");
}

TEST(ServicerHeartbeat, AnswersReachTheSidesFeed) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  // Subscribes before the reader starts, so the answer cannot pass by unseen.
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  // Taken after the side was built and before the heartbeat is sent, so a time at or past it
  // points to the answer and not to the side's creation.
  const WallTime before = std::chrono::system_clock::now();
  ASSERT_TRUE(protocol::SendMsg(*link.conn, protocol::MsgHeartbeat{}).Ok());
  auto beat = l.Next();
  ASSERT_NE(beat, nullptr);
  EXPECT_EQ(beat->Type(), protocol::MsgHeartbeat::kType);
  EXPECT_GE(link.side->GetLastestHeartbeatTime(), before);
  // Closing the connection ends the reader, which in turn ends the listener's feed.
  link.conn->Close();
  EXPECT_TRUE(l.WaitEnded());
}

TEST(ServicerHeartbeat, SilentServicerLeavesTheTimeAlone) {
  ServicerScript script;
  script.answerHeartbeats = false;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  // Nothing has been answered yet, so this is the time the side was given when it was built.
  const WallTime created = link.side->GetLastestHeartbeatTime();
  ASSERT_TRUE(protocol::SendMsg(*link.conn, protocol::MsgHeartbeat{}).Ok());
  // Waits until the servicer has the heartbeat. Without this, the silence checked next could just
  // mean that the message was still on its way.
  ASSERT_NE(servicer->WaitReceived(0, protocol::MsgHeartbeat::kType), nullptr);
  // A bounded wait, because the expected result is that nothing comes: 300 ms without a message
  // counts as silence.
  EXPECT_FALSE(l.queue->RecvFor(300ms).has_value());
  EXPECT_EQ(link.side->GetLastestHeartbeatTime(), created);
  link.conn->Close();
  EXPECT_TRUE(l.WaitEnded());
}

// The servicer pushes seven route messages that the customer did not ask for. They must pass
// through the reader in order, with their content kept, and leave the connection usable.
TEST(ServicerInjection, RouteTableMessagesAreDecodedAndIgnored) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();

  protocol::MsgPayRouteResponseUpdates updates;
  updates.DataStatus = 1;
  updates.AllUpdatesOfJsonBytes = fields::StringMax16777215("{\"updates\":[]}");
  protocol::MsgPayRouteRequestUpdates request;
  request.QueryPageNum = 1;
  protocol::MsgPayRouteResponseNodeRelationship relations;
  relations.AllRelationships = fields::StringMax16777215("1-2");
  protocol::MsgPayRouteResponseServiceNodes nodes;
  nodes.LastestUpdatePageNum = 3;
  // At 70000 bytes the text is longer than a 16-bit length can express, so the wider length of
  // this string type is really used.
  nodes.AllNodesBytes = fields::StringMax16777215(std::string(70000, 'n'));
  const std::vector<Buffer> frames = {
      testing::Frame(protocol::MsgPayRouteEndClose{}), testing::Frame(updates), testing::Frame(request),
      testing::Frame(relations), testing::Frame(protocol::MsgPayRouteRequestNodeRelationship{}),
      testing::Frame(nodes), testing::Frame(protocol::MsgPayRouteRequestServiceNodes{})};
  // All frames go out before the first is read, so they queue up and their order is tested too.
  for (const auto& f : frames) ASSERT_TRUE(servicer->Inject(f).Ok());
  for (const auto& f : frames) {
    auto m = l.Next();
    ASSERT_NE(m, nullptr);
    // The first byte of a frame is its message type.
    EXPECT_EQ(m->Type(), f[0]);
    // Encoding the decoded message again must give the same bytes, which would fail if any field
    // were lost or changed on the way.
    EXPECT_EQ(testing::Frame(*m), f);
  }
  // The link lives on.
  ASSERT_TRUE(protocol::SendMsg(*link.conn, protocol::MsgHeartbeat{}).Ok());
  auto beat = l.Next();
  ASSERT_NE(beat, nullptr);
  EXPECT_EQ(beat->Type(), protocol::MsgHeartbeat::kType);
  link.conn->Close();
  EXPECT_TRUE(l.WaitEnded());
}

// kFrame injects the bytes held in the test case; the other values each trigger a dedicated call
// on the servicer.
enum class Fault { kFrame, kOversize, kClose, kReset, kDisplace };

// The frame is read only for Fault::kFrame, so the other cases leave it empty.
struct FaultCase {
  std::string name;
  Fault fault;
  Buffer frame;
};

class ServicerFault : public ::testing::TestWithParam<FaultCase> {};

// Whatever breaks the link, both listeners must first get the messages sent before the break and
// then see their feeds end. One good message is sent ahead of the fault to prove that order.
TEST_P(ServicerFault, EndsEverySubscriptionOfTheSide) {
  const auto& c = GetParam();
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto a = Listener::On(*link.side);
  // The second argument limits this queue to one message, so a reader held up by a slow listener
  // is part of the test.
  auto b = Listener::On(*link.side, 1);
  link.side->StartMessageListen();
  ASSERT_TRUE(servicer->Inject(testing::Frame(protocol::MsgPayRouteEndClose{})).Ok());
  switch (c.fault) {
    case Fault::kFrame:
      ASSERT_TRUE(servicer->Inject(c.frame).Ok());
      break;
    case Fault::kOversize:
      ASSERT_TRUE(servicer->InjectOversize().Ok());
      break;
    case Fault::kClose:
      servicer->CloseCustomer();
      break;
    case Fault::kReset:
      servicer->ResetCustomer();
      break;
    case Fault::kDisplace:
      servicer->Displace();
      break;
  }
  // Each phase drains both queues: b holds one message, so the reader
  // waits on it before it can hand a the next.
  std::vector<uint8_t> expected = {protocol::MsgPayRouteEndClose::kType};
  // Displacement is the one fault that sends a message of its own, so both listeners expect two
  // messages there and one in the other cases.
  if (c.fault == Fault::kDisplace) expected.push_back(protocol::MsgDisplacementOffline::kType);
  for (uint8_t type : expected) {
    for (const Listener* l : {&a, &b}) {
      auto m = l->Next();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->Type(), type);
    }
  }
  // Waiting for the end on both listeners shows that the fault reached every subscription and not
  // just the first.
  for (const Listener* l : {&a, &b}) EXPECT_TRUE(l->WaitEnded());
  link.conn->Close();
}

// Removes the last three bytes of a well-formed error frame. The type byte stays valid, so
// decoding has to fail in the body.
Buffer TruncatedError() {
  Buffer f = testing::ErrorFrame(1, "cut short");
  f.resize(f.size() - 3);
  return f;
}

// Braces make Buffer{16} a single byte with the value 16, one past the heartbeat's type, and not
// sixteen zero bytes. EmptyFrame has no type byte at all.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServicerFault,
    ::testing::Values(FaultCase{"UnknownType16", Fault::kFrame, Buffer{16}},
                      FaultCase{"UnknownType200", Fault::kFrame, Buffer{200, 1, 2, 3}},
                      FaultCase{"EmptyFrame", Fault::kFrame, Buffer{}},
                      FaultCase{"TruncatedBody", Fault::kFrame, TruncatedError()},
                      FaultCase{"OversizeFrame", Fault::kOversize, {}},
                      FaultCase{"Close", Fault::kClose, {}},
                      FaultCase{"Reset", Fault::kReset, {}},
                      FaultCase{"Displacement", Fault::kDisplace, {}}),
    [](const auto& info) { return info.param.name; });

// Logs the same customer in twice. The first link gets the displacement message and then ends,
// while the second gets its reply.
TEST(ServicerDisplacement, ASecondLoginDisplacesTheFirst) {
  auto servicer = StartServicer({}, ServicerHeldBill());
  ASSERT_NE(servicer, nullptr);
  auto first = LogIn(*servicer);
  ASSERT_NE(first.side, nullptr);
  auto l = Listener::On(*first.side);
  first.side->StartMessageListen();
  auto second = LogIn(*servicer);
  ASSERT_NE(second.reply, nullptr);
  auto bye = l.Next();
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->Type(), protocol::MsgDisplacementOffline::kType);
  EXPECT_TRUE(l.WaitEnded());
  // Asks for the second customer, since the first login has already registered one.
  auto newer = servicer->WaitCustomer(2);
  ASSERT_NE(newer, nullptr);
  // The held bill must be handed on to the new session and not stay with the displaced one.
  EXPECT_NE(newer->GetChannelSide()->GetReconciliationBill(), nullptr);
  first.conn->Close();
  second.conn->Close();
}

struct PrequeryCase {
  std::string name;
  uint16_t errCode;
};

class ServicerPrequery : public ::testing::TestWithParam<PrequeryCase> {};

// A code of zero makes the servicer answer with the scripted paths and notes; any other code makes
// it answer with that code and a tip.
TEST_P(ServicerPrequery, AnswersWithPathsOrAnError) {
  ServicerScript script;
  script.prequeryErrCode = GetParam().errCode;
  script.prequeryNotes = "notes";
  protocol::PayPathDescribe second;
  second.NodeIdPath.NodeIds = {fields::VarUint4(4), fields::VarUint4(9)};
  second.PredictPathFee = testing::Units248(2);
  second.Describe = fields::StringMax65535("two hops");
  // Two different paths, so that a reply which drops one or swaps them fails the comparison below.
  script.paths = {ServicerScript::DefaultPath(), second};
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  protocol::MsgRequestPrequeryPayment ask;
  ask.PayAmount = testing::Units248(5);
  ask.PayeeChannelAddr = fields::StringMax255("someone_servicer");
  ASSERT_TRUE(protocol::SendMsg(*link.conn, ask).Ok());
  auto reply = protocol::MessageCast<protocol::MsgResponsePrequeryPayment>(l.Next());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->ErrCode.V, GetParam().errCode);
  // Paths and notes are compared only for code 0, and the tip only for an error.
  if (GetParam().errCode != 0) {
    EXPECT_EQ(reply->ErrTip.Value(), "no path found");
  } else {
    EXPECT_EQ(reply->Notes.Value(), "notes");
    EXPECT_EQ(reply->PathForms.PayPaths, script.paths);
  }
  // Looks at the servicer's record of session 0 as well, to show that the question itself arrived
  // intact.
  auto asked = protocol::MessageCast<protocol::MsgRequestPrequeryPayment>(
      servicer->WaitReceived(0, protocol::MsgRequestPrequeryPayment::kType));
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->PayeeChannelAddr.Value(), "someone_servicer");
  link.conn->Close();
}

INSTANTIATE_TEST_SUITE_P(Codes, ServicerPrequery,
                         ::testing::Values(PrequeryCase{"Paths", 0}, PrequeryCase{"Error", 3}),
                         [](const auto& info) { return info.param.name; });

TEST(ServicerLogout, IsRecorded) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.conn, nullptr);
  protocol::MsgCustomerLogout bye;
  ASSERT_TRUE(protocol::SendMsg(*link.conn, bye).Ok());
  link.conn->Close();
  // The logout flag is read after the session has ended, when the servicer has handled what was
  // sent before the close.
  ASSERT_TRUE(servicer->WaitSessionsEnded(1));
  EXPECT_TRUE(servicer->Sessions()[0].loggedOut);
}

TEST(ServicerRecords, ALogoutRightBehindSlowWorkIsStillRecorded) {
  // The servicer is still busy signing for the initiation when the link
  // ends; the logout behind it was read before the end and must be kept.
  for (int round = 0; round < 8; ++round) {
    // The outcome depends on timing, so the scenario runs eight times, and the trace puts the
    // round number into any failure message.
    SCOPED_TRACE(round);
    auto servicer = StartServicer();
    ASSERT_NE(servicer, nullptr);
    auto link = LogIn(*servicer);
    ASSERT_NE(link.conn, nullptr);
    protocol::MsgRequestInitiatePayment init;
    init.TransactionDistinguishId = 77;
    init.Timestamp = 1700000123;
    init.OrderNoteHashHalfChecker = testing::Cid(0x5A);
    init.HighestAcceptanceFee = testing::Units248(1);
    init.PayAmount = testing::Units248(1);
    init.PayeeChannelAddr = fields::StringMax255("payee");
    // Three relays mean four channels in the payment, which gives the servicer more documents to
    // sign than a direct payment would.
    for (uint32_t k = 1; k <= 3; ++k) init.TargetPath.NodeIds.push_back(fields::VarUint4(k));
    ASSERT_TRUE(protocol::SendMsg(*link.conn, init).Ok());
    // Sent without waiting for any answer to the initiation, so the logout lands behind unfinished
    // work.
    ASSERT_TRUE(protocol::SendMsg(*link.conn, protocol::MsgCustomerLogout{}).Ok());
    link.conn->Close();
    ASSERT_TRUE(servicer->WaitSessionsEnded(1));
    EXPECT_TRUE(servicer->Sessions()[0].loggedOut);
  }
}

// Waits for the next message of one of the payment statement kinds.
protocol::MessagePtr NextStatement(const Listener& l) {
  // Skips anything outside types 9 to 12, such as heartbeats, and returns null when the feed gives
  // nothing more. Callers cast the result to a body, signature, error or success statement, and a
  // null or unexpected kind fails their check.
  for (;;) {
    auto m = l.Next();
    if (!m || (m->Type() >= 9 && m->Type() <= 12)) return m;
  }
}

// The customer pays through the servicer along a path of `nodes` relays and
// signs last, by hand; returns the documents as the customer holds them.
std::optional<channel::DurnquistCompleteDocuments> PayThroughServicer(TestServicer& servicer, LoggedIn& link,
                                                                     const Listener& l, size_t nodes,
                                                                     const fields::Amount& amount) {
  protocol::MsgRequestInitiatePayment init;
  init.TransactionDistinguishId = 4242;
  init.Timestamp = 1700000123;
  init.OrderNoteHashHalfChecker = testing::Cid(0x5A);
  init.HighestAcceptanceFee = testing::Units248(1);
  init.PayAmount = amount;
  init.PayeeChannelAddr = fields::StringMax255("payee");
  for (size_t k = 0; k < nodes; ++k) init.TargetPath.NodeIds.push_back(fields::VarUint4(static_cast<uint32_t>(k + 1)));
  if (protocol::SendMsg(*link.conn, init).Failed()) return std::nullopt;

  // Relays sit between channels, so a path has one channel more than it has relays: 3 relays give
  // 4 bodies with indexes 0 to 3, and 0 relays give just our own channel.
  const size_t n = nodes + 1;
  auto docs = testsupport::EmptyPaymentDocuments(init, n);
  // Bodies come from the collector's end back to ours, then every signature
  // but ours, collector first.
  for (size_t want = n; want-- > 0;) {
    // The index counts down: with n = 4 the bodies must come as 3, 2, 1, 0. A wrong index is
    // reported, but the body is still filed under the index it carries.
    auto body = protocol::MessageCast<protocol::MsgBroadcastChannelStatementProveBody>(NextStatement(l));
    if (!body) return std::nullopt;
    EXPECT_EQ(body->TransactionDistinguishId.V, 4242u);
    EXPECT_EQ(body->ProveBodyIndex.V, want);
    // The signatures that follow are filed into these same documents, so a body that cannot be
    // filed ends the payment here.
    if (testsupport::FileProveBody(docs, body->ProveBodyIndex.V, body->ProveBodyInfo).Failed()) return std::nullopt;
  }
  // The n channels join n + 1 parties, so n messages bring every signature but ours. With 2
  // channels, that is the collector and the servicer.
  for (size_t k = 0; k < n; ++k) {
    auto sig = protocol::MessageCast<protocol::MsgBroadcastChannelStatementSignature>(NextStatement(l));
    if (!sig) return std::nullopt;
    // A message can carry several signatures, and each is put into the slot that belongs to its
    // address.
    for (const auto& entry : sig->Signs.Signs) {
      if (docs.ChainPayment.FillSignByPosition(entry).Failed()) return std::nullopt;
    }
  }
  EXPECT_TRUE(docs.ChainPayment.CheckMustAddressAndSigns().Failed());  // ours is missing
  // Signs and also fills our slot in docs, so the copy returned below is complete. The returned
  // entry is what goes to the servicer.
  auto mine = docs.ChainPayment.DoSignFillPosition(CustomerAccount());
  if (mine.Failed()) return std::nullopt;
  protocol::MsgBroadcastChannelStatementSignature out;
  out.TransactionDistinguishId = 4242;
  (void)out.Signs.Append(*mine);
  if (protocol::SendMsg(*link.conn, out).Failed()) return std::nullopt;
  (void)servicer;
  // The servicer's closing statement has not been read yet; it is left in the feed for the caller
  // to check.
  return docs;
}

class ServicerAsDownstream : public ::testing::TestWithParam<size_t> {};

// The customer pays 10 over paths of different length. The test follows the payment to the success
// statement, then checks the amount on our channel and the bill the servicer keeps.
TEST_P(ServicerAsDownstream, SendsEveryBodyAndSignatureThenSuccess) {
  ServicerScript script;
  script.relayFee = testing::Units248(1);
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  const size_t nodes = GetParam();

  auto docs = PayThroughServicer(*servicer, link, l, nodes, testing::Units248(10));
  ASSERT_TRUE(docs.has_value());
  // The next statement after our signature; PayThroughServicer has consumed the bodies and
  // signatures before it.
  auto done = NextStatement(l);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->Type(), protocol::MsgBroadcastChannelStatementSuccessed::kType);
  // The same check failed inside PayThroughServicer while our signature was missing, so passing
  // now shows that ours completed the set.
  EXPECT_TRUE(docs->ChainPayment.CheckMustAddressAndSigns().Ok());

  // Body 0 is our channel: we pay 10 plus one fee per relay behind the servicer.
  const auto& body0 = *docs->ProveBodys.ProveBodys[0];
  EXPECT_EQ(body0.ChannelId, testing::Cid(0xC1));
  // The channel started without a bill, so this payment creates number 1.
  EXPECT_EQ(body0.BillAutoNumber.V, 1u);
  // Direction 1 is left to right, and the customer is the left side.
  EXPECT_EQ(body0.PayDirection.V, 1);
  // With the relay fee of 1, no relays cost 10, one relay costs 11 and three cost 13.
  EXPECT_EQ(body0.PayAmount, testing::Units248(static_cast<uint8_t>(10 + nodes)));

  // The servicer's bill is read after the payment has ended on its side, so the check does not
  // race with its bookkeeping.
  auto outcome = servicer->WaitPaymentEnded();
  EXPECT_TRUE(outcome.succeeded) << outcome.error;
  auto bill = servicer->LatestBill();
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->TypeCode(), channel::kBillTypeSimplePayment);
  EXPECT_EQ(bill->GetAutoNumber(), 1u);
  EXPECT_TRUE(bill->VerifySignature().Ok()) << bill->VerifySignature().Text();
  link.conn->Close();
}

// Zero relays is the edge case with a single channel and no fee. The values are written as size_t
// to match the test parameter.
INSTANTIATE_TEST_SUITE_P(Paths, ServicerAsDownstream, ::testing::Values(size_t{0}, size_t{1}, size_t{3}));

// The script answers an initiation with an error statement where the first body would come, and
// the customer must receive its code and tip unchanged.
TEST(ServicerAsDownstreamScripted, ErrorStatementInsteadOfBodies) {
  ServicerScript script;
  script.payer = ServicerScript::Payer::kErrorStatement;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  protocol::MsgRequestInitiatePayment init;
  init.PayAmount = testing::Units248(1);
  init.TargetPath.NodeIds = {fields::VarUint4(1)};
  ASSERT_TRUE(protocol::SendMsg(*link.conn, init).Ok());
  auto err = protocol::MessageCast<protocol::MsgBroadcastChannelStatementError>(NextStatement(l));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrCode.V, 1);
  EXPECT_EQ(err->ErrTip.Value(), script.payerErrTip);
  link.conn->Close();
}

// The damaged signature is still accepted when it is filed, so the payment helper returns
// documents as usual. Only the full check over all signatures turns it down.
TEST(ServicerAsDownstreamScripted, BadCollectorSignatureFailsTheCheck) {
  ServicerScript script;
  script.payer = ServicerScript::Payer::kBadSignature;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  auto docs = PayThroughServicer(*servicer, link, l, 1, testing::Units248(3));
  ASSERT_TRUE(docs.has_value());
  EXPECT_TRUE(docs->ChainPayment.CheckMustAddressAndSigns().Failed());
  link.conn->Close();
}

// valid tells whether the servicer's answering signature is expected to pass our check of the
// finished bill.
struct ReconcileCase {
  std::string name;
  ServicerScript::Reconciliation mode;
  bool valid;
};

class ServicerReconciliation : public ::testing::TestWithParam<ReconcileCase> {};

// Makes a payment first, because there must be a bill to reconcile. The customer then turns that
// payment into a reconciliation bill, signs it, sends the signature and checks the one that comes
// back.
TEST_P(ServicerReconciliation, CountersignsTheLatestBillByScript) {
  ServicerScript script;
  script.reconciliation = GetParam().mode;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  auto docs = PayThroughServicer(*servicer, link, l, 1, testing::Units248(4));
  ASSERT_TRUE(docs.has_value());
  // Takes the closing statement of the payment out of the feed before the reconciliation starts.
  ASSERT_NE(NextStatement(l), nullptr);

  channel::OffChainCrossNodeSimplePaymentReconciliationBill bill;
  // Body 0 is our own channel with the servicer; the bodies after it belong to channels further
  // along the path.
  bill.ChannelChainTransferTargetProveBody = *docs->ProveBodys.ProveBodys[0];
  bill.ChannelChainTransferData = docs->ChainPayment;
  auto recon = bill.ConvertToRealtimeReconciliation();
  // Finds our side by address, fills that slot in the bill and returns the entry for sending. Our
  // address is the left one, as asserted below.
  auto mine = recon.FillTargetSignature(CustomerAccount());
  ASSERT_TRUE(mine.Entry.has_value());
  ASSERT_TRUE(mine.IsLeft);
  protocol::MsgClientInitiateReconciliation ask;
  // Our signature is set here but not the bill itself, so both ends have to derive the same bill
  // from the payment they hold.
  ask.SelfSign = *mine.Entry;
  ASSERT_TRUE(protocol::SendMsg(*link.conn, ask).Ok());

  auto reply = l.Next();
  while (reply && reply->Type() != protocol::MsgServicerRespondReconciliation::kType) reply = l.Next();
  auto counter = protocol::MessageCast<protocol::MsgServicerRespondReconciliation>(reply);
  ASSERT_NE(counter, nullptr);
  // We hold the left slot, so the servicer's signature goes into the right one. Only then can the
  // check of both addresses and signatures pass.
  recon.RightSign = counter->SelfSign;
  Error check = recon.CheckAddressAndSign();
  EXPECT_EQ(check.Ok(), GetParam().valid) << check.Text();
  if (GetParam().valid) {
    // After a valid exchange the servicer's latest bill is the reconciliation, which has taken the
    // place of the payment bill.
    auto kept = servicer->LatestBill();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->TypeCode(), channel::kBillTypeRealtimeReconciliation);
  }
  link.conn->Close();
}

// The two failing modes still send a reply that decodes normally, so the difference has to be
// found by checking the signature.
INSTANTIATE_TEST_SUITE_P(
    Modes, ServicerReconciliation,
    ::testing::Values(ReconcileCase{"Countersign", ServicerScript::Reconciliation::kCountersign, true},
                      ReconcileCase{"FlippedSignature", ServicerScript::Reconciliation::kFlippedSignature, false},
                      ReconcileCase{"ThirdKey", ServicerScript::Reconciliation::kThirdKey, false}),
    [](const auto& info) { return info.param.name; });

// Here the customer collects and the servicer relays. The customer sends its body first, receives
// the other one, signs first, and confirms success once all signatures are in.
TEST(ServicerAsUpstream, PaysTheCollectingCustomer) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  // The payment is started from the servicer's side, so the test waits until the servicer has the
  // customer registered.
  ASSERT_NE(servicer->WaitCustomer(), nullptr);
  ASSERT_TRUE(servicer->StartPayToCustomer(testing::Units248(6)).Ok());

  // Passes over other messages until the initiation arrives. If the feed ends first, the loop
  // stops on null and the assert below reports it.
  protocol::MessagePtr m = l.Next();
  while (m && m->Type() != protocol::MsgRequestInitiatePayment::kType) m = l.Next();
  auto init = protocol::MessageCast<protocol::MsgRequestInitiatePayment>(m);
  ASSERT_NE(init, nullptr);
  // One relay, the servicer itself, means two channels: index 0 on the payer's side and index 1
  // for ours.
  ASSERT_EQ(init->TargetPath.NodeIdCount(), 1u);
  EXPECT_EQ(init->PayAmount, testing::Units248(6));

  // Our body: the servicer (right) pays us (left) on our channel.
  auto docs = testsupport::EmptyPaymentDocuments(*init, 2);
  // Starting from 100 and 50, receiving 6 gives 106 and 44, so the sum stays 150. Direction 2 is
  // right to left.
  auto body = channel::CreateEmptyProveBody(testing::Cid(0xC1));
  body.ReuseVersion = 1;
  body.BillAutoNumber = 1;
  body.PayDirection = 2;
  body.PayAmount = testing::Units248(6);
  body.LeftBalance = testing::Units248(106);
  body.RightBalance = testing::Units248(44);
  body.LeftAddress = fields::Bytes21(CustomerAccount().Address);
  body.RightAddress = fields::Bytes21(servicer->Account().Address);
  // Our own body is filed by hand, because the messages read below bring only the payer's.
  ASSERT_TRUE(testsupport::FileProveBody(docs, 1, body).Ok());
  protocol::MsgBroadcastChannelStatementProveBody stmt;
  stmt.TransactionDistinguishId = init->TransactionDistinguishId;
  stmt.ProveBodyIndex = 1;
  stmt.ProveBodyInfo = body;
  ASSERT_TRUE(protocol::SendMsg(*link.conn, stmt).Ok());

  // Body 0 is awaited after ours is sent, in line with the order from the collector's end back to
  // the payer.
  auto body0 = protocol::MessageCast<protocol::MsgBroadcastChannelStatementProveBody>(NextStatement(l));
  ASSERT_NE(body0, nullptr);
  EXPECT_EQ(body0->ProveBodyIndex.V, 0);
  ASSERT_TRUE(testsupport::FileProveBody(docs, 0, body0->ProveBodyInfo).Ok());
  // The collector signs first.
  auto mine = docs.ChainPayment.DoSignFillPosition(CustomerAccount());
  ASSERT_TRUE(mine.Ok()) << mine.Err().Text();
  protocol::MsgBroadcastChannelStatementSignature sig;
  sig.TransactionDistinguishId = init->TransactionDistinguishId;
  // The signature is already in our documents; this puts the same entry into the message for the
  // servicer.
  ASSERT_TRUE(sig.Signs.Append(*mine).Ok());
  ASSERT_TRUE(protocol::SendMsg(*link.conn, sig).Ok());
  // Two channels have three signers, so two signatures are still to come after ours.
  for (int k = 0; k < 2; ++k) {
    auto theirs = protocol::MessageCast<protocol::MsgBroadcastChannelStatementSignature>(NextStatement(l));
    ASSERT_NE(theirs, nullptr);
    for (const auto& e : theirs->Signs.Signs) ASSERT_TRUE(docs.ChainPayment.FillSignByPosition(e).Ok());
  }
  ASSERT_TRUE(docs.ChainPayment.CheckMustAddressAndSigns().Ok());
  // The collector sends the success statement, and does so only after the full set of signatures
  // has passed the check.
  ASSERT_TRUE(protocol::SendMsg(*link.conn, protocol::MsgBroadcastChannelStatementSuccessed{}).Ok());

  auto outcome = servicer->WaitPaymentEnded();
  EXPECT_TRUE(outcome.succeeded) << outcome.error;
  auto bill = servicer->LatestBill();
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->GetAutoNumber(), 1u);
  // The bill kept by the servicer must carry the balance from the body we wrote, 100 + 6.
  EXPECT_EQ(bill->GetLeftBalance(), testing::Units248(106));
  link.conn->Close();
}

// The customer answers the initiation with an error statement instead of a body. The servicer must
// end the payment as failed and pass on the customer's text as the reason.
TEST(ServicerAsUpstream, RecordsTheCustomersRefusal) {
  auto servicer = StartServicer();
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  ASSERT_NE(servicer->WaitCustomer(), nullptr);
  ASSERT_TRUE(servicer->StartPayToCustomer(testing::Units248(6)).Ok());
  protocol::MessagePtr m = l.Next();
  while (m && m->Type() != protocol::MsgRequestInitiatePayment::kType) m = l.Next();
  ASSERT_NE(m, nullptr);
  protocol::MsgBroadcastChannelStatementError refusal;
  refusal.ErrCode = 1;
  refusal.ErrTip = fields::StringMax65535("Target account closed collection.");
  ASSERT_TRUE(protocol::SendMsg(*link.conn, refusal).Ok());
  auto outcome = servicer->WaitPaymentEnded();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.error, "Target account closed collection.");
  // The channel began without a bill, so a refused payment must leave it without one.
  EXPECT_EQ(servicer->LatestBill(), nullptr);
  link.conn->Close();
}

// The opposite of the refusal: the customer sends its body, and the scripted servicer replies with
// an error statement where the payer's body would come.
TEST(ServicerAsUpstream, AnswersTheCustomersBodyWithAnErrorByScript) {
  ServicerScript script;
  script.collector = ServicerScript::Collector::kErrorStatement;
  auto servicer = StartServicer(script);
  ASSERT_NE(servicer, nullptr);
  auto link = LogIn(*servicer);
  ASSERT_NE(link.side, nullptr);
  auto l = Listener::On(*link.side);
  link.side->StartMessageListen();
  ASSERT_NE(servicer->WaitCustomer(), nullptr);
  ASSERT_TRUE(servicer->StartPayToCustomer(testing::Units248(2)).Ok());
  protocol::MessagePtr m = l.Next();
  while (m && m->Type() != protocol::MsgRequestInitiatePayment::kType) m = l.Next();
  auto init = protocol::MessageCast<protocol::MsgRequestInitiatePayment>(m);
  ASSERT_NE(init, nullptr);
  protocol::MsgBroadcastChannelStatementProveBody stmt;
  stmt.TransactionDistinguishId = init->TransactionDistinguishId;
  stmt.ProveBodyIndex = 1;
  // An empty body for the right channel is enough, since this script does not go on to settle the
  // payment.
  stmt.ProveBodyInfo = channel::CreateEmptyProveBody(testing::Cid(0xC1));
  ASSERT_TRUE(protocol::SendMsg(*link.conn, stmt).Ok());
  auto err = protocol::MessageCast<protocol::MsgBroadcastChannelStatementError>(NextStatement(l));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrCode.V, 1);
  EXPECT_EQ(err->ErrTip.Value(), script.collectorErrTip);
  link.conn->Close();
}

}  // namespace
}  // namespace varkel::skolvid
