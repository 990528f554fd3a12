// Payments that must not succeed: statements changed on the way, errors
// from a neighbour, time-outs, and the refusals at document building.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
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

const fields::Amount kMax = Fin(100002, 244);  // 10:248 plus the highest fee 2:244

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


// A link whose writes wait while it is held, as a peer that stops reading
// would make them wait.
class GateConn final : public Connection {
 public:
  explicit GateConn(ConnectionPtr inner) : inner_(std::move(inner)) {}
  Error WriteFrame(ByteView payload) override {
    {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_ || closed_; });
      --waiting_;
    }
    return inner_->WriteFrame(payload);
  }
  Result<Buffer> ReadFrame() override { return inner_->ReadFrame(); }
  void Close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    inner_->Close();
  }
  void Hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    cv_.notify_all();
  }
  // Waits until a writer is held at the gate.
  bool WaitWriter() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWatchdog, [&] { return waiting_ > 0; });
  }

 private:
  ConnectionPtr inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool closed_ = false;
  int waiting_ = 0;
};

// One node of a two-channel payment facing a servicer that the test plays
// with its own key.
struct LoneNode {
  bool payer;
  std::shared_ptr<const account::Account> ours;
  std::shared_ptr<const account::Account> servicerAcc;
  std::shared_ptr<protocol::RpcDataChannelInfo> info = std::make_shared<protocol::RpcDataChannelInfo>();
  std::shared_ptr<GateConn> gate;
  ConnectionPtr conn;
  ConnectionPtr servicer;
  ChannelSidePtr side;
  DurnquistActionInstancePtr inst;
  LogPump pump;
  protocol::MsgRequestInitiatePayment init;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SimplePaymentBillPtr> bills;

  explicit LoneNode(bool isPayer, ActionInstanceOptions options = {}) : payer(isPayer) {
    ours = std::make_shared<const account::Account>(account::CreateAccountByPassword("lone node"));
    servicerAcc = std::make_shared<const account::Account>(account::CreateAccountByPassword("lone servicer"));
    auto [a, b] = NewMemoryConnPair();
    gate = std::make_shared<GateConn>(a);
    conn = gate;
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
    inst = NewDurnquistActionInstance(options);
    (void)inst->SubscribeLogs(pump.Queue());
    pump.Start();
    (void)side->StartBusinessExclusive();
    inst->SetSuccessedBackCall([this](const SimplePaymentBillPtr& bill) {
      std::lock_guard lock(mu);
      bills.push_back(bill);
      cv.notify_all();
    });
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
  Error SendServicerSignature(const std::vector<channel::ChannelChainTransferProveBodyInfo>& bodies) {
    return SendSignatures(bodies, {servicerAcc.get()});
  }
  // One signature statement per account, in order, over the transfer that
  // filing these bodies in this order builds.
  Error SendSignatures(const std::vector<channel::ChannelChainTransferProveBodyInfo>& bodies,
                       const std::vector<const account::Account*>& signers) {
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
    for (const auto* acc : signers) {
      auto entry = t.DoSignFillPosition(*acc);
      if (entry.Failed()) return entry.Err();
      MsgBroadcastChannelStatementSignature m;
      m.TransactionDistinguishId = init.TransactionDistinguishId;
      if (Error err = m.Signs.Append(*entry)) return err;
      if (Error err = protocol::SendMsg(*servicer, m)) return err;
    }
    return Ok();
  }
  // Reads what the node sends until a frame of `type` comes; false when none
  // does under the watchdog.
  bool WaitSent(uint8_t type) {
    auto found = std::async(std::launch::async, [this, type] {
      for (;;) {
        auto got = protocol::ReceiveMsg(*servicer);
        if (got.Failed()) return false;
        if (got->msg->Type() == type) return true;
      }
    });
    if (found.wait_for(kWatchdog) != std::future_status::ready) servicer->Close();
    return found.get();
  }
  bool WaitBill() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWatchdog, [&] { return !bills.empty(); });
  }
  // Every frame the node sent, once it has ended. Its last statements leave
  // after the end record, just before it gives the channel back.
  std::vector<MessagePtr> Sent() {
    if (inst->IsDestroyed()) (void)WaitFree(side);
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

// The node refused with `text`: logged, sent as its last statement, no
// signature of its own sent, and the channel given back.
void ExpectRefusedUnsigned(LoneNode& n, const std::string& text) {
  ASSERT_TRUE(n.pump.WaitEnd());
  EXPECT_EQ(Tail(n.pump.Lines(), 3), (std::vector<std::string>{"[ERROR] " + text, kDestroyed, "<END>"}));
  const auto sent = n.Sent();
  EXPECT_FALSE(AnySignature(sent));
  ASSERT_FALSE(sent.empty());
  const auto* err = MessageCast<MsgBroadcastChannelStatementError>(sent.back().get());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrTip.Str, text);
  EXPECT_TRUE(WaitFree(n.side));
}

