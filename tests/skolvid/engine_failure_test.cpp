// Payments that must not succeed: statements changed on the way, errors
// from a neighbour, time-outs, and the refusals at document building.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "skolvid/engine_harness.hpp"

namespace varkel::skolvid::enginetest {
namespace {

using protocol::MessageCast;
using protocol::MessagePtr;
using protocol::MsgBroadcastChannelStatementError;
using protocol::MsgBroadcastChannelStatementProveBody;
using protocol::MsgBroadcastChannelStatementSignature;
using protocol::MsgBroadcastChannelStatementSuccessed;

constexpr const char* kTimeoutLine = "[ERROR] Waiting over 20 seconds, payment has canceled by timeout.";
constexpr const char* kDestroyed = "payment instance destroyed.";

// A short time-out for the rows that must end in one.
ActionInstanceOptions ShortTimeout() {
  ActionInstanceOptions o;
  o.Timeout = std::chrono::milliseconds(400);
  return o;
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t n) {
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end());
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t k = 0;
  for (const auto& l : lines) k += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return k;
}

bool WaitBills(NodeRun& r, size_t count) {
  std::unique_lock lock(r.mu);
  return r.cv.wait_for(lock, kWatchdog, [&] { return r.bills.size() >= count; });
}

size_t BillCount(NodeRun& r) {
  std::lock_guard lock(r.mu);
  return r.bills.size();
}

// The flag goes back after the end record, so wait for it.
bool WaitFree(const ChannelSidePtr& side) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (side->IsInBusinessExclusive()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// A prove-body statement changed by `edit`.
MessagePtr EditedBody(const MessagePtr& msg, const std::function<void(MsgBroadcastChannelStatementProveBody&)>& edit) {
  auto copy = std::make_shared<MsgBroadcastChannelStatementProveBody>(
      *MessageCast<MsgBroadcastChannelStatementProveBody>(msg.get()));
  edit(*copy);
  return copy;
}

bool IsBody(const MessagePtr& m, int index) {
  const auto* b = MessageCast<MsgBroadcastChannelStatementProveBody>(m.get());
  return b != nullptr && (index < 0 || b->ProveBodyIndex.V == index);
}

// Rows act on a path payer - relay - collector through the proxy of the
// payer's channel (or, where named, of the collector's).
struct TamperCase {
  using Fn = std::function<std::vector<MessagePtr>(ProxyLink&, bool down, const MessagePtr&)>;
  TamperCase(std::string n, Fn t, size_t l, std::string pe, bool pt = false, std::string ce = "", bool ps = false)
      : name(std::move(n)), tamper(std::move(t)), link(l), payerError(std::move(pe)), payerTimesOut(pt),
        collectorError(std::move(ce)), payerSucceeds(ps) {}
  std::string name;
  // Returns the frames to forward towards the payer (down false) or the
  // collector (down true) on the tampered link.
  std::function<std::vector<MessagePtr>(ProxyLink&, bool down, const MessagePtr&)> tamper;
  size_t link = 0;
  std::string payerError;      // the payer's expected error line; empty: see below
  bool payerTimesOut = false;  // the payer ends at its time-out
  std::string collectorError;  // the collector's expected error line
  bool payerSucceeds = false;
};

std::string PayerErr(const std::string& text) { return "[ERROR] (pay side) do payment got error: " + text; }

const fields::Amount kMax = Fin(100002, 244);  // 10:248 plus twice 1:244

std::vector<TamperCase> Cases() {
  std::vector<TamperCase> out;
  auto onBody0 = [](std::function<void(MsgBroadcastChannelStatementProveBody&)> edit) {
    return [edit](ProxyLink&, bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
      if (!down && IsBody(m, 0)) return {EditedBody(m, edit)};
      return {m};
    };
  };
  const fields::Amount overMax = *kMax.Add(fields::Amount(0, 1, Buffer{1}));

  out.push_back(TamperCase("FlippedSignatureEndsInTimeOut",
                 [](ProxyLink&, bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
                   const auto* s = MessageCast<MsgBroadcastChannelStatementSignature>(m.get());
                   if (down || s == nullptr) return {m};
                   auto copy = std::make_shared<MsgBroadcastChannelStatementSignature>(*s);
                   copy->Signs.Signs[0].Signature.Bytes[40] ^= 0x01;
                   return {copy};
                 },
                 0, "", true));
  out.push_back(TamperCase("BodyOneBaseUnitAboveMaximum",
                 onBody0([overMax](auto& b) { b.ProveBodyInfo.PayAmount = overMax; }), 0,
                 PayerErr("payment prove body amount " + overMax.ToFinString() +
                          " more than max set amount ₰100,002:244")));
  out.push_back(TamperCase("BodyBelowTheAmount", onBody0([](auto& b) { b.ProveBodyInfo.PayAmount = Fin(9, 248); }), 0,
                 PayerErr("payment prove body amount ₰9:248 less than init msg amount ₰10:248")));
  out.push_back(TamperCase("WrongSerial", onBody0([](auto& b) { b.ProveBodyInfo.BillAutoNumber = 2; }), 0,
                 PayerErr("ProveBody arrive check autoNumber need 1 but got 2.")));
  out.push_back(TamperCase("WrongReuseVersion", onBody0([](auto& b) { b.ProveBodyInfo.ReuseVersion = 4; }), 0,
                 PayerErr("ProveBody arrive check reuseVersion need 3 but got 4.")));
  out.push_back(TamperCase("TotalChangedShownAsFinTexts",
                 onBody0([](auto& b) { b.ProveBodyInfo.LeftBalance = *b.ProveBodyInfo.LeftBalance.Add(Fin(1, 248)); }),
                 0, PayerErr("ProveBody arrive check LeftAndRightTotalAmount need ₰5,555:248 but got ₰5,556:248.")));
  out.push_back(TamperCase("IndexEqualToChannelCount", onBody0([](auto& b) { b.ProveBodyIndex = 2; }), 0,
                 PayerErr("ProveBodyIndex overflow pay channel chain length.")));
  out.push_back(TamperCase("EarlyForgedSuccess",
                 [](ProxyLink&, bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
                   if (!down && IsBody(m, 1)) return {m, std::make_shared<MsgBroadcastChannelStatementSuccessed>()};
                   return {m};
                 },
                 0, "[ERROR] sign check failed but got successed message."));
  out.push_back(TamperCase("ForeignTransactionIdIgnored",
                 [](ProxyLink&, bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
                   if (!down && IsBody(m, 0)) {
                     auto other = EditedBody(m, [](auto& b) {
                       b.TransactionDistinguishId = b.TransactionDistinguishId.V + 1;
                       b.ProveBodyInfo.PayAmount = Fin(1, 200);
                     });
                     // Filing this entry would fail: its key is on no must-sign list.
                     auto sig = std::make_shared<MsgBroadcastChannelStatementSignature>();
                     sig->TransactionDistinguishId = MessageCast<MsgBroadcastChannelStatementProveBody>(m.get())
                                                         ->TransactionDistinguishId.V + 1;
                     (void)sig->Signs.Append(fields::CreateEmptySign());
                     return {other, sig, m};
                   }
                   return {m};
                 },
                 0, "", false, "", true));
  // The payer's own channel, as only the payer can check it.
  out.push_back(TamperCase("PayerBodyOfAnotherChannel",
                 onBody0([](auto& b) { b.ProveBodyInfo.ChannelId = fields::Bytes16(Buffer(16, 0xEE)); }), 0,
                 PayerErr("payment prove body channel id eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee is not our channel id "
                          "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0.")));
  out.push_back(TamperCase("PayerBodyWithSwappedAddresses", onBody0([](auto& b) {
                   std::swap(b.ProveBodyInfo.LeftAddress, b.ProveBodyInfo.RightAddress);
                 }),
                 0, PayerErr("payment prove body addresses are not the channel's addresses.")));
  out.push_back(TamperCase("PayerBodyInWhichTheRelayPays", onBody0([](auto& b) { b.ProveBodyInfo.PayDirection = 2; }), 0,
                 "<payer is not us>"));
  out.push_back(TamperCase("PayerBodyBalancesOffByOneUnit", onBody0([](auto& b) {
                   b.ProveBodyInfo.LeftBalance = *b.ProveBodyInfo.LeftBalance.Sub(Fin(1, 244));
                   b.ProveBodyInfo.RightBalance = *b.ProveBodyInfo.RightBalance.Add(Fin(1, 244));
                 }),
                 0, PayerErr("payment prove body balances do not move by its pay amount ₰100,001:244.")));
  // The collector keeps its own body.
  out.push_back(TamperCase("CollectorRefusesAnotherOwnBody",
                 [](ProxyLink&, bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
                   if (down && IsBody(m, 0)) {
                     auto forged = EditedBody(m, [](auto& b) {
                       b.ProveBodyIndex = 1;
                       b.ProveBodyInfo.PayAmount = Fin(11, 248);
                     });
                     return {forged, m};
                   }
                   return {m};
                 },
                 1, "", false,
                 "[ERROR] (collect side) do payment got error: prove body 2/2 arrived differs from our own prove "
                 "body."));
  return out;
}

class Tampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(Tampering, EndsAsItMust) {
  const TamperCase& c = GetParam();
  Path path(2);
  ProxyLink& link = *path.channels[c.link].link;
  link.SetTamper([&link, &c](bool down, const MessagePtr& m) { return c.tamper(link, down, m); });
  PayOptions o;
  o.instance = ShortTimeout();
  auto runs = path.Start(o);
  for (const auto& r : runs) ASSERT_FALSE(r->initError) << r->initError.Text();
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  ASSERT_TRUE(path.WaitFlagsFree());

  const auto payer = runs[0]->pump->Lines();
  const auto towardsRelay = path.channels[0].link->Seen(true);
  if (c.payerSucceeds) {
    EXPECT_EQ(Tail(payer, 3)[0].rfind("[SUCCESS] payment finished successfully at ", 0), 0u);
    EXPECT_EQ(CountPrefix(payer, "prove body 1/2 arrived..."), 1u);
    for (auto& r : runs) {
      const auto lines = r->pump->Lines();
      EXPECT_EQ(CountPrefix(lines, "[SUCCESS] "), 1u);
      EXPECT_EQ(CountPrefix(lines, "[ERROR] "), 0u);
    }
    return;
  }
  EXPECT_EQ(BillCount(*runs[0]), 0u);
  EXPECT_EQ(CountPrefix(payer, "[SUCCESS] "), 0u);
  if (c.payerTimesOut) {
    EXPECT_EQ(Tail(payer, 3), (std::vector<std::string>{kTimeoutLine, kDestroyed, "<END>"}));
    EXPECT_EQ(std::count(towardsRelay.begin(), towardsRelay.end(), MsgBroadcastChannelStatementError::kType), 0);
  }
  std::string want = c.payerError;
  if (want == "<payer is not us>") {
    want = PayerErr("payment prove body pay address " + path.nodes[1].readable + " is not our address " +
                    path.nodes[0].readable + ".");
  }
  if (!want.empty()) {
    EXPECT_EQ(Tail(payer, 3), (std::vector<std::string>{want, kDestroyed, "<END>"}));
    EXPECT_EQ(CountPrefix(payer, "[ERROR] "), 1u);
    // Only a failing handler answers, with one error statement; the payer
    // sent nothing before it.
    const bool handlerError = want.rfind("[ERROR] (pay side)", 0) == 0;
    EXPECT_EQ(towardsRelay, handlerError ? std::vector<uint8_t>{MsgBroadcastChannelStatementError::kType}
                                         : std::vector<uint8_t>{});
    if (handlerError) {
      // The relay and the collector end on the statement.
      for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(Tail(runs[i]->pump->Lines(), 3)[0], "[ERROR] " + want.substr(8)) << path.nodes[i].name;
      }
    }
  }
  if (!c.collectorError.empty()) {
    const auto collector = runs[2]->pump->Lines();
    EXPECT_EQ(Tail(collector, 3), (std::vector<std::string>{c.collectorError, kDestroyed, "<END>"}));
    EXPECT_EQ(BillCount(*runs[2]), 0u);
    const auto up = path.channels[1].link->Seen(false);
    EXPECT_EQ(up, (std::vector<uint8_t>{MsgBroadcastChannelStatementProveBody::kType,
                                        MsgBroadcastChannelStatementError::kType}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Tampering, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Signing, RelayRefusedByItsSignerNamesItself) {
  Path path(2);
  PayOptions o;
  o.beforeInit = [](size_t i, NodeRun& r) {
    if (i == 1) r.signer->SetFailure("no key here");
  };
  auto runs = path.Start(o);
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  ASSERT_TRUE(path.WaitFlagsFree());
  const std::string text = "(hop) do payment got error: (relay node: hop) signature fail: no key here";
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(Tail(runs[i]->pump->Lines(), 3), (std::vector<std::string>{"[ERROR] " + text, kDestroyed, "<END>"}))
        << path.nodes[i].name;
  }
}

TEST(ErrorStatement, MidWayEveryNodeLogsForwardsOnceAndRepliesNothing) {
  // Declared before the path: the proxy's tasks use them until the path ends.
  std::atomic<bool> injected{false};
  MsgBroadcastChannelStatementError err;
  err.ErrCode = 7;
  err.ErrTip = fields::CreateStringMax65535("injected failure");
  Path path(3);
  ProxyLink& mid = *path.channels[1].link;
  mid.SetTamper([&](bool down, const MessagePtr& m) -> std::vector<MessagePtr> {
    if (!down && m->Type() == MsgBroadcastChannelStatementSignature::kType && !injected.exchange(true)) {
      mid.Inject(true, err);  // to relay2, in place of nothing
      return {std::make_shared<MsgBroadcastChannelStatementError>(err)};  // to relay1
    }
    return {m};
  });
  testing::internal::CaptureStdout();
  auto runs = path.Start(PayOptions{});
  const bool ended = Path::WaitAllEnded(runs);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(path.WaitFlagsFree());
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto lines = runs[i]->pump->Lines();
    EXPECT_EQ(Tail(lines, 3), (std::vector<std::string>{"[ERROR] injected failure", kDestroyed, "<END>"}))
        << path.nodes[i].name;
    EXPECT_EQ(CountPrefix(lines, "[ERROR] "), 1u);
    EXPECT_EQ(BillCount(*runs[i]), 0u);
  }
  size_t printed = 0;
  for (size_t at = out.find("durnquistErrorArrive: injected failure\n"); at != std::string::npos;
       at = out.find("durnquistErrorArrive: injected failure\n", at + 1))
    ++printed;
  EXPECT_EQ(printed, runs.size());

  auto errors = [](const std::vector<uint8_t>& seen) {
    return std::count(seen.begin(), seen.end(), MsgBroadcastChannelStatementError::kType);
  };
  // Passed on once, away from where it came from; nobody answers.
  EXPECT_EQ(errors(path.channels[0].link->Seen(false)), 1);  // relay1 to the payer
  EXPECT_EQ(errors(path.channels[0].link->Seen(true)), 0);
  EXPECT_EQ(errors(path.channels[2].link->Seen(true)), 1);  // relay2 to the collector
  EXPECT_EQ(errors(path.channels[2].link->Seen(false)), 0);
  EXPECT_EQ(errors(mid.Seen(true)), 0);
  EXPECT_EQ(errors(mid.Seen(false)), 1);  // the injected one only
}

// A payer whose servicer stays silent, on a clock that moves only when told.
struct SilentPayer {
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  ConnectionPtr ours;
  ConnectionPtr servicer;
  ChannelSidePtr side;
  RelayPaySettleNoderPtr noder;
  DurnquistActionInstancePtr inst;
  LogPump pump;

  SilentPayer() {
    auto [a, b] = NewMemoryConnPair();
    ours = a;
    servicer = b;
    auto info = std::make_shared<protocol::RpcDataChannelInfo>();
    info->ChannelId = fields::Bytes16(Buffer(16, 0xC0));
    info->LeftAddress = fields::Bytes21(Buffer(21, 0x11));
    info->RightAddress = fields::Bytes21(Buffer(21, 0x22));
    info->LeftAmount = Fin(50, 248);
    info->RightAmount = Fin(50, 248);
    info->ReuseVersion = 1;
    side = NewChannelSideByConn(ours);
    side->SetChannelId(info->ChannelId);
    side->SetChannelInfo(info);
    side->SetAddresses(info->LeftAddress, info->RightAddress);
    side->StartMessageListen();
    noder = NewRelayPayNodeConnect("servicer", info->ChannelId, true, side);
    ActionInstanceOptions o;
    o.Clock = clock;
    inst = NewDurnquistActionInstance(o);
    (void)inst->SubscribeLogs(pump.Queue());
    pump.Start();
    (void)noder->StartBusinessExclusive();
    inst->SetDownstreamSide(noder);
    inst->SetMustSignAddresses({info->LeftAddress});
    (void)inst->StartOneSideMessageSubscription(false, side);
  }
  ~SilentPayer() {
    inst->Destroy();
    ours->Close();
  }
  protocol::MsgRequestInitiatePayment Msg(size_t nodes = 0) {
    protocol::MsgRequestInitiatePayment m;
    m.TransactionDistinguishId = 9;
    m.PayAmount = Fin(1, 248);
    m.PayeeChannelAddr = fields::StringMax255("payee");
    m.TargetPath.NodeIds.assign(nodes, fields::VarUint4(1));
    return m;
  }
  bool WaitArmed() {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (clock->Pending() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST(TimeOut, OneErrorLineThenDestroyedThenEndAndNothingSent) {
  SilentPayer p;
  ASSERT_FALSE(p.inst->InitCreateEmptyBillDocumentsByInitPayMsg(p.Msg()));
  ASSERT_TRUE(p.WaitArmed());
  p.clock->Advance(std::chrono::seconds(19));
  EXPECT_FALSE(p.inst->IsDestroyed());
  p.clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(p.pump.WaitEnd());
  EXPECT_EQ(p.pump.Lines(),
            (std::vector<std::string>{"start subscribe message, wait next...",
                                      "init: create pay bill documents for transfer ₰1:248 to payee",
                                      "bill documents created...", kTimeoutLine, kDestroyed, "<END>"}));
  EXPECT_TRUE(WaitFree(p.side));
  p.ours->Close();
  EXPECT_TRUE(p.servicer->ReadFrame().Failed());  // not one frame was written
}

TEST(TimeOut, DestroyWakesTheTimeOutTaskWithoutTimePassing) {
  SilentPayer p;
  ASSERT_TRUE(p.WaitArmed());
  p.inst->Destroy();
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (p.clock->Pending() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(p.clock->Pending(), 0u);  // its timer was stopped
  p.clock->Advance(std::chrono::seconds(30));
  ASSERT_TRUE(p.pump.WaitEnd());
  EXPECT_EQ(CountPrefix(p.pump.Lines(), "[ERROR] "), 0u);
}

TEST(TimeOut, SuccessRacingTheTimeOutHasExactlyOneOutcome) {
  for (int round = 0; round < 20; ++round) {
    Path path(1);
    PayOptions o;
    auto clock = std::make_shared<platform::ManualClock>();
    o.instance.Clock = clock;
    std::atomic<bool> started{false};
    std::vector<std::shared_ptr<NodeRun>> runs;
    // Time moves once every node is set up, while the statements fly.
    std::thread racer([&] {
      const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
      while (!started.load()) std::this_thread::yield();
      auto over = [&] {
        for (auto& r : runs) {
          if (CountPrefix(r->pump->Lines(), "<END>") == 0) return false;
        }
        return true;
      };
      while (clock->Pending() < 2 && !over() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
      clock->Advance(std::chrono::seconds(20));
    });
    runs = path.Start(o);
    started = true;
    const bool ended = Path::WaitAllEnded(runs);
    racer.join();
    const bool freed = ended && path.WaitFlagsFree();
    if (!freed) {
      for (auto& r : runs) {
        for (const auto& l : r->pump->Lines()) ADD_FAILURE() << round << ": " << l;
      }
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(path.WaitFlagsFree());
    for (auto& r : runs) {
      const auto lines = r->pump->Lines();
      const size_t successes = CountPrefix(lines, "[SUCCESS] ");
      EXPECT_EQ(successes + CountPrefix(lines, "[ERROR] "), 1u);
      EXPECT_EQ(CountPrefix(lines, kDestroyed), 1u);
      EXPECT_EQ(lines.back(), "<END>");
      if (successes == 1) {
        EXPECT_TRUE(WaitBills(*r, 1));
      }
      EXPECT_EQ(BillCount(*r), successes);
    }
  }
}

TEST(Documents, PathOfMoreThan255ChannelsIsRefused) {
  SilentPayer p;
  Error err = p.inst->InitCreateEmptyBillDocumentsByInitPayMsg(p.Msg(255));
  EXPECT_TRUE(err.Failed());
  EXPECT_NE(err.Text().find("255"), std::string::npos) << err.Text();
  SilentPayer q;
  EXPECT_FALSE(q.inst->InitCreateEmptyBillDocumentsByInitPayMsg(q.Msg(254)));
}

TEST(Documents, StatementsBeforeTheDocumentsAreIgnored) {
  auto [ours, servicer] = NewMemoryConnPair();
  auto info = std::make_shared<protocol::RpcDataChannelInfo>();
  info->ChannelId = fields::Bytes16(Buffer(16, 0xC0));
  info->LeftAddress = fields::Bytes21(Buffer(21, 0x11));
  info->RightAddress = fields::Bytes21(Buffer(21, 0x22));
  info->LeftAmount = Fin(50, 248);
  info->RightAmount = Fin(50, 248);
  info->ReuseVersion = 1;
  auto side = NewChannelSideByConn(ours);
  side->SetChannelId(info->ChannelId);
  side->SetChannelInfo(info);
  side->SetAddresses(info->RightAddress, info->LeftAddress);
  // A hand-over listener: its n-th value passes only once the feed's send
  // before it has reached every subscriber.
  auto watch = std::make_shared<platform::Chan<protocol::MessagePtr>>(0);
  ASSERT_TRUE(side->SubscribeMessage(watch).Ok());
  side->StartMessageListen();

  auto inst = NewDurnquistActionInstance();
  LogPump pump;
  (void)inst->SubscribeLogs(pump.Queue());
  pump.Start();
  inst->SetUpstreamSide(NewRelayPayNodeConnect("servicer", info->ChannelId, false, side));
  ASSERT_FALSE(inst->StartOneSideMessageSubscription(true, side));

  MsgBroadcastChannelStatementProveBody body;
  body.TransactionDistinguishId = 9;
  body.ProveBodyInfo = channel::CreateEmptyProveBody(info->ChannelId);
  MsgBroadcastChannelStatementSignature sig;
  sig.TransactionDistinguishId = 9;
  MsgBroadcastChannelStatementError err;
  err.ErrTip = fields::CreateStringMax65535("too early");
  MsgBroadcastChannelStatementSuccessed ok;
  protocol::MsgHeartbeat beat;
  const protocol::Message* early[] = {&body, &sig, &err, &ok, &beat, &beat, &beat, &beat};
  for (const auto* m : early) ASSERT_FALSE(protocol::SendMsg(*servicer, *m));
  // Once the last heartbeat is handed over, the instance's queue (two
  // places) has taken every statement: all four were handled.
  for (size_t k = 0; k < std::size(early); ++k) ASSERT_TRUE(watch->RecvFor(kWatchdog).has_value());

  protocol::MsgRequestInitiatePayment init;
  init.TransactionDistinguishId = 9;
  init.PayAmount = Fin(1, 248);
  init.PayeeChannelAddr = fields::StringMax255("payee");
  ASSERT_FALSE(inst->InitCreateEmptyBillDocumentsByInitPayMsg(init));
  auto announced = protocol::ReceiveMsg(*servicer);
  ASSERT_TRUE(announced.Ok());
  EXPECT_EQ(announced->msg->Type(), MsgBroadcastChannelStatementProveBody::kType);
  EXPECT_FALSE(inst->IsDestroyed());
  inst->Destroy();
  ASSERT_TRUE(pump.WaitEnd());
  const auto lines = pump.Lines();
  EXPECT_EQ(CountPrefix(lines, "[ERROR] "), 0u);
  EXPECT_EQ(CountPrefix(lines, "prove body 1/1 arrived"), 0u);
  ours->Close();
}


// One node of a two-channel payment facing a servicer that the test plays
// with its own key.
struct LoneNode {
  bool payer;
  std::shared_ptr<const account::Account> ours;
  std::shared_ptr<const account::Account> servicerAcc;
  std::shared_ptr<protocol::RpcDataChannelInfo> info = std::make_shared<protocol::RpcDataChannelInfo>();
  ConnectionPtr conn;
  ConnectionPtr servicer;
  ChannelSidePtr side;
  DurnquistActionInstancePtr inst;
  LogPump pump;
  protocol::MsgRequestInitiatePayment init;

  explicit LoneNode(bool isPayer) : payer(isPayer) {
    ours = std::make_shared<const account::Account>(account::CreateAccountByPassword("lone node"));
    servicerAcc = std::make_shared<const account::Account>(account::CreateAccountByPassword("lone servicer"));
    auto [a, b] = NewMemoryConnPair();
    conn = a;
    servicer = b;
    info->ChannelId = fields::Bytes16(Buffer(16, 0xC0));
    info->LeftAddress = fields::Bytes21(ours->Address);
    info->RightAddress = fields::Bytes21(servicerAcc->Address);
    info->LeftAmount = Fin(50, 248);
    info->RightAmount = Fin(50, 248);
    info->ReuseVersion = 1;
    side = NewChannelSideByConn(conn);
    side->SetChannelId(info->ChannelId);
    side->SetChannelInfo(info);
    side->SetAddresses(info->LeftAddress, info->RightAddress);
    side->StartMessageListen();
    inst = NewDurnquistActionInstance();
    (void)inst->SubscribeLogs(pump.Queue());
    pump.Start();
    (void)side->StartBusinessExclusive();
    auto noder = NewRelayPayNodeConnect("servicer", info->ChannelId, true, side);
    if (payer) {
      inst->SetDownstreamSide(noder);
    } else {
      inst->SetUpstreamSide(noder);
    }
    inst->SetSignatureMachine(std::make_shared<AccountSigner>("node", ours, nullptr));
    inst->SetMustSignAddresses({info->LeftAddress});
    (void)inst->StartOneSideMessageSubscription(!payer, side);
    init.TransactionDistinguishId = 9;
    init.Timestamp = 1767139200;
    init.OrderNoteHashHalfChecker = fields::Bytes16(Buffer(16, 0x5A));
    init.PayAmount = Fin(1, 248);
    init.HighestAcceptanceFee = Fin(1, 248);
    init.PayeeChannelAddr = fields::StringMax255("payee");
    init.TargetPath.NodeIds.assign(1, fields::VarUint4(1));
  }
  ~LoneNode() {
    inst->Destroy();
    conn->Close();
  }
  // A body of our channel, in which we pay the servicer `amount` base units
  // of 248 out of our 50.
  channel::ChannelChainTransferProveBodyInfo OurPayment(uint64_t amount) const {
    auto b = channel::CreateEmptyProveBody(info->ChannelId);
    b.ReuseVersion = 1;
    b.BillAutoNumber = 1;
    b.PayDirection = 1;
    b.PayAmount = Fin(amount, 248);
    b.LeftBalance = Fin(50 - amount, 248);
    b.RightBalance = Fin(50 + amount, 248);
    b.LeftAddress = info->LeftAddress;
    b.RightAddress = info->RightAddress;
    return b;
  }
  Error SendBody(uint8_t index, const channel::ChannelChainTransferProveBodyInfo& b) {
    MsgBroadcastChannelStatementProveBody m;
    m.TransactionDistinguishId = init.TransactionDistinguishId;
    m.ProveBodyIndex = index;
    m.ProveBodyInfo = b;
    return protocol::SendMsg(*servicer, m);
  }
  // The servicer's signature over the transfer that filing these bodies in
  // this order builds.
  Error SendServicerSignature(const std::vector<channel::ChannelChainTransferProveBodyInfo>& bodies) {
    channel::OffChainFormPaymentChannelTransfer t;
    t.Timestamp = init.Timestamp;
    t.OrderNoteHashHalfChecker = init.OrderNoteHashHalfChecker;
    t.ChannelCount = static_cast<uint8_t>(bodies.size());
    std::vector<fields::Bytes21> list;
    for (const auto& b : bodies) {
      t.ChannelTransferProveHashHalfCheckers.push_back(*b.GetSignStuffHashHalfChecker());
      const fields::Bytes21 ends[] = {b.LeftAddress, b.RightAddress};
      auto [count, sorted] = fields::CleanAddressListByCharacterSort(list, ends);
      t.MustSignCount = count;
      list = std::move(sorted);
    }
    t.MustSignAddresses = list;
    t.MustSigns.assign(list.size(), fields::CreateEmptySign());
    auto entry = t.DoSignFillPosition(*servicerAcc);
    if (entry.Failed()) return entry.Err();
    MsgBroadcastChannelStatementSignature m;
    m.TransactionDistinguishId = init.TransactionDistinguishId;
    if (Error err = m.Signs.Append(*entry)) return err;
    return protocol::SendMsg(*servicer, m);
  }
  // Every frame the node sent, once it has ended.
  std::vector<MessagePtr> Sent() {
    conn->Close();
    std::vector<MessagePtr> out;
    for (;;) {
      auto got = protocol::ReceiveMsg(*servicer);
      if (got.Failed()) break;
      out.push_back(got->msg);
    }
    return out;
  }
};

std::string NotOurBody(int i, const LoneNode& n) {
  return "prove body " + std::to_string(i) + "/2 arrived names our address " +
         fields::ToReadable(n.info->LeftAddress) + " but is not our prove body.";
}

bool AnySignature(const std::vector<MessagePtr>& sent) {
  for (const auto& m : sent) {
    if (m->Type() == MsgBroadcastChannelStatementSignature::kType) return true;
  }
  return false;
}

TEST(OwnAddress, CollectorSignsNoOtherBodyNamingIt) {
  LoneNode n(false);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  // Body 1 is the collector's own; body 0 would have it pay on its own channel.
  ASSERT_FALSE(n.SendBody(0, n.OurPayment(40)));
  ASSERT_TRUE(n.pump.WaitEnd());
  const std::string text = "(collect side) do payment got error: " + NotOurBody(1, n);
  EXPECT_EQ(Tail(n.pump.Lines(), 3), (std::vector<std::string>{"[ERROR] " + text, kDestroyed, "<END>"}));
  const auto sent = n.Sent();
  EXPECT_FALSE(AnySignature(sent));
  ASSERT_FALSE(sent.empty());
  const auto* err = MessageCast<MsgBroadcastChannelStatementError>(sent.back().get());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrTip.Str, text);
  EXPECT_TRUE(WaitFree(n.side));
}

TEST(OwnAddress, PayerSignsNoSecondBodyOfItsOwn) {
  LoneNode n(true);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  const auto honest = n.OurPayment(2);
  const auto forged = n.OurPayment(40);  // passes every check but those of body 0
  ASSERT_FALSE(n.SendBody(0, honest));
  ASSERT_FALSE(n.SendBody(1, forged));
  ASSERT_FALSE(n.SendServicerSignature({honest, forged}));
  ASSERT_TRUE(n.pump.WaitEnd());
  const std::string text = "(pay side) do payment got error: " + NotOurBody(2, n);
  EXPECT_EQ(Tail(n.pump.Lines(), 3), (std::vector<std::string>{"[ERROR] " + text, kDestroyed, "<END>"}));
  EXPECT_FALSE(AnySignature(n.Sent()));
  EXPECT_TRUE(WaitFree(n.side));
}


TEST(OwnAddress, CollectorMakesNoBodyInWhichItPays) {
  LoneNode n(false);
  n.init.PayAmount = fields::Amount(248, -1, Buffer{5});
  Error err = n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init);
  EXPECT_EQ(err.Text(), "create my prove body by remote pay error: pay amount ₰-5:248 is negative.");
  n.inst->Destroy();
  ASSERT_TRUE(n.pump.WaitEnd());
  EXPECT_TRUE(n.Sent().empty());
}

}  // namespace
}  // namespace varkel::skolvid::enginetest
