// Sequential payments payer - relay - collector in one process, with real
// keys and real channel sides: throughput, latency from creation to the
// payer's callback, the share spent signing, and the thread count.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "skolvid/engine_harness.hpp"

namespace varkel::skolvid::enginetest {
namespace {

// Drives payments one after another along a path of nodes and reports latency, signing time, CPU
// time and thread counts, then times the signature work of a three-signer transfer by itself.
// PayOnce takes one payment to its end on the nodes, the benchmark loops collect the latencies,
// and Report turns them into counters. Times are gathered in nanoseconds and shown in
// microseconds. A path lives for a whole benchmark, so a payment has to leave it idle before the
// next one starts.
long ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// Reads the clock that adds up CPU time over the threads of the process, so a difference of two
// readings can exceed the wall time. 2 s and 500 ns give 2000000500.
double ProcessCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// One payment; returns its latency and adds the nodes' signing time.
bool PayOnce(Path& path, uint64_t txid, double& latencyNs, double& signNs) {
  PayOptions o;
  o.txid = txid;
  o.relayViaCustomers = true;  // a servicer keeps its customers' links
  const auto start = std::chrono::steady_clock::now();
  auto runs = path.Start(o);
  // Waits for both the end of the runs and the release of the path's flags, so the next payment
  // does not meet a busy path.
  if (!Path::WaitAllEnded(runs) || !path.WaitFlagsFree()) return false;
  for (auto& r : runs) {
    std::unique_lock lock(r->mu);
    // The bill can arrive after the run has ended, so it is awaited under the run's lock, up to
    // kWatchdog.
    if (!r->cv.wait_for(lock, kWatchdog, [&] { return !r->bills.empty(); })) return false;
    signNs += static_cast<double>(r->signer->signNanos.load());
  }
  // Ends at the moment the first run's bill was recorded, so the waiting done above does not count
  // as latency.
  latencyNs = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runs[0]->firstBillAt - start).count());
  return true;
}

void Report(benchmark::State& state, std::vector<double>& lat, double signNs, double totalNs, double cpuNs) {
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) return;
  // Upper median: four samples give index 2.
  state.counters["median_us"] = lat[lat.size() / 2] / 1e3;
  // 200 samples give index 198; with 100 or fewer it is the slowest one.
  state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)] / 1e3;
  // Signing is summed over the nodes but divided by elapsed latency, so signing done in parallel
  // can raise the share.
  state.counters["sign_share"] = totalNs > 0 ? signNs / totalNs : 0;
  // CPU of every task of the process per payment (all nodes, proxies, readers).
  state.counters["cpu_us_per_payment"] = cpuNs / static_cast<double>(lat.size()) / 1e3;
  state.counters["sign_us_per_payment"] = signNs / static_cast<double>(lat.size()) / 1e3;
  state.counters["payments_per_s"] = benchmark::Counter(static_cast<double>(lat.size()), benchmark::Counter::kIsRate);
}

void BM_SequentialPayment(benchmark::State& state) {
  Path path(2, 3, Fin(1000000000, 248), Fin(1000000000, 248));
  std::vector<double> lat;
  double signNs = 0, totalNs = 0;
  uint64_t txid = 1;
  const double cpu0 = ProcessCpuNs();
  for (auto _ : state) {
    double l = 0;
    if (!PayOnce(path, txid++, l, signNs)) {
      state.SkipWithError("payment failed");
      // A failed payment ends the loop, and Report still covers those completed before it.
      break;
    }
    lat.push_back(l);
    totalNs += l;
  }
  Report(state, lat, signNs, totalNs, ProcessCpuNs() - cpu0);
}
BENCHMARK(BM_SequentialPayment)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// Thread count before and after many payments: every task of a payment ends.
void BM_ThreadsFlatAfterManyPayments(benchmark::State& state) {
  Path path(2, 3, Fin(1000000000, 248), Fin(1000000000, 248));
  std::vector<double> lat;
  double signNs = 0, totalNs = 0;
  double l = 0;
  (void)PayOnce(path, 1, l, signNs);  // warm the clock's task and the readers
  const long before = ThreadCount();
  // Number 1 went to the warm-up payment; each later payment gets a number of its own.
  uint64_t txid = 2;
  const double cpu0 = ProcessCpuNs();
  for (auto _ : state) {
    if (!PayOnce(path, txid++, l, signNs)) {
      state.SkipWithError("payment failed");
      break;
    }
    lat.push_back(l);
    totalNs += l;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let ended tasks leave
  state.counters["threads_before"] = static_cast<double>(before);
  state.counters["threads_after"] = static_cast<double>(ThreadCount());
  Report(state, lat, signNs, totalNs, ProcessCpuNs() - cpu0);
}
// A fixed 10000 payments, so a thread left behind by each would show plainly in threads_after.
BENCHMARK(BM_ThreadsFlatAfterManyPayments)->Unit(benchmark::kMicrosecond)->Iterations(10000)->UseRealTime();

// The cryptography a payment does besides signing: one signer checked, and
// the whole three-signer transfer checked.
struct SignedTransfer {
  channel::OffChainFormPaymentChannelTransfer transfer;
  std::vector<std::shared_ptr<const account::Account>> accs;
  SignedTransfer() {
    for (int i = 0; i < 3; ++i) {
      accs.push_back(std::make_shared<const account::Account>(
          account::CreateAccountByPassword("bench key " + std::to_string(i))));
    }
    transfer.Timestamp = 1;
    transfer.OrderNoteHashHalfChecker = fields::Bytes16(Buffer(16, 1));
    std::vector<fields::Bytes21> list;
    for (auto& a : accs) list.emplace_back(a->Address);
    // The address list is sorted while accs keeps its creation order, so signer i need not belong
    // in slot i; DoSignFillPosition has to find the place.
    auto [count, sorted] = fields::CleanAddressListByCharacterSort(list);
    transfer.MustSignCount = count;
    transfer.MustSignAddresses = sorted;
    transfer.ChannelCount = 2;
    transfer.ChannelTransferProveHashHalfCheckers = {fields::Bytes16(Buffer(16, 2)), fields::Bytes16(Buffer(16, 3))};
    // The three slots have to exist before signing, one for each address.
    transfer.MustSigns.assign(3, fields::CreateEmptySign());
    for (auto& a : accs) (void)transfer.DoSignFillPosition(*a);
  }
};

void BM_SignOne(benchmark::State& state) {
  SignedTransfer s;
  for (auto _ : state) {
    // Signs a fresh copy on each pass, so the shared transfer stays as it was; the copy is part of
    // the measured time.
    auto copy = s.transfer;
    benchmark::DoNotOptimize(copy.DoSignFillPosition(*s.accs[0]));
  }
}
BENCHMARK(BM_SignOne)->Unit(benchmark::kMicrosecond);

void BM_VerifyOneSigner(benchmark::State& state) {
  SignedTransfer s;
  // Built outside the loop, so that just the check of one signer is timed.
  const fields::Bytes21 who(s.accs[1]->Address);
  for (auto _ : state) benchmark::DoNotOptimize(s.transfer.CheckOneAddressSign(who));
}
BENCHMARK(BM_VerifyOneSigner)->Unit(benchmark::kMicrosecond);

void BM_VerifyWholeTransfer(benchmark::State& state) {
  SignedTransfer s;
  for (auto _ : state) benchmark::DoNotOptimize(s.transfer.CheckMustAddressAndSigns());
}
BENCHMARK(BM_VerifyWholeTransfer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varkel::skolvid::enginetest

BENCHMARK_MAIN();
