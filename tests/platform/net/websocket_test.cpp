/*
 * Tests the WebSocket client over TLS against a scripted server in the same process. Most tests
 * dial through Connect, which returns both ends of one connection; the scripted end then sends
 * frames, reads what the client wrote, or drops the line. Tests that need bytes no regular server
 * would send take the bare TLS stream and do the upgrade by hand. Dialling blocks until the server
 * side has answered, so it runs on a thread of its own wherever the test plays the server. The
 * close and write-timeout tests rest on one rule: no blocked call may outlive the connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include "platform/net/websocket.hpp"
#include "support/pki.hpp"
#include "support/stalled_pipe.hpp"
#include "support/wss_server.hpp"

namespace varkel::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedConn;
using testsupport::ScriptedWssServer;
using testsupport::SharedTestPki;

constexpr char kOrigin[] = "http://127.0.0.1";

// Options that succeed against the scripted server; tests change single fields to provoke a
// failure. The CA file is the one from the shared test PKI.
WsDialOptions TestDial() {
  WsDialOptions o;
  o.origin = kOrigin;
  o.ca_file = SharedTestPki().ca_file;
  o.handshake_timeout = 10s;
  return o;
}

Buffer RandomBytes(size_t n) {
  Buffer b(n);
  // Skipped for n = 0, where there is nothing to fill.
  if (n) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// A dialled client and the server's side of the same connection.
struct Pair {
  // Declared first and so destroyed last, after both ends of the connection have been released.
  std::unique_ptr<ScriptedWssServer> server;
  std::shared_ptr<WsConn> client;
  std::shared_ptr<ScriptedConn> peer;
};

// On failure the pointers that could not be set stay null and a test failure is recorded. Callers
// check both ends before use, since an EXPECT here does not stop them.
Pair Connect(const WsDialOptions& options = TestDial()) {
  Pair p;
  auto server = ScriptedWssServer::Start();
  EXPECT_TRUE(server.Ok()) << server.Err().Text();
  if (!server.Ok()) return p;
  p.server = std::move(*server);
  // The handshake needs both sides at once: the dial waits for the reply that Accept below
  // produces. The client pointer is written on this thread and read after the join.
  std::thread dial([&] {
    auto c = DialWebSocket(p.server->Url(), options);
    EXPECT_TRUE(c.Ok()) << c.Err().Text();
    if (c.Ok()) p.client = *c;
  });
  auto peer = p.server->Accept();
  dial.join();
  EXPECT_TRUE(peer.Ok()) << peer.Err().Text();
  if (peer.Ok()) p.peer = *peer;
  return p;
}

// Reduces a frame to its payload and bounds the wait, so a frame that never comes ends in an error
// and not in a hung test.
Result<Buffer> ClientRead(WsConn& conn, std::chrono::milliseconds timeout = 10s) {
  auto frame = conn.ReadFrame(timeout);
  if (!frame.Ok()) return frame.Err();
  return frame->payload;
}

TEST(WsAccept, MatchesTheRfcExample) {
  // The key and accept value are the sample pair from RFC 6455, an outside check on the function
  // that the hand-made handshakes below rely on.
  EXPECT_EQ(WsAcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, CarriesTheOriginAndNoSubprotocol) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  const WsUpgradeRequest& req = p.peer->Request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/customer/connect");
  EXPECT_EQ(req.Values("Origin"), std::vector<std::string>{kOrigin});
  // The request offers no subprotocol or extension, which is why a reply naming a subprotocol is
  // refused in a later test.
  EXPECT_TRUE(req.Values("Sec-WebSocket-Protocol").empty());
  EXPECT_TRUE(req.Values("Sec-WebSocket-Extensions").empty());
  EXPECT_EQ(req.Values("Sec-WebSocket-Version"), std::vector<std::string>{"13"});
  EXPECT_EQ(req.Values("Host"),
            std::vector<std::string>{fmt::format("127.0.0.1:{}", p.server->Port())});
}

TEST(WsFraming, PayloadsArriveIntactUnderEitherOpcode) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // The sizes sit on both sides of each change in the length encoding: 125 is the last that fits
  // the header's 7 bits, 126 to 65535 take 16 bits more, and 65536 is the first to need 64. The
  // byte sequences that are not UTF-8 must come through a text frame unchanged.
  const std::vector<Buffer> payloads = {
      {},
      {0xff, 0xfe, 0x00, 0x80, 0xc0},  // not UTF-8
      {0xed, 0xa0, 0x80},              // an encoded surrogate
      RandomBytes(125),
      RandomBytes(126),
      RandomBytes(65535),
      RandomBytes(65536),
      RandomBytes(300000),
  };
  for (const Buffer& payload : payloads) {
    for (bool text : {true, false}) {
      SCOPED_TRACE(fmt::format("{} bytes, {}", payload.size(), text ? "text" : "binary"));
      ASSERT_TRUE((text ? p.peer->SendText(payload) : p.peer->SendBinary(payload)).Ok());
      auto got = ClientRead(*p.client);
      ASSERT_TRUE(got.Ok()) << got.Err().Text();
      EXPECT_EQ(*got, payload);
      // And back: the server side reads the client's masked frame.
      ASSERT_TRUE(p.client->Send(payload).Ok());
      auto echoed = p.peer->NextData();
      ASSERT_TRUE(echoed.Ok()) << echoed.Err().Text();
      EXPECT_EQ(*echoed, payload);
    }
  }
  // Whatever the payload holds, and whichever opcode the server used, the client sends its data as
  // text frames.
  for (const auto& frame : p.peer->Frames()) EXPECT_EQ(frame.opcode, WsOpcode::kText);
}

TEST(WsFraming, PingMidStreamIsAnsweredAndTheNextFrameReturned) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  ASSERT_TRUE(p.peer->SendText(AsBytes("one")).Ok());
  ASSERT_TRUE(p.peer->Ping(AsBytes("are you there")).Ok());
  ASSERT_TRUE(p.peer->SendText(AsBytes("two")).Ok());
  EXPECT_EQ(ClientRead(*p.client).Value(), ToBuffer("one"));
  // The ping between the two messages is handled inside the client and never surfaces as a frame
  // of its own.
  EXPECT_EQ(ClientRead(*p.client).Value(), ToBuffer("two"));
  // The pong is the first frame the peer sees and has to repeat the ping's payload.
  auto pong = p.peer->Next();
  ASSERT_TRUE(pong.Ok()) << pong.Err().Text();
  EXPECT_EQ(pong->opcode, WsOpcode::kPong);
  EXPECT_EQ(pong->payload, ToBuffer("are you there"));
}

TEST(WsFraming, CloseFrameEndsTheRead) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  ASSERT_TRUE(p.peer->SendText(AsBytes("last")).Ok());
  p.peer->Close();
  // Data sent before the close frame is still delivered; the read after it reports the end.
  EXPECT_EQ(ClientRead(*p.client).Value(), ToBuffer("last"));
  auto end = p.client->Read();
  ASSERT_FALSE(end.Ok());
  EXPECT_EQ(end.Err().Text(), "websocket: close 1000");
  EXPECT_FALSE(p.client->Read().Ok());  // stays ended
  EXPECT_TRUE(p.client->Send(AsBytes("x")).Failed());
}

TEST(WsFraming, ResetEndsTheRead) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  p.peer->Reset();
  auto end = ClientRead(*p.client);
  ASSERT_FALSE(end.Ok());
  // A timeout here would mean that the reader had sat out its 10 seconds without noticing the
  // dropped connection.
  EXPECT_NE(end.Err().Text(), "i/o timeout");
}

TEST(WsFraming, PayloadLimitIsExact) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // The client reads a frame ahead only while its last one has been taken,
  // so the server sends from a thread of its own.
  std::thread send([&] {
    EXPECT_TRUE(p.peer->SendLongText(kWsMaxPayload).Ok());
    EXPECT_TRUE(p.peer->SendLongText(kWsMaxPayload + 1).Ok());
    EXPECT_TRUE(p.peer->SendText(AsBytes("after")).Ok());
  });
  // On a failed check the sender is unblocked before it is joined.
  struct Join {
    std::thread& t;
    Pair& p;
    // Runs also when an ASSERT leaves the test early. Destroying a thread that is still joinable
    // ends the program, and joining a sender blocked on a full pipe would hang, so the connection
    // is closed first after a failure.
    ~Join() {
      if (::testing::Test::HasFailure()) p.peer->Close();
      t.join();
    }
  } join{send, p};
  auto at_limit = ClientRead(*p.client, 60s);
  ASSERT_TRUE(at_limit.Ok()) << at_limit.Err().Text();
  EXPECT_EQ(at_limit->size(), kWsMaxPayload);
  // One byte past the limit. The error belongs to this frame alone, unlike the protocol violations
  // tested below, which end the connection.
  auto over = ClientRead(*p.client, 60s);
  ASSERT_FALSE(over.Ok());
  EXPECT_EQ(over.Err().Text(), "websocket: frame payload size exceeds limit");
  // The refused frame is skipped and the connection goes on.
  auto next = ClientRead(*p.client, 60s);
  ASSERT_TRUE(next.Ok()) << next.Err().Text();
  EXPECT_EQ(*next, ToBuffer("after"));
}

TEST(WsFraming, OversizeIsRefusedFromTheHeaderAlone) {
  // A frame claiming a terabyte: only its header and one byte ever arrive,
  // so the refusal cannot have waited for, or made room for, the payload.
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // The shift gives 2^40 bytes, the announced length.
  ASSERT_TRUE(p.peer->SendTextHeaderOnly(uint64_t{1} << 40).Ok());
  auto over = ClientRead(*p.client);
  ASSERT_FALSE(over.Ok());
  EXPECT_EQ(over.Err().Text(), "websocket: frame payload size exceeds limit");
}

TEST(WsFraming, FragmentsAreJoinedAroundAPing) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // The false marks the frame as not final, so the message stays open until the continuation with
  // true closes it. A control frame may come in between.
  Buffer raw = testsupport::ServerFrameHeader(WsOpcode::kText, 2, false);
  raw.insert(raw.end(), {0xff, 0x00});
  Buffer ping = testsupport::ServerFrameHeader(WsOpcode::kPing, 1);
  ping.push_back('p');
  Buffer tail = testsupport::ServerFrameHeader(WsOpcode::kContinuation, 2, true);
  tail.insert(tail.end(), {0x80, 0x7f});
  for (const Buffer* part : {&raw, &ping, &tail}) ASSERT_TRUE(p.peer->SendRaw(*part).Ok());
  auto got = ClientRead(*p.client);
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  // The two halves are joined in order, ff 00 and 80 7f, with nothing of the ping's payload
  // between them.
  EXPECT_EQ(*got, (Buffer{0xff, 0x00, 0x80, 0x7f}));
  auto pong = p.peer->Next();
  ASSERT_TRUE(pong.Ok());
  // The ping is answered although a message was still being put together when it arrived.
  EXPECT_EQ(pong->opcode, WsOpcode::kPong);
}

TEST(WsFraming, ProtocolViolationsEndTheRead) {
  // The buffers are written to the stream as they are, since the server's normal sending calls
  // would not produce such frames.
  struct Case {
    const char* name;
    Buffer raw;
  } cases[] = {
      {"masked frame from the server", {0x81, 0x81, 1, 2, 3, 4, 'x' ^ 1}},
      {"reserved bit", {0xc1, 0x01, 'x'}},
      {"unknown opcode", {0x83, 0x01, 'x'}},
      {"long control frame", [] {
         // Control frames may carry at most 125 bytes, so 126 is the smallest length that breaks
         // the rule.
         Buffer b = testsupport::ServerFrameHeader(WsOpcode::kPing, 126);
         b.resize(b.size() + 126, 'p');
         return b;
       }()},
      {"fragmented control frame", {0x09, 0x01, 'p'}},
      {"continuation without a message", {0x80, 0x01, 'x'}},
      {"new message inside a fragmented one", {0x01, 0x01, 'a', 0x81, 0x01, 'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A violation ends the connection, so the cases cannot share one.
    Pair p = Connect();
    ASSERT_TRUE(p.client && p.peer);
    ASSERT_TRUE(p.peer->SendRaw(c.raw).Ok());
    auto got = ClientRead(*p.client);
    ASSERT_FALSE(got.Ok());
    // The read must fail because of the frame itself. A timeout would mean that the client was
    // still waiting for more.
    EXPECT_NE(got.Err().Text(), "i/o timeout");
    EXPECT_TRUE(p.client->Send(AsBytes("x")).Failed()) << "the connection is over";
  }
}

TEST(WsFraming, ClientFramesAreMaskedWithFreshMasks) {
  auto server = ScriptedWssServer::Start();
  ASSERT_TRUE(server.Ok());
  std::shared_ptr<WsConn> client;
  // The dial returns once the reply written below has arrived, so it runs beside the hand-made
  // handshake.
  std::thread dial([&] {
    auto c = DialWebSocket((*server)->Url(), TestDial());
    ASSERT_TRUE(c.Ok()) << c.Err().Text();
    client = *c;
  });
  // Handshake by hand, then the raw bytes of the client's frames.
  auto tls = (*server)->AcceptTls();
  ASSERT_TRUE(tls.Ok()) << tls.Err().Text();
  auto deadline = NetClock::now() + 10s;
  std::string head;
  uint8_t buf[4096];
  // TLS may deliver the request in pieces, so reading goes on until the blank line that ends the
  // headers.
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto n = (*tls)->ReadSome(buf, sizeof buf, deadline);
    ASSERT_TRUE(n.Ok()) << n.Err().Text();
    head.append(reinterpret_cast<char*>(buf), *n);
  }
  size_t at = head.find("Sec-WebSocket-Key: ");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of "Sec-WebSocket-Key: "; the key runs from there to the end of its line.
  std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
  ASSERT_TRUE((*tls)->WriteAll(AsBytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                       WsAcceptFor(key) + "\r\n\r\n"),
                               deadline)
                  .Ok());
  // Joined after the reply is written, since the client waits for it; from here on the client
  // pointer may be read.
  dial.join();
  ASSERT_TRUE(client);
  const std::vector<std::string> sent = {"first", "second", "third", "fourth"};
  for (const auto& s : sent) ASSERT_TRUE(client->Send(AsBytes(s)).Ok());

  Buffer raw;
  std::set<uint32_t> masks;
  size_t pos = 0;
  for (const auto& s : sent) {
    // A masked frame with a short payload has 2 header bytes and 4 mask bytes, hence the 6. Reads
    // may split or merge frames, so bytes gather in raw while pos marks the current frame's start:
    // "first" takes 11 bytes, so the second frame begins at 11.
    while (raw.size() < pos + 6 + s.size()) {
      auto n = (*tls)->ReadSome(buf, sizeof buf, deadline);
      ASSERT_TRUE(n.Ok()) << n.Err().Text();
      raw.insert(raw.end(), buf, buf + *n);
    }
    EXPECT_EQ(raw[pos], 0x81) << "FIN and the text opcode";
    // Holds for payloads below 126 bytes, where the length sits in the same byte as the mask bit.
    EXPECT_EQ(raw[pos + 1], 0x80 | s.size()) << "mask bit and length";
    uint32_t mask = uint32_t{raw[pos + 2]} << 24 | uint32_t{raw[pos + 3]} << 16 |
                    uint32_t{raw[pos + 4]} << 8 | raw[pos + 5];
    masks.insert(mask);
    std::string unmasked;
    for (size_t i = 0; i < s.size(); ++i) {
      // Byte i is masked with mask byte i modulo 4, and applying the same XOR again restores it.
      unmasked.push_back(static_cast<char>(raw[pos + 6 + i] ^ raw[pos + 2 + i % 4]));
    }
    EXPECT_EQ(unmasked, s);
    pos += 6 + s.size();
  }
  // A repeated mask would collapse in the set and leave fewer than four entries.
  EXPECT_EQ(masks.size(), sent.size()) << "every frame has its own mask";
  client->Close();
}

struct BadReply {
  const char* name;
  std::string reply;  // {accept} is replaced by the right accept value
};

TEST(WsHandshake, RefusesABadUpgradeReply) {
  // The replies differ from a correct one in a single respect, apart from the first, which is no
  // upgrade at all. The wrong accept value is the one from the RFC example, which belongs to
  // another key than the one this client sends.
  const std::vector<BadReply> cases = {
      {"not 101", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"wrong accept",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"no accept",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
      {"subprotocol not asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: chat\r\n\r\n"},
      {"no upgrade header",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: {accept}\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedWssServer::Start();
    ASSERT_TRUE(server.Ok());
    // Stays empty when the dial succeeds, so an accepted bad reply fails the text comparison at
    // the end.
    Error dial_error;
    std::thread dial([&] {
      auto conn = DialWebSocket((*server)->Url(), TestDial());
      if (!conn.Ok()) dial_error = conn.Err();
    });
    auto tls = (*server)->AcceptTls();
    ASSERT_TRUE(tls.Ok());
    auto deadline = NetClock::now() + 10s;
    std::string head;
    uint8_t buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = (*tls)->ReadSome(buf, sizeof buf, deadline);
      ASSERT_TRUE(n.Ok());
      head.append(reinterpret_cast<char*>(buf), *n);
    }
    size_t at = head.find("Sec-WebSocket-Key: ");
    std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    std::string reply = c.reply;
    size_t slot = reply.find("{accept}");
    // 8 is the length of the placeholder. Cases without one send their text unchanged.
    if (slot != std::string::npos) reply.replace(slot, 8, WsAcceptFor(key));
    ASSERT_TRUE((*tls)->WriteAll(AsBytes(reply), deadline).Ok());
    dial.join();
    EXPECT_EQ(dial_error.Text(), "websocket: bad handshake");
  }
}

TEST(WsHandshake, SilentServerTimesOut) {
  auto server = ScriptedWssServer::Start();
  ASSERT_TRUE(server.Ok());
  Error dial_error;
  std::thread dial([&] {
    WsDialOptions o = TestDial();
    o.handshake_timeout = 300ms;
    auto conn = DialWebSocket((*server)->Url(), o);
    if (!conn.Ok()) dial_error = conn.Err();
  });
  // The stream object lives to the end of the test, so the client meets silence and not a closed
  // connection.
  auto tls = (*server)->AcceptTls();  // TLS done, the upgrade never answered
  ASSERT_TRUE(tls.Ok());
  dial.join();
  EXPECT_EQ(dial_error.Text(), "i/o timeout");
}

TEST(WsTls, RefusesAnUntrustedCertificate) {
  ScriptedWssServer::Options options;
  options.untrusted_certificate = true;
  auto untrusted = ScriptedWssServer::Start(options);
  auto trusted = ScriptedWssServer::Start();
  ASSERT_TRUE(untrusted.Ok() && trusted.Ok());
  // The servers accept on their own with a handler that does nothing, so the dials below can run
  // on the test's thread.
  for (auto* server : {&*untrusted, &*trusted}) (*server)->Serve([](std::shared_ptr<ScriptedConn>) {});
  // Three separate grounds for refusal: an issuer outside the given CA file, the test CA missing
  // from the default store, and a trusted certificate presented under a host name it does not
  // carry.
  struct Case {
    const char* name;
    std::string url;
    std::string ca_file;
    std::string error_part;
  } cases[] = {
      {"self-signed server", (*untrusted)->Url(), SharedTestPki().ca_file, "certificate verify failed"},
      {"test CA not in the system store", (*trusted)->Url(), "", "certificate verify failed"},
      {"wrong host name", fmt::format("wss://localhost:{}/customer/connect", (*trusted)->Port()),
       SharedTestPki().ca_file, "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsDialOptions o = TestDial();
    o.ca_file = c.ca_file;
    auto conn = DialWebSocket(c.url, o);
    ASSERT_FALSE(conn.Ok());
    EXPECT_NE(conn.Err().Text().find(c.error_part), std::string::npos) << conn.Err().Text();
  }
}

// Eight threads share one client. Besides whole frames, the test requires that the sends of a
// single thread arrive in the order they were made; between threads any order will do.
TEST(WsConcurrency, ConcurrentSendsArriveAsWholeFrames) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the senders
    // run.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Lengths vary so that a torn frame could not pass for a whole one.
        std::string payload = fmt::format("{}:{}:{}", t, i, std::string(static_cast<size_t>(i % 300), 'a' + t));
        if (p.client->Send(AsBytes(payload)).Failed()) ++failures;
      }
    });
  }
  // For each sender, the index expected in its next frame. A lost, repeated or reordered frame
  // shows up as a mismatch.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto got = p.peer->NextData();
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    std::string text(got->begin(), got->end());
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:", &t, &i), 2) << text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]) << "each sender's frames keep their order";
    next[t] = i + 1;
    // The whole payload is rebuilt from the two numbers it starts with. For t = 2 and i = 301 that
    // is "2:301:c", as 301 % 300 leaves one letter.
    EXPECT_EQ(text, fmt::format("{}:{}:{}", t, i, std::string(static_cast<size_t>(i % 300), 'a' + t)));
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(WsClose, WakesBlockedReaderAndSender) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // The server goes silent: it reads nothing, so big sends fill the pipe.
  Error read_error, send_error;
  std::thread reader([&] { read_error = p.client->Read().Err(); });
  std::thread sender([&] {
    // 4 MiB per send, so that a few of them exceed what the stream can buffer.
    Buffer big(4 << 20, 'z');
    // Early sends may still succeed while there is room; the loop goes on until one blocks and is
    // ended by the close.
    for (;;) {
      Error e = p.client->Send(big);
      if (e) {
        send_error = e;
        return;
      }
    }
  });
  std::this_thread::sleep_for(200ms);  // lets both block; not a timing assertion
  p.client->Close();
  reader.join();
  sender.join();
  // Both calls report the client's own close and not some stream error that follows from it.
  EXPECT_EQ(read_error.Text(), kWsClosed);
  EXPECT_EQ(send_error.Text(), kWsClosed);
  EXPECT_TRUE(p.client->IsClosed());
  p.client->Close();  // twice is harmless
}

TEST(WsClose, OwnCloseEndsReadingAlsoWithAFrameHeld) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.peer);
  // A ping and a data frame in one write: by the time the pong comes back
  // the client has read the data frame too and holds it for its reader.
  Buffer raw = testsupport::ServerFrameHeader(WsOpcode::kPing, 1);
  raw.push_back('p');
  Buffer text = testsupport::ServerFrameHeader(WsOpcode::kText, 4);
  raw.insert(raw.end(), text.begin(), text.end());
  for (char c : std::string("held")) raw.push_back(static_cast<uint8_t>(c));
  ASSERT_TRUE(p.peer->SendRaw(raw).Ok());
  // Receiving the pong is the signal that the client has read the write that also carried the data
  // frame, so no sleep is needed.
  auto pong = p.peer->Next();
  ASSERT_TRUE(pong.Ok()) << pong.Err().Text();
  ASSERT_EQ(pong->opcode, WsOpcode::kPong);
  p.client->Close();
  auto after = p.client->Read();
  ASSERT_FALSE(after.Ok()) << "a frame came out after our own close";
  // A frame held for the reader is dropped after a local Close. When the stream fails instead,
  // frames that had arrived are still handed out, as a later test shows.
  EXPECT_EQ(after.Err().Text(), kWsClosed);
}

TEST(WsClose, SendsRacingTheEndOfTheStreamAllReturn) {
  // Senders that keep sending while the peer drops the connection: every
  // call must come back with an error, none may wait for ever.
  for (int round = 0; round < 20; ++round) {
    Pair p = Connect();
    ASSERT_TRUE(p.client && p.peer);
    constexpr int kThreads = 8;
    std::mutex mu;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      // Each sender holds its own reference to the client, so the object lives as long as any of
      // them uses it.
      senders.emplace_back([&, client = p.client] {
        Buffer small(16, 's');
        while (client->Send(small).Ok()) {
        }
        std::lock_guard lock(mu);
        ++finished;
        cv.notify_all();
      });
    }
    // One received frame shows that the senders are under way before the connection is dropped.
    ASSERT_TRUE(p.peer->NextData().Ok());
    if (round % 2 == 0) {
      p.peer->Reset();
    } else {
      p.peer->Close();
    }
    std::unique_lock lock(mu);
    // The wait is bounded and counts senders under the mutex, so a send that never returns is
    // noticed and not simply joined for ever.
    if (!cv.wait_for(lock, 20s, [&] { return finished == kThreads; })) {
      // A sender is stuck for good; it cannot be joined.
      ADD_FAILURE() << "a send never returned after the stream ended";
      // Leaving the test normally is not possible with a stuck thread: a join would hang, and
      // destroying it unjoined would end the program anyway.
      std::abort();
    }
    lock.unlock();
    for (auto& s : senders) s.join();
  }
}

TEST(WsClose, FramesThatArrivedBeforeAFailedWriteAreStillRead) {
  // The peer sends two frames and drops the connection. The first waits in
  // our inbox, so the second is not read yet when our send fails on the
  // dropped stream; both must still reach the reader before the end.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Pair p = Connect();
    ASSERT_TRUE(p.client && p.peer);
    ASSERT_TRUE(p.peer->SendText(AsBytes("first")).Ok());
    ASSERT_TRUE(p.peer->SendText(AsBytes("second")).Ok());
    p.peer->Reset();
    Error send_error;
    while (!send_error) send_error = p.client->Send(Buffer{'x'});
    // Nobody on this side called Close, so the failing send names the stream's error and not the
    // text for a local close.
    EXPECT_NE(send_error.Text(), kWsClosed);
    // Closed here concerns sending: further sends fail at once, while the reads below still hand
    // out what had arrived.
    EXPECT_TRUE(p.client->IsClosed());
    EXPECT_TRUE(p.client->Send(Buffer{'y'}).Failed());
    EXPECT_EQ(ClientRead(*p.client).Value(), ToBuffer("first"));
    EXPECT_EQ(ClientRead(*p.client).Value(), ToBuffer("second"));
    // Once both frames are out, the end of the stream is reported.
    EXPECT_TRUE(p.client->Read().Failed());
  }
}

// The timeout is measured on the given clock. A null pointer leaves the connection on real time,
// as the test on the real clock does.
WsDialOptions WithWriteTimeout(Duration timeout, std::shared_ptr<Clock> clock) {
  WsDialOptions options = TestDial();
  options.conn.write_timeout = timeout;
  options.conn.clock = std::move(clock);
  return options;
}

// The peer never reads (a scripted connection reads only when asked), so
// big sends fill the pipe until one stays stuck.
TEST(WsWriteTimeout, AStuckSendFailsClosesTheConnectionAndWakesEveryWaiter) {
  // This clock moves only when the test advances it, so the deadline can be approached to the
  // millisecond however slow the machine is.
  auto clock = std::make_shared<ManualClock>();
  Pair p = Connect(WithWriteTimeout(10s, clock));
  ASSERT_TRUE(p.client && p.peer);
  auto client = p.client;
  // The closures own what they use, the client pointer and the 256 KiB buffer, so sends that are
  // still blocked never refer to the test's locals.
  testsupport::PipeFiller filler([client, big = Buffer(256 * 1024, 'f')] { return client->Send(big); },
                               [client] { return client->Send(Buffer{'n'}); });
  ASSERT_TRUE(filler.WaitStuck());

  // A small frame queues behind the stuck one; a reader waits beside them.
  auto small_error = std::make_shared<Error>();
  // The error sits in shared storage that the closure holds too, so it remains valid if a failed
  // check leaves the test while the send is still waiting.
  testsupport::Returning small([client, small_error] { *small_error = client->Send(Buffer{'s'}); });
  auto read_error = std::make_shared<Error>();
  testsupport::Returning reader([client, read_error] { *read_error = client->Read().Err(); });
  // 9.999 seconds have now passed on the clock, one millisecond short of the deadline, so nothing
  // may return yet.
  clock->Advance(10s - 1ms);
  EXPECT_FALSE(small.Wait(300ms)) << "a send returned before its deadline";
  EXPECT_FALSE(filler.Ended());

  // The last millisecond reaches the 10 seconds exactly, and the stuck send must fail at that
  // point.
  clock->Advance(1ms);
  auto stuck = filler.WaitEnded();
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->Text(), kWsWriteTimeout);
  ASSERT_TRUE(small.Wait(20s));
  // Whichever deadline fires first, every waiting send names the cause.
  EXPECT_EQ(small_error->Text(), kWsWriteTimeout);
  ASSERT_TRUE(reader.Wait(20s));
  // The reader is only required to wake with an error; which text it gets is left open.
  EXPECT_TRUE(read_error->Failed());
  EXPECT_TRUE(filler.NudgesReturned());
  EXPECT_TRUE(client->IsClosed());
  // A send made after the failure reports a closed connection. The timeout text is kept for those
  // that were waiting when it struck.
  EXPECT_EQ(client->Send(Buffer{'x'}).Text(), kWsClosed);
  // The peer sees the connection end, not just a quiet line.
  Error last;
  // Frames that got through before the pipe filled are read and dropped until the end shows up.
  for (;;) {
    auto frame = p.peer->Next(20s);
    if (frame.Failed()) {
      last = frame.Err();
      break;
    }
  }
  EXPECT_NE(last.Text(), "i/o timeout");
}

TEST(WsWriteTimeout, HoldsOnTheRealClockToo) {
  // With no clock given, the 300 ms are real. The 30 second wait below is only an upper bound for
  // a slow machine.
  Pair p = Connect(WithWriteTimeout(300ms, nullptr));
  ASSERT_TRUE(p.client && p.peer);
  auto client = p.client;
  testsupport::PipeFiller filler([client, big = Buffer(256 * 1024, 'f')] { return client->Send(big); }, {});
  auto stuck = filler.WaitEnded(30s);
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->Text(), kWsWriteTimeout);
  EXPECT_TRUE(client->IsClosed());
}

TEST(WsWriteTimeout, FramesThatGoOutInTimeAreUntouched) {
  auto clock = std::make_shared<ManualClock>();
  Pair p = Connect(WithWriteTimeout(1s, clock));
  ASSERT_TRUE(p.client && p.peer);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.client->Send(Buffer{static_cast<uint8_t>(i)}).Ok());
    auto got = p.peer->NextData();
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(*got, Buffer{static_cast<uint8_t>(i)});
    // Advances by the whole timeout after each send. A deadline left over from it would fire here
    // and close the connection, making the next round fail.
    clock->Advance(1s);  // no deadline is left armed behind a finished send
  }
  // Nothing is left waiting on the clock, so finished sends do not pile up timers.
  EXPECT_EQ(clock->Pending(), 0u);
  EXPECT_FALSE(p.client->IsClosed());
}

TEST(WssUrl, ParsesTheConnectUrl) {
  // An absent port becomes 443 and an absent path "/", the scheme is matched without regard to
  // case, and an IPv6 host loses its brackets. In rows that must be refused the last three columns
  // are not looked at.
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"wss://127.0.0.1:8443/customer/connect", true, "127.0.0.1", 8443, "/customer/connect"},
      {"wss://gw.example/customer/connect", true, "gw.example", 443, "/customer/connect"},
      {"WSS://gw.example", true, "gw.example", 443, "/"},
      {"wss://[::1]:9000/x?y=1", true, "::1", 9000, "/x?y=1"},
      {"ws://127.0.0.1/customer/connect", false, "", 0, ""},
      {"https://127.0.0.1/", false, "", 0, ""},
      {"wss://user:pw@host/", false, "", 0, ""},
      {"wss://host:0/", false, "", 0, ""},
      {"wss://host:65536/", false, "", 0, ""},
      {"wss://::1/", false, "", 0, ""},
      {"wss:///path", false, "", 0, ""},
      {"wss://host/a b", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseWssUrl(c.url);
    ASSERT_EQ(u.Ok(), c.ok) << (u.Ok() ? "" : u.Err().Text());
    // After a refusal there is no value to read, so the field checks are skipped.
    if (!c.ok) continue;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
  }
}

TEST(HostPort, AcceptsOnlyHostAndPort) {
  // An IPv6 address needs brackets, because its own colons could not be told from the one before
  // the port. A port may be left out, but a colon must be followed by plain digits of at most
  // 65535, so "host:" and "host:+80" are refused.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8443", true},   {"gw.example.com", true},     {"gw-1.example:443", true},
      {"[::1]:443", true},        {"[2001:db8::1]", true},      {"", false},
      {"::1", false},             {"host:", false},             {"host:99999", false},
      {"host/path", false},       {"host?q=1", false},          {"user@host", false},
      {"host:80/x", false},       {"host#frag", false},         {"ho st", false},
      {"[::1]x", false},          {"[notv6]:1", false},         {"host:+80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHostPort(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace varkel::platform