TEST(OwnAddress, CollectorSignsNoOtherBodyNamingIt) {
  LoneNode n(false);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  // Body 1 is the collector's own; body 0 would have it pay on its own channel.
  ASSERT_FALSE(n.SendBody(0, n.OurPayment(40)));
  ExpectRefusedUnsigned(n, "(collect side) do payment got error: " + NotOurBody(1, n));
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


TEST(OwnAddress, CollectorMakesNoBodyInWhichItPaysOrThatMovesNothing) {
  const struct {
    fields::Amount amount;
    std::string error;
  } cases[] = {
      {fields::Amount(248, -1, Buffer{5}), "create my prove body by remote pay error: pay amount ₰-5:248 is negative."},
      {Fin(0, 248), "create my prove body by remote pay error: pay amount ₰0:248 is zero."},
      {fields::Amount(), "create my prove body by remote pay error: pay amount " + fields::Amount().ToFinString() +
                             " is zero."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LoneNode n(false);
    n.init.PayAmount = c.amount;
    Error err = n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init);
    EXPECT_EQ(err.Text(), c.error);
    n.inst->Destroy();
    ASSERT_TRUE(n.pump.WaitEnd());
    EXPECT_TRUE(n.Sent().empty());
  }
}

// ---- a payer facing a servicer that forges every body but ours ----

struct Peers {
  std::shared_ptr<const account::Account> collector =
      std::make_shared<const account::Account>(account::CreateAccountByPassword("lone collector"));
  std::shared_ptr<const account::Account> stranger =
      std::make_shared<const account::Account>(account::CreateAccountByPassword("lone stranger"));
  fields::Bytes16 collectorChannel = fields::Bytes16(Buffer(16, 0xCC));
};

// A body of a channel far along the path in which `payer` pays `payee`.
channel::ChannelChainTransferProveBodyInfo FarBody(const fields::Bytes16& id, const account::Account& payer,
                                                   const account::Account& payee, const fields::Amount& amount) {
  auto b = channel::CreateEmptyProveBody(id);
  b.BillAutoNumber = 1;
  b.PayDirection = 1;
  b.PayAmount = amount;
  b.LeftBalance = Fin(200, 248);
  b.RightBalance = Fin(200, 248);
  b.LeftAddress = fields::Bytes21(payer.Address);
  b.RightAddress = fields::Bytes21(payee.Address);
  return b;
}

struct Plan {
  std::vector<channel::ChannelChainTransferProveBodyInfo> bodies;
};

// The lone collector on its channel, as the payer's page would name it.
fields::StringMax255 CollectorPayee(const Peers& peers) {
  return fields::StringMax255(fields::ToReadable(fields::Bytes21(peers.collector->Address)) + "_" +
                              peers.collectorChannel.ToHex() + "_servicer");
}

// A payer of 1 to the lone collector over two channels, with the two honest
// bodies the servicer sends it.
struct TwoChannelPayer {
  Peers peers;
  LoneNode n;
  channel::ChannelChainTransferProveBodyInfo b0;
  channel::ChannelChainTransferProveBodyInfo b1;

  explicit TwoChannelPayer(ActionInstanceOptions options) : n(true, std::move(options)) {
    n.init.PayeeChannelAddr = CollectorPayee(peers);
    b0 = n.OurPayment(2);
    b1 = FarBody(peers.collectorChannel, *n.servicerAcc, *peers.collector, Fin(1, 248));
  }
  // Builds the documents, then both bodies arrive.
  Error Start() {
    if (Error err = n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init)) return err;
    if (Error err = n.SendBody(0, b0)) return err;
    return n.SendBody(1, b1);
  }
  Error Sign(const std::vector<const account::Account*>& signers) { return n.SendSignatures({b0, b1}, signers); }
  // Everyone but the payer signs.
  Error SignOthers() { return Sign({peers.collector.get(), n.servicerAcc.get()}); }
};

