/*
 * Runs the sending and receiving of protocol messages over a TLS WebSocket on the local machine,
 * with the test playing the servicer. Connect makes both ends, WsFrames fits the platform socket
 * to the frame interface that the message functions expect, and the scripted end writes and
 * inspects raw frames. The timed tests hand in a manual clock, so a six-second wait ends when the
 * test moves the time. Receiving blocks, so those calls run on a second thread while the test acts
 * as the other side.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/websocket.hpp"
#include "platform/tasks/clock.hpp"
#include "protocol/messages.hpp"
#include "protocol/transport.hpp"
#include "support/pki.hpp"
#include "support/wss_server.hpp"

namespace varkel::protocol {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedConn;
using testsupport::ScriptedWssServer;

// The servicer connection over the platform WebSocket.
class WsFrames {
 public:
  // Shares the socket, so a reader that still holds this object keeps the socket alive too.
  explicit WsFrames(std::shared_ptr<platform::WsConn> ws) : ws_(std::move(ws)) {}
  Error WriteFrame(ByteView bytes) { return ws_->Send(bytes); }
  Result<Buffer> ReadFrame() { return ws_->Read(); }
  void Close() { ws_->Close(); }

 private:
  std::shared_ptr<platform::WsConn> ws_;
};
// Ties the adapter to the interface at compile time: a changed signature fails here with a clear
// cause, not deep inside a template.
static_assert(FrameConnection<WsFrames>);

// A null `client` means that the connection was not made, and tests check it first. Members are
// destroyed in reverse order, so the server goes last, after both ends of the connection.
struct Link {
  std::unique_ptr<ScriptedWssServer> server;
  std::shared_ptr<WsFrames> client;
  std::shared_ptr<ScriptedConn> servicer;
};

Link Connect() {
  Link link;
  auto server = ScriptedWssServer::Start();
  EXPECT_TRUE(server.Ok());
  if (!server.Ok()) return link;
  link.server = std::move(*server);
  // The dial needs the server's side of the handshake, and Accept waits for a client. On one
  // thread the two would wait for each other.
  auto dialled = std::async(std::launch::async, [&] {
    platform::WsDialOptions o;
    o.origin = "http://127.0.0.1";
    o.ca_file = testsupport::SharedTestPki().ca_file;
    o.handshake_timeout = 10s;
    return platform::DialWebSocket(link.server->Url(), o);
  });
  auto accepted = link.server->Accept();
  auto ws = dialled.get();
  EXPECT_TRUE(ws.Ok()) << ws.Err().Text();
  EXPECT_TRUE(accepted.Ok()) << accepted.Err().Text();
  if (!ws.Ok() || !accepted.Ok()) return link;
  link.client = std::make_shared<WsFrames>(*ws);
  link.servicer = *accepted;
  return link;
}

MsgLogin SampleLogin() {
  MsgLogin login;
  login.ProtocolVersion = 1;
  login.ChannelId = Buffer(16, 0xab);
  login.CustomerAddress = Buffer(21, 0x05);
  login.LanguageSet = fields::StringMax255("US");
  return login;
}

// Waits, within a limit, until `done` holds; for state that a task of the
// code under test changes.
template <typename F>
bool Eventually(F done) {
  // Real time, also in tests that use a manual clock: this limits how long other threads may take,
  // not the timeout under test.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Transport, LogsInAndOutOverTls) {
  Link link = Connect();
  ASSERT_TRUE(link.client);
  MsgLogin login = SampleLogin();
  // The call blocks until the reply comes, and the reply is sent further down by this thread.
  auto reply = std::async(std::launch::async, [&] {
    return SendMsgForResponseTimeout(link.client, login, 6);
  });
  auto sent = link.servicer->NextData();
  ASSERT_TRUE(sent.Ok()) << sent.Err().Text();
  EXPECT_EQ(*sent, login.SerializeWithType().Value());
  // The comparison above uses the same serializer on both sides and would miss a change to it. The
  // fixed size catches one that adds or drops bytes; the id, the address and "US" make up 16 + 21
  // + 2 = 39 of the 43.
  ASSERT_EQ(sent->size(), 43u);
  // The servicer's binary reply, under the text opcode.
  MsgLoginCheckLastestBill answer;
  answer.ProtocolVersion = 1;
  ASSERT_TRUE(link.servicer->SendText(answer.SerializeWithType().Value()).Ok());
  auto got = reply.get();
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  auto check = MessageCast<MsgLoginCheckLastestBill>(*got);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->ProtocolVersion.V, 1);

  MsgCustomerLogout logout;
  ASSERT_TRUE(SendMsg(*link.client, logout).Ok());
  auto bye = link.servicer->NextData();
  ASSERT_TRUE(bye.Ok());
  EXPECT_EQ(*bye, (Buffer{5, 0}));
  // The payloads are binary, yet the client's frames go out under the text opcode.
  for (const auto& frame : link.servicer->Frames()) {
    EXPECT_EQ(frame.opcode, platform::WsOpcode::kText);
  }
}

TEST(Transport, ReceiveReturnsTheMessageAndItsFrame) {
  Link link = Connect();
  ASSERT_TRUE(link.client);
  const Buffer frame = {15, 0xde, 0xad};  // bytes behind a complete body are ignored
  ASSERT_TRUE(link.servicer->SendText(frame).Ok());
  auto got = ReceiveMsg(*link.client);
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(got->msg->Type(), MsgHeartbeat::kType);
  // The frame comes back whole, with the two bytes that the parser passed over, so a caller can
  // forward it unchanged.
  EXPECT_EQ(got->frame, frame);
}

TEST(Transport, ReadingEndsOnFramesThatAreNoMessage) {
  struct Case {
    const char* name;
    Buffer frame;
    std::string error;
  } cases[] = {
      {"unassigned type", {16}, "Unsupported message type <16>"},
      {"unassigned type 248", {248, 1, 2}, "Unsupported message type <248>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection of its own for each case, so that one failed read cannot colour the next.
    Link link = Connect();
    ASSERT_TRUE(link.client);
    ASSERT_TRUE(link.servicer->SendText(c.frame).Ok());
    auto got = ReceiveMsg(*link.client);
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.error);
  }
  Link link = Connect();
  ASSERT_TRUE(link.client);
  // No type byte to name here, so the test asks for a failure and leaves the text open.
  ASSERT_TRUE(link.servicer->SendText(Buffer{}).Ok());
  EXPECT_FALSE(ReceiveMsg(*link.client).Ok()) << "an empty frame";
}

TEST(Transport, UnwritableMessageWritesNothing) {
  Link link = Connect();
  ASSERT_TRUE(link.client);
  MsgError too_long;
  // 70000 characters exceed the 65535 that the field can hold, so serializing fails before there
  // is anything to send.
  too_long.ErrTip = fields::StringMax65535(std::string(70000, 'e'));
  EXPECT_TRUE(SendMsg(*link.client, too_long).Failed());
  ASSERT_TRUE(SendMsg(*link.client, MsgHeartbeat()).Ok());
  // Frames arrive in order. If the failed send had written even part of a message, it would be
  // read here ahead of the heartbeat.
  auto next = link.servicer->NextData();
  ASSERT_TRUE(next.Ok());
  EXPECT_EQ(*next, (Buffer{15})) << "the failed message left no frame";
}

TEST(TimedReceive, TimesOutAndTheLateReplyIsLost) {
  auto clock = std::make_shared<platform::ManualClock>();
  Link link = Connect();
  ASSERT_TRUE(link.client);
  std::weak_ptr<WsFrames> watch = link.client;
  {
    // The task holds its own reference to the connection. The block around it ends the future and
    // that reference with it, which the use count of 1 further down relies on.
    auto result = std::async(std::launch::async, [&, conn = link.client] {
      return ReceiveMsgOfTimeout(conn, 6, clock);
    });
    // The timer must be armed before the clock moves. Time advanced too early would not count
    // towards the six seconds, and the wait would not end.
    ASSERT_TRUE(Eventually([&] { return clock->Pending() > 0; }));
    // Five of six seconds must not end the wait; the one second added next reaches the limit.
    clock->Advance(5s);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "not yet";
    clock->Advance(1s);
    auto got = result.get();
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), "Receive message timeout");
  }
  // The reader still waits: it takes the next frame, drops it and lets go
  // of the connection.
  ASSERT_TRUE(link.servicer->SendText(Buffer{15}).Ok());
  // Waiting for the old reader to let go also fixes the order: the logout frame sent next can then
  // reach no reader but the new one.
  ASSERT_TRUE(Eventually([&] { return link.client.use_count() == 1; }));
  ASSERT_TRUE(link.servicer->SendText(Buffer{5, 0}).Ok());
  auto after = ReceiveMsg(*link.client);
  ASSERT_TRUE(after.Ok()) << after.Err().Text();
  EXPECT_EQ(after->msg->Type(), MsgCustomerLogout::kType) << "the heartbeat went to the old reader";

  // Nothing of the receive outlives the connection once it is closed.
  Error waiting_error;
  std::thread waiting([&, conn = link.client] {
    waiting_error = ReceiveMsgOfTimeout(conn, 6, clock).Err();
  });
  ASSERT_TRUE(Eventually([&] { return clock->Pending() > 0; }));
  link.client->Close();
  // The error is written by the other thread, so it may be read after the join and not before.
  waiting.join();
  EXPECT_EQ(waiting_error.Text(), platform::kWsClosed);
  link.client.reset();
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

TEST(TimedReceive, ErrorsComeAtOnce) {
  // The oversize case sends a header alone, announcing one byte more than the limit. The error
  // must therefore come from the announced length, without waiting for a payload.
  struct Case {
    const char* name;
    std::function<void(ScriptedConn&)> servicer;
    std::string error;
  } cases[] = {
      {"parse error", [](ScriptedConn& s) { (void)s.SendText(Buffer{16}); },
       "Unsupported message type <16>"},
      {"close during the wait", [](ScriptedConn& s) { s.Close(); }, "websocket: close 1000"},
      {"frame over the limit",
       [](ScriptedConn& s) { (void)s.SendTextHeaderOnly(platform::kWsMaxPayload + 1); },
       "websocket: frame payload size exceeds limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock never moves: only the reader can end these waits.
    auto clock = std::make_shared<platform::ManualClock>();
    Link link = Connect();
    ASSERT_TRUE(link.client);
    auto result = std::async(std::launch::async, [&, conn = link.client] {
      return ReceiveMsgOfTimeout(conn, 6, clock);
    });
    // May run before or after the receive has begun. Either way the frame or the close is there
    // for the reader to find.
    c.servicer(*link.servicer);
    auto got = result.get();
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.error);
    link.client->Close();
  }
}

TEST(TimedReceive, SendFailureReturnsWithoutWaiting) {
  auto clock = std::make_shared<platform::ManualClock>();
  Link link = Connect();
  ASSERT_TRUE(link.client);
  link.client->Close();
  // Nobody advances this clock, so a call that went on to wait for a reply after the failed send
  // would hang the test.
  auto got = SendMsgForResponseTimeout(link.client, SampleLogin(), 6, clock);
  ASSERT_FALSE(got.Ok());
  EXPECT_EQ(got.Err().Text(), platform::kWsClosed);
  EXPECT_EQ(clock->Pending(), 0u) << "no timer was armed";
}

}  // namespace
}  // namespace varkel::protocol
