// Servicer messages through the client's dispatch: the reader, the feed,
// the dispatch task and its workers, each message shown in the page. Some
// handlers are held in a busy page meanwhile (1 or 8 of them); counters
// give the thread count before and after the 10,000 messages of a run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "client/client.hpp"
#include "protocol/messages.hpp"
#include "skolvid/connection.hpp"
#include "support/stalled_pipe.hpp"

namespace varkel::client {
namespace {

// Writes error replies into one end of an in-memory connection and waits until the client at the
// other end has shown them in its page. BusyPage is where the two sides meet: handler calls park
// in Evaluate or raise a count, and the benchmark thread waits on the same mutex and condition
// variable. The order matters: the page and the handler are in place before the listener starts,
// the held messages are parked before timing begins, and Release comes before Logout.
constexpr size_t kMessages = 10000;
// Has to match the text the client builds for the tip "hold"; if it did not, WaitHeld would block
// forever. The timed tips, such as "message 7", do not contain it.
constexpr const char* kHold = "Prequery payment error: hold";

// Counts what it shows; holds every call that shows kHold until released.
class BusyPage final : public PaymentPage {
 public:
  void Evaluate(const std::string& script) override {
    if (script.find(kHold) != std::string::npos) {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return;
    }
    // fetch_add gives the old count, so with 20000 expected just the call that moves 19999 to
    // 20000 wakes the waiter.
    if (shown_.fetch_add(1) + 1 == want_.load()) {
      // Without the lock, the wake-up could fall between the waiter's test of shown_ and its
      // sleep, and be lost.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
  }
  void WaitHeld(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void Expect(size_t total) { want_.store(total); }
  void WaitShown(size_t total) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return shown_.load() >= total; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t held_ = 0;
  bool released_ = false;
  std::atomic<size_t> shown_{0};
  std::atomic<size_t> want_{0};
};

Buffer ErrorReply(const std::string& tip) {
  protocol::MsgResponsePrequeryPayment reply;
  reply.ErrCode = 1;
  reply.ErrTip = fields::StringMax65535(tip);
  return *reply.SerializeWithType();
}

void BM_Dispatch(benchmark::State& state) {
  const auto busy = static_cast<size_t>(state.range(0));
  auto acc = std::make_shared<const account::Account>(account::CreateAccountByPassword("dispatch bench customer"));
  auto servicer = account::CreateAccountByPassword("dispatch bench servicer");
  protocol::RpcDataChannelInfo info;
  info.ChannelId = fields::Bytes16(Buffer(16, 0xB5));
  info.LeftAddress = fields::Bytes21(acc->Address);
  info.RightAddress = fields::Bytes21(servicer.Address);
  info.ReuseVersion = 1;
  protocol::ChannelAccountAddress addr;
  addr.Address = info.LeftAddress;
  addr.ChannelId = info.ChannelId;
  addr.ServicerName = fields::StringMax255("benchsrv");

  auto [ours, peer] = skolvid::NewMemoryConnPair();
  auto side = skolvid::NewChannelSideByConn(ours);
  side->SetChannelId(info.ChannelId);
  side->SetChannelInfo(std::make_shared<const protocol::RpcDataChannelInfo>(info));
  side->SetAddresses(info.LeftAddress, info.RightAddress);
  auto user = CreateDurnquistUser(acc, addr, info);
  user->SetServicerStreamSide(skolvid::NewRelayPayNodeConnect("benchsrv", info.ChannelId, true, side));
  auto client = CreateDurnquistClient(nullptr, nullptr, user);
  auto page = std::make_shared<BusyPage>();
  client->SetPayui(page);
  client->startMsgHandler();
  side->StartMessageListen();

  const Buffer hold = ErrorReply("hold");
  for (size_t i = 0; i < busy; ++i) (void)peer->WriteFrame(hold);
  page->WaitHeld(busy);

  std::vector<Buffer> frames;
  for (size_t i = 0; i < kMessages; ++i) frames.push_back(ErrorReply("message " + std::to_string(i)));
  // Taken with the held handlers already parked, so they are part of the baseline.
  const long before = testsupport::ThreadCount();
  size_t total = 0;
  for (auto _ : state) {
    total += kMessages;
    // Set before the first frame goes out, or the count could pass the target unseen. The total
    // grows by 10000 an iteration because shown_ is not reset.
    page->Expect(total);
    for (const Buffer& f : frames) (void)peer->WriteFrame(f);
    page->WaitShown(total);
  }
  state.counters["threads_before"] = static_cast<double>(before);
  state.counters["threads_after"] = static_cast<double>(testsupport::ThreadCount());
  state.SetItemsProcessed(static_cast<int64_t>(total));

  page->Release();
  user->Logout();
}

// The work runs on other threads, so wall time is measured instead of this thread's CPU time.
BENCHMARK(BM_Dispatch)->ArgName("busy")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varkel::client

BENCHMARK_MAIN();
