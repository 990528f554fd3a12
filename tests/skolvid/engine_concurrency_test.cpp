// The engine under concurrent use: payments side by side, racing Destroy
// calls, a slow log reader, a link that dies inside a handler; and the
// progress log's records and time texts.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "skolvid/engine_harness.hpp"

namespace varkel::skolvid::enginetest {
namespace {

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t k = 0;
  for (const auto& l : lines) k += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return k;
}

bool AllSucceeded(const std::vector<std::shared_ptr<NodeRun>>& runs) {
  for (const auto& r : runs) {
    const auto lines = r->pump->Lines();
    if (CountPrefix(lines, "[SUCCESS] ") != 1 || CountPrefix(lines, "[ERROR] ") != 0) return false;
  }
  return true;
}

TEST(Concurrency, SeveralPaymentsInParallel) {
  constexpr int kPaths = 4;
  std::vector<std::unique_ptr<Path>> paths;
  for (int i = 0; i < kPaths; ++i) paths.push_back(std::make_unique<Path>(2 + i % 2));
  std::vector<std::thread> threads;
  std::vector<int> ok(kPaths, 0);
  for (int i = 0; i < kPaths; ++i) {
    threads.emplace_back([&, i] {
      PayOptions o;
      o.txid = 1000 + i;
      auto runs = paths[i]->Start(o);
      ok[i] = Path::WaitAllEnded(runs) && paths[i]->WaitFlagsFree() && AllSucceeded(runs);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPaths; ++i) EXPECT_TRUE(ok[i]) << "path " << i;
}

TEST(Concurrency, DestroyFromThreeThreadsRunsOnce) {
  for (int round = 0; round < 20; ++round) {
    auto inst = NewDurnquistActionInstance();
    LogPump pump;
    ASSERT_FALSE(inst->SubscribeLogs(pump.Queue()));
    pump.Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([inst] { inst->Destroy(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(pump.WaitEnd());
    EXPECT_EQ(pump.Lines(), (std::vector<std::string>{"payment instance destroyed.", "<END>"}));
    EXPECT_TRUE(inst->IsDestroyed());
  }
}

TEST(Concurrency, SlowLogPumpStallsButDoesNotBreakThePayment) {
  Path path(2);
  PayOptions o;
  o.pumpDelay = std::chrono::milliseconds(3);
  auto runs = path.Start(o);
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  ASSERT_TRUE(path.WaitFlagsFree());
  EXPECT_TRUE(AllSucceeded(runs));
}

TEST(Concurrency, LinkDyingInsideAHandlerEndsAtTheTimeOut) {
  Path path(1);
  PayOptions o;
  o.instance.Timeout = std::chrono::milliseconds(300);
  // The payer's link dies while its signature handler holds the lock: its
  // reader ends every subscription, and its signature never leaves.
  ConnectionPtr payerConn = path.channels[0].link->upEnd;
  o.beforeInit = [payerConn](size_t i, NodeRun& r) {
    if (i == 0) r.signer->SetHook([payerConn] { payerConn->Close(); });
  };
  auto runs = path.Start(o);
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  ASSERT_TRUE(path.WaitFlagsFree());
  // The collector never sees the payer's signature and gives up at its time-out.
  const auto collector = runs[1]->pump->Lines();
  ASSERT_GE(collector.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(collector.end() - 3, collector.end()),
            (std::vector<std::string>{"[ERROR] Waiting over 20 seconds, payment has canceled by timeout.",
                                      "payment instance destroyed.", "<END>"}));
  EXPECT_EQ(CountPrefix(collector, "[SUCCESS] "), 0u);
  // The payer cannot know whether its signature left: the complete transfer
  // it signed stands, and it keeps the bill as soon as the link is gone.
  const auto payer = runs[0]->pump->Lines();
  EXPECT_EQ(CountPrefix(payer, "my signnature already broadcast"), 1u);
  EXPECT_EQ(CountPrefix(payer, "[SUCCESS] payment completed without a success statement at "), 1u);
  EXPECT_EQ(CountPrefix(payer, "[ERROR] "), 0u);
  ASSERT_TRUE(WaitBills(*runs[0], 1));
  EXPECT_TRUE(runs[0]->bills[0]->ChannelChainTransferData.CheckMustAddressAndSigns().Ok());
}

TEST(ProgressLog, RecordKinds) {
  struct Row {
    PayActionLogPtr rec;
    bool end, success, error;
    std::string content;
  } rows[] = {
      {NewPlainLog("line"), false, false, false, "line"},
      {NewErrorLog("bad"), false, false, true, "[ERROR] bad"},
      {NewSuccessLog("good"), false, true, false, "[SUCCESS] good"},
      {NewEndLog(), true, false, false, ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.rec->IsEnd, r.end);
    EXPECT_EQ(r.rec->IsSuccess, r.success);
    EXPECT_EQ(r.rec->IsError, r.error);
    EXPECT_EQ(r.rec->Content, r.content);
  }
}

TEST(ProgressLog, TimeOfDayDropsTrailingZerosOfTheFraction) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const auto base = std::chrono::system_clock::from_time_t(std::mktime(&local));
  struct Row {
    int millis;
    const char* text;
  } rows[] = {{0, "14:03:07"}, {250, "14:03:07.25"}, {5, "14:03:07.005"}, {100, "14:03:07.1"}, {999, "14:03:07.999"}};
  for (const auto& r : rows) {
    EXPECT_EQ(LocalTimeOfDayText(base + std::chrono::milliseconds(r.millis)), r.text) << r.millis;
  }
  // Below a millisecond counts as none.
  EXPECT_EQ(LocalTimeOfDayText(base + std::chrono::microseconds(400)), "14:03:07");
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  EXPECT_EQ(LocalTimeOfDayText(std::chrono::system_clock::from_time_t(std::mktime(&local))), "00:00:00");
}

}  // namespace
}  // namespace varkel::skolvid::enginetest