struct HostileRow {
  std::string name;
  size_t nodes;  // node count of the path: one channel fewer
  std::function<void(LoneNode&, Peers&)> setup;
  std::function<Plan(LoneNode&, Peers&)> plan;
  // The refusal after "(pay side) do payment got error: "; empty: the payer signs.
  std::function<std::string(LoneNode&, Peers&)> refusal;
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

const fields::Amount kOneBaseUnit(0, 1, Buffer{1});

// Our 50 on the left, a latest bill of serial 1 in which we hold `satoshi`
// (0: the bill states no counts).
void LatestBill(LoneNode& n, uint64_t satoshi) {
  auto bill = std::make_shared<channel::OffChainFormPaymentChannelRealtimeReconciliation>();
  bill->ChannelId = n.info->ChannelId;
  bill->ReuseVersion = 1;
  bill->BillAutoNumber = 1;
  bill->LeftBalance = Fin(50, 248);
  bill->RightBalance = Fin(50, 248);
  if (satoshi != 0) {
    bill->LeftSatoshi.NotEmpty = fields::Bool(true);
    bill->LeftSatoshi.ValueSAT = satoshi;
  }
  bill->LeftAddress = n.info->LeftAddress;
  bill->RightAddress = n.info->RightAddress;
  n.side->SetReconciliationBill(bill);
}
void SatoshiBill(LoneNode& n, Peers&) { LatestBill(n, 5); }
void BillWithoutSatoshi(LoneNode& n, Peers&) { LatestBill(n, 0); }

fields::SatoshiVariation Sat(uint64_t v) {
  fields::SatoshiVariation s;
  s.NotEmpty = fields::Bool(true);
  s.ValueSAT = v;
  return s;
}

std::vector<HostileRow> HostileRows() {
  auto two = [](std::function<void(channel::ChannelChainTransferProveBodyInfo&)> ours,
                std::function<channel::ChannelChainTransferProveBodyInfo(LoneNode&, Peers&)> last = nullptr,
                uint64_t serial = 1) {
    return [ours, last, serial](LoneNode& n, Peers& p) {
      auto b0 = n.OurPayment(2);
      b0.BillAutoNumber = serial;
      if (ours) ours(b0);
      auto b1 = last ? last(n, p) : FarBody(p.collectorChannel, *n.servicerAcc, *p.collector, Fin(1, 248));
      return Plan{{b0, b1}};
    };
  };
  auto addr = [](const account::Account& a) { return fields::ToReadable(fields::Bytes21(a.Address)); };
  std::vector<HostileRow> rows;
  rows.push_back({"HonestTwoChannels", 1, nullptr, two(nullptr), nullptr});
  rows.push_back({"HonestOneChannelToTheServicer", 0,
                  [](LoneNode& n, Peers&) {
                    n.init.PayeeChannelAddr =
                        fields::StringMax255(fields::ToReadable(n.info->RightAddress) + "_servicer");
                  },
                  [](LoneNode& n, Peers&) { return Plan{{n.OurPayment(1)}}; }, nullptr});
  auto feeTwo = [](LoneNode& n, Peers&) { n.init.HighestAcceptanceFee = Fin(2, 248); };
  rows.push_back({"HonestThreeChannels", 2, feeTwo,
                  [](LoneNode& n, Peers& p) {
                    auto s = p.stranger;
                    return Plan{{n.OurPayment(3), FarBody(fields::Bytes16(Buffer(16, 0xC1)), *n.servicerAcc, *s, Fin(2, 248) ),
                                 FarBody(p.collectorChannel, *s, *p.collector, Fin(1, 248))}};
                  },
                  nullptr});
  rows.push_back({"PayeeReplaced", 1, nullptr,
                  two(nullptr,
                      [](LoneNode& n, Peers& p) {
                        return FarBody(p.collectorChannel, *n.servicerAcc, *p.stranger, Fin(1, 248));
                      }),
                  [addr](LoneNode&, Peers& p) {
                    return "prove body 2/2 pays address " + addr(*p.stranger) + ", not the payee " +
                           addr(*p.collector) + ".";
                  }});
  rows.push_back({"PayeePaidLess", 1, nullptr,
                  two(nullptr,
                      [](LoneNode& n, Peers& p) {
                        return FarBody(p.collectorChannel, *n.servicerAcc, *p.collector,
                                       *Fin(1, 248).Sub(kOneBaseUnit));
                      }),
                  [](LoneNode&, Peers&) {
                    return "prove body 2/2 pays " + Fin(1, 248).Sub(kOneBaseUnit)->ToFinString() +
                           ", not the payment amount ₰1:248.";
                  }});
  rows.push_back({"PayeePaidOnAnotherChannel", 1, nullptr,
                  two(nullptr,
                      [](LoneNode& n, Peers& p) {
                        return FarBody(fields::Bytes16(Buffer(16, 0xCD)), *n.servicerAcc, *p.collector, Fin(1, 248));
                      }),
                  [](LoneNode&, Peers&) {
                    return std::string("prove body 2/2 pays on channel cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd, not on the "
                                       "payee's channel cccccccccccccccccccccccccccccccc.");
                  }});
  rows.push_back({"RelayLessPathPayingTheServicer", 0, nullptr,
                  [](LoneNode& n, Peers&) { return Plan{{n.OurPayment(1)}}; },
                  [addr](LoneNode& n, Peers& p) {
                    return "prove body 1/1 pays address " + addr(*n.servicerAcc) + ", not the payee " +
                           addr(*p.collector) + ".";
                  }});
  rows.push_back({"BrokenChain", 1, nullptr,
                  two(nullptr,
                      [](LoneNode&, Peers& p) {
                        return FarBody(p.collectorChannel, *p.stranger, *p.collector, Fin(1, 248));
                      }),
                  [addr](LoneNode& n, Peers& p) {
                    return "prove body 2/2 pay address " + addr(*p.stranger) + " is not the payee " +
                           addr(*n.servicerAcc) + " of prove body 1/2.";
                  }});
  rows.push_back({"PathPassingAnAddressTwice", 2, feeTwo,
                  [](LoneNode& n, Peers& p) {
                    auto s = p.stranger;
                    return Plan{{n.OurPayment(3), FarBody(fields::Bytes16(Buffer(16, 0xC1)), *n.servicerAcc, *s, Fin(2, 248)),
                                 FarBody(p.collectorChannel, *s, *n.servicerAcc, Fin(1, 248))}};
                  },
                  [addr](LoneNode& n, Peers&) { return "payment path passes address " + addr(*n.servicerAcc) + " twice."; }});
  // The page showed a fee of 1: the wire bound is 2, and 1 + 2 is the most we pay.
  rows.push_back({"FeeTwiceTheShownFeePasses", 1, [](LoneNode& n, Peers&) { n.init.HighestAcceptanceFee = Fin(2, 248); },
                  two([](auto& b) {
                    b.PayAmount = Fin(3, 248);
                    b.LeftBalance = Fin(47, 248);
                    b.RightBalance = Fin(53, 248);
                  }),
                  nullptr});
  rows.push_back({"FeeThreeTimesTheShownFee", 1, [](LoneNode& n, Peers&) { n.init.HighestAcceptanceFee = Fin(2, 248); },
                  [](LoneNode& n, Peers& p) {
                    auto b0 = n.OurPayment(4);
                    return Plan{{b0, FarBody(p.collectorChannel, *n.servicerAcc, *p.collector, Fin(1, 248))}};
                  },
                  [](LoneNode&, Peers&) {
                    return std::string("payment prove body amount ₰4:248 more than max set amount ₰3:248");
                  }});
  rows.push_back({"FeeFourTimesTheShownFee", 1, [](LoneNode& n, Peers&) { n.init.HighestAcceptanceFee = Fin(2, 248); },
                  [](LoneNode& n, Peers& p) {
                    auto b0 = n.OurPayment(5);
                    return Plan{{b0, FarBody(p.collectorChannel, *n.servicerAcc, *p.collector, Fin(1, 248))}};
                  },
                  [](LoneNode&, Peers&) {
                    return std::string("payment prove body amount ₰5:248 more than max set amount ₰3:248");
                  }});
  rows.push_back({"SatoshiMoved", 1, SatoshiBill, two([](auto& b) {
                    b.LeftSatoshi = Sat(4);
                    b.RightSatoshi = Sat(1);
                  }, nullptr, 2),
                  [](LoneNode&, Peers&) { return std::string("payment prove body changes our satoshi count 5 to 4."); }});
  rows.push_back({"SatoshiKeptPasses", 1, SatoshiBill, two([](auto& b) {
                    b.LeftSatoshi = Sat(5);
                    b.RightSatoshi = Sat(0);
                  }, nullptr, 2),
                  nullptr});
  // A count left out reads as 0.
  rows.push_back({"NoSatoshiCountsOnABillHoldingSatoshi", 1, SatoshiBill, two(nullptr, nullptr, 2),
                  [](LoneNode&, Peers&) { return std::string("payment prove body changes our satoshi count 5 to 0."); }});
  rows.push_back({"NoSatoshiCountsOnABillWithoutSatoshiPass", 1, BillWithoutSatoshi, two(nullptr, nullptr, 2), nullptr});
  rows.push_back({"ZeroSatoshiCountsStatedOnABillWithoutSatoshiPass", 1, BillWithoutSatoshi, two([](auto& b) {
                    b.LeftSatoshi = Sat(0);
                    b.RightSatoshi = Sat(0);
                  }, nullptr, 2),
                  nullptr});
  rows.push_back({"SatoshiCountStatedOnABillWithoutSatoshi", 1, BillWithoutSatoshi, two([](auto& b) {
                    b.LeftSatoshi = Sat(5);
                  }, nullptr, 2),
                  [](LoneNode&, Peers&) { return std::string("payment prove body changes our satoshi count 0 to 5."); }});
  // Our channel once more, under the servicer's key and a stranger's, with
  // the next serial and the channel's total.
  rows.push_back({"OurChannelIdInAnotherBody", 2, feeTwo,
                  [](LoneNode& n, Peers& p) {
                    auto twin = FarBody(n.info->ChannelId, *n.servicerAcc, *p.stranger, Fin(2, 248));
                    twin.ReuseVersion = 1;
                    twin.LeftBalance = Fin(48, 248);
                    twin.RightBalance = Fin(52, 248);
                    return Plan{{n.OurPayment(3), twin, FarBody(p.collectorChannel, *p.stranger, *p.collector, Fin(1, 248))}};
                  },
                  [](LoneNode&, Peers&) {
                    return std::string("prove body 2/3 carries our channel id c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0 but is "
                                       "not our prove body.");
                  }});
  rows.push_back({"PaySatoshiAdded", 1, nullptr, two([](auto& b) { b.PaySatoshi = Sat(1); }),
                  [](LoneNode&, Peers&) { return std::string("payment prove body pays 1 satoshi."); }});
  rows.push_back({"PayDirection3", 1, nullptr, two([](auto& b) { b.PayDirection = 3; }),
                  [](LoneNode&, Peers&) { return std::string("prove body 1/2 pay direction 3 is neither 1 nor 2."); }});
  return rows;
}

bool WaitLine(LogPump& pump, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (CountPrefix(pump.Lines(), prefix) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class HostileDocuments : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileDocuments, PayerSignsOnlyWhatPaysThePayee) {
  const HostileRow& row = GetParam();
  Peers peers;
  LoneNode n(true);
  n.init.PayeeChannelAddr = CollectorPayee(peers);
  n.init.HighestAcceptanceFee = Fin(1, 248);
  n.init.TargetPath.NodeIds.assign(row.nodes, fields::VarUint4(1));
  if (row.setup) row.setup(n, peers);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  const Plan plan = row.plan(n, peers);
  // In index order, the order in which SendSignatures files them.
  for (size_t i = 0; i < plan.bodies.size(); ++i) ASSERT_FALSE(n.SendBody(static_cast<uint8_t>(i), plan.bodies[i]));
  // Every other address of the bodies signs, from the collector's end.
  std::vector<const account::Account*> signers;
  const account::Account* known[] = {peers.collector.get(), peers.stranger.get(), n.servicerAcc.get()};
  for (size_t i = plan.bodies.size(); i-- > 0;) {
    for (const auto* address : {&plan.bodies[i].RightAddress, &plan.bodies[i].LeftAddress}) {
      for (const auto* acc : known) {
        if (acc->Address == address->Bytes && std::find(signers.begin(), signers.end(), acc) == signers.end()) {
          signers.push_back(acc);
        }
      }
    }
  }
  ASSERT_FALSE(n.SendSignatures(plan.bodies, signers));
  if (!row.refusal) {
    ASSERT_TRUE(WaitLine(n.pump, "my signnature already broadcast")) << testing::PrintToString(n.pump.Lines());
    EXPECT_TRUE(n.WaitSent(MsgBroadcastChannelStatementSignature::kType));
    return;
  }
  ExpectRefusedUnsigned(n, "(pay side) do payment got error: " + row.refusal(n, peers));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileDocuments, ::testing::ValuesIn(HostileRows()),
                         [](const auto& info) { return info.param.name; });

// The collector of 1 facing a servicer that forges body 0 of the path.
struct CollectorRow {
  std::string name;
  std::function<channel::ChannelChainTransferProveBodyInfo(LoneNode&, Peers&)> bodyZero;
  // The refusal after "(collect side) do payment got error: "; empty: the collector signs.
  std::string refusal;
};

void PrintTo(const CollectorRow& row, std::ostream* os) { *os << row.name; }

std::vector<CollectorRow> CollectorRows() {
  std::vector<CollectorRow> rows;
  rows.push_back({"HonestBodyZero",
                  [](LoneNode& n, Peers& p) {
                    return FarBody(fields::Bytes16(Buffer(16, 0xC1)), *p.stranger, *n.servicerAcc, Fin(1, 248));
                  },
                  ""});
  // The next serial and the channel's total, under the servicer's key and a
  // stranger's.
  rows.push_back({"OurChannelIdInBodyZero",
                  [](LoneNode& n, Peers& p) {
                    auto twin = FarBody(n.info->ChannelId, *p.stranger, *n.servicerAcc, Fin(1, 248));
                    twin.ReuseVersion = 1;
                    twin.LeftBalance = Fin(49, 248);
                    twin.RightBalance = Fin(51, 248);
                    return twin;
                  },
                  "prove body 1/2 carries our channel id c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0 but is not our prove body."});
  return rows;
}

class HostileCollectorDocuments : public ::testing::TestWithParam<CollectorRow> {};

TEST_P(HostileCollectorDocuments, CollectorSignsOnlyWithItsChannelOnce) {
  const CollectorRow& row = GetParam();
  Peers peers;
  LoneNode n(false);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  ASSERT_FALSE(n.SendBody(0, row.bodyZero(n, peers)));
  if (row.refusal.empty()) {
    ASSERT_TRUE(WaitLine(n.pump, "my signnature already broadcast")) << testing::PrintToString(n.pump.Lines());
    EXPECT_TRUE(n.WaitSent(MsgBroadcastChannelStatementSignature::kType));
    return;
  }
  ExpectRefusedUnsigned(n, "(collect side) do payment got error: " + row.refusal);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileCollectorDocuments, ::testing::ValuesIn(CollectorRows()),
                         [](const auto& info) { return info.param.name; });

// What ends a payer's wait after it signed a complete transfer.
enum class After { kTimeOut, kLinkClosed, kErrorStatement, kLateBodyThenTimeOut };

std::string AfterName(After a) {
  switch (a) {
    case After::kTimeOut: return "TimeOut";
    case After::kLinkClosed: return "LinkClosed";
    case After::kErrorStatement: return "ErrorStatement";
    case After::kLateBodyThenTimeOut: return "LateBodyThenTimeOut";
  }
  return "";
}

class SignedTransfer : public ::testing::TestWithParam<After> {};

TEST_P(SignedTransfer, IsKeptWithoutASuccessStatement) {
  TwoChannelPayer p(ShortTimeout());
  auto& n = p.n;
  ASSERT_FALSE(p.Start());
  ASSERT_FALSE(p.SignOthers());
  ASSERT_TRUE(WaitLine(n.pump, "my signnature already broadcast"));
  switch (GetParam()) {
    case After::kTimeOut:
      break;
    case After::kLinkClosed:
      n.servicer->Close();
      break;
    case After::kErrorStatement: {
      MsgBroadcastChannelStatementError err;
      err.ErrCode = 1;
      err.ErrTip = fields::CreateStringMax65535("relay gave up");
      ASSERT_FALSE(protocol::SendMsg(*n.servicer, err));
      break;
    }
    case After::kLateBodyThenTimeOut:
      // Filing it again would empty every signature slot.
      ASSERT_FALSE(n.SendBody(1, p.b1));
      break;
  }
  ASSERT_TRUE(n.pump.WaitEnd());
  const auto lines = n.pump.Lines();
  EXPECT_EQ(CountPrefix(lines, "[SUCCESS] payment completed without a success statement at "), 1u);
  EXPECT_EQ(CountPrefix(lines, std::string(kTimeoutLine)), 0u);
  EXPECT_EQ(Tail(lines, 2), (std::vector<std::string>{kDestroyed, "<END>"}));
  ASSERT_TRUE(n.WaitBill());
  std::lock_guard lock(n.mu);
  ASSERT_EQ(n.bills.size(), 1u);
  const auto& bill = *n.bills[0];
  EXPECT_TRUE(bill.ChannelChainTransferData.CheckMustAddressAndSigns().Ok());
  EXPECT_EQ(*bill.ChannelChainTransferTargetProveBody.Serialize(), *p.b0.Serialize());
  EXPECT_TRUE(WaitFree(n.side));
}

INSTANTIATE_TEST_SUITE_P(Ends, SignedTransfer,
                         ::testing::Values(After::kTimeOut, After::kLinkClosed, After::kErrorStatement,
                                           After::kLateBodyThenTimeOut),
                         [](const auto& info) { return AfterName(info.param); });

TEST(SignedTransfer, UnsignedPaymentIsStillGivenUpAtTheTimeOut) {
  TwoChannelPayer p(ShortTimeout());
  auto& n = p.n;
  ASSERT_FALSE(p.Start());
  ASSERT_FALSE(p.Sign({p.peers.collector.get()}));  // the servicer never signs
  ASSERT_TRUE(n.pump.WaitEnd());
  EXPECT_EQ(Tail(n.pump.Lines(), 3), (std::vector<std::string>{kTimeoutLine, kDestroyed, "<END>"}));
  EXPECT_FALSE(AnySignature(n.Sent()));
  std::lock_guard lock(n.mu);
  EXPECT_TRUE(n.bills.empty());
}

// A success callback with a step of the payment still to run keeps its hold:
// the channel stays taken until it lets go, with no moment free in between.
TEST(SuccessHandOver, BusyFlagStaysTakenUntilTheCallbackLetsGo) {
  TwoChannelPayer p{ActionInstanceOptions{}};
  auto& n = p.n;
  std::mutex mu;
  std::condition_variable cv;
  BusyFlagsHold kept;
  n.inst->SetSuccessedBackCall([&](const SimplePaymentBillPtr&, const BusyFlagsHold& hold) {
    std::lock_guard lock(mu);
    kept = hold;
    cv.notify_all();
  });
  ASSERT_FALSE(p.Start());
  ASSERT_FALSE(p.SignOthers());
  ASSERT_TRUE(WaitLine(n.pump, "my signnature already broadcast"));
  ASSERT_FALSE(protocol::SendMsg(*n.servicer, MsgBroadcastChannelStatementSuccessed{}));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWatchdog, [&] { return kept != nullptr; }));
  }
  ASSERT_TRUE(n.WaitBill());
  // Every other copy is gone once the success task has ended.
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (kept.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(kept.use_count(), 1);
  EXPECT_TRUE(n.side->IsInBusinessExclusive());
  EXPECT_FALSE(n.side->StartBusinessExclusive());
  kept.reset();
  EXPECT_FALSE(n.side->IsInBusinessExclusive());
}

TEST(CollectorBody, CarriesTheSatoshiCountsOfTheLatestBill) {
  Peers peers;
  LoneNode n(false);
  SatoshiBill(n, peers);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  auto first = protocol::ReceiveMsg(*n.servicer);
  ASSERT_TRUE(first.Ok());
  const auto* stmt = MessageCast<MsgBroadcastChannelStatementProveBody>(first->msg.get());
  ASSERT_NE(stmt, nullptr);
  EXPECT_EQ(stmt->ProveBodyInfo.BillAutoNumber.V, 2u);
  EXPECT_EQ(stmt->ProveBodyInfo.LeftSatoshi, Sat(5));
  EXPECT_EQ(stmt->ProveBodyInfo.RightSatoshi, fields::SatoshiVariation{});
}

TEST(ErrorStatement, ItsTextIsOneLineOnStandardOutput) {
  LoneNode n(true);
  ASSERT_FALSE(n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init));
  MsgBroadcastChannelStatementError err;
  err.ErrCode = 1;
  err.ErrTip = fields::CreateStringMax65535(std::string("bad\nline\r\x1b[2J\\ end\x7f\0", 20));
  testing::internal::CaptureStdout();
  ASSERT_FALSE(protocol::SendMsg(*n.servicer, err));
  const bool ended = n.pump.WaitEnd();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_EQ(out, "durnquistErrorArrive: bad\\nline\\r\\x1b[2J\\\\ end\\x7f\\x00\n");
}

// ---- nobody waits on the network under the instance lock ----

// The collector's body waits on a link that takes nothing: the time-out, or
// a Destroy, still ends the payment meanwhile.
TEST(StalledLink, PaymentEndsWhileASendWaits) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "Destroy" : "time-out");
    LoneNode n(false, destroy ? ActionInstanceOptions{} : ShortTimeout());
    n.gate->Hold(true);
    auto init = std::async(std::launch::async, [&] { return n.inst->InitCreateEmptyBillDocumentsByInitPayMsg(n.init); });
    ASSERT_TRUE(n.gate->WaitWriter());
    if (destroy) {
      auto done = std::async(std::launch::async, [&] { n.inst->Destroy(); });
      ASSERT_EQ(done.wait_for(kWatchdog), std::future_status::ready);
    }
    ASSERT_TRUE(n.pump.WaitEnd());
    const auto lines = n.pump.Lines();
    EXPECT_EQ(Tail(lines, 3)[0], destroy ? "prove body 2/2 created and broadcast..." : kTimeoutLine);
    EXPECT_EQ(Tail(lines, 2), (std::vector<std::string>{kDestroyed, "<END>"}));
    // The send was still waiting all along, and the channel stays taken until
    // the payment's last statement has left; once the link takes it, it goes.
    EXPECT_EQ(init.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(n.side->IsInBusinessExclusive());
    n.gate->Hold(false);
    ASSERT_EQ(init.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_FALSE(init.get());
    EXPECT_TRUE(WaitFree(n.side));
    const auto sent = n.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->Type(), MsgBroadcastChannelStatementProveBody::kType);
  }
}

// The payer's signature waits on the link; a success statement queued
// behind it cannot be read, yet the time-out gets the lock and keeps the
// transfer the payer completed; its bill is handed on once the signature
// has gone.
TEST(StalledLink, TimeOutKeepsASignedTransferWhileItsSignatureWaits) {
  TwoChannelPayer p(ShortTimeout());
  auto& n = p.n;
  n.gate->Hold(true);
  ASSERT_FALSE(p.Start());
  ASSERT_FALSE(p.SignOthers());
  ASSERT_TRUE(n.gate->WaitWriter());
  ASSERT_FALSE(protocol::SendMsg(*n.servicer, MsgBroadcastChannelStatementSuccessed{}));
  ASSERT_TRUE(n.pump.WaitEnd());
  const auto lines = n.pump.Lines();
  EXPECT_EQ(CountPrefix(lines, "[SUCCESS] payment completed without a success statement at "), 1u);
  EXPECT_EQ(CountPrefix(lines, "[SUCCESS] payment finished successfully at "), 0u);
  // The bill's users (the reconciliation) go out behind our signature.
  {
    std::lock_guard lock(n.mu);
    EXPECT_TRUE(n.bills.empty());
  }
  n.gate->Hold(false);
  ASSERT_TRUE(n.WaitBill());
  EXPECT_TRUE(WaitFree(n.side));
  EXPECT_TRUE(AnySignature(n.Sent()));
}

}  // namespace
}  // namespace varkel::skolvid::enginetest
