// Parse and SerializeWithType of typical and large messages: throughput and
// heap allocations per message.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/alloc_watch.hpp"
#include "protocol/message_samples.hpp"
#include "protocol/messages.hpp"

namespace varkel::protocol {
namespace {

using Maker = std::function<std::shared_ptr<const Message>()>;

// Registers a parse and a serialize benchmark for each of six sample messages, under names made of
// the operation and the case. Each run builds its message first, switches the allocation watch on
// around the timed loop and passes the totals to Report. Registration happens while statics are
// initialised, so the benchmarks exist before main starts.
struct Case {
  const char* name;
  Maker make;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"heartbeat", [] { return std::make_shared<MsgHeartbeat>(); }},
      {"prove_body", [] { return samples::SampleProveBodyStatement(); }},
      {"signature_1", [] { return samples::SampleSignatureStatement(1); }},
      {"signature_200", [] { return samples::SampleSignatureStatement(200); }},
      {"prequery_reply_20_paths", [] { return samples::SamplePrequeryReply(20); }},
      {"login_reply_200_signer_bill", [] { return samples::SampleLoginReply(samples::SampleSimpleBill(200)); }},
  };
  return cases;
}

// Turns totals into per-message figures: 5000 allocations in 1000 iterations show as 5. With no
// iterations the division is skipped and 0 is reported.
void Report(benchmark::State& state, size_t bytes, const testsupport::AllocStats& stats) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["allocs/msg"] = iterations > 0 ? static_cast<double>(stats.count) / iterations : 0;
}

void BM_Parse(benchmark::State& state, const Case& c) {
  const Buffer frame = c.make()->SerializeWithType().Value();
  testsupport::StartAllocWatch();
  for (auto _ : state) {
    auto parsed = ParseMessage(frame);
    if (!parsed.Ok()) {
      state.SkipWithError(parsed.Err().Text().c_str());
      // Leaves by break and not by return, so the watch is still stopped below.
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  Report(state, frame.size(), testsupport::StopAllocWatch());
}

void BM_SerializeWithType(benchmark::State& state, const Case& c) {
  const auto msg = c.make();
  // One byte more than the body, for the type that SerializeWithType adds; widening to size_t
  // first keeps the sum from overflowing a narrower type.
  const size_t size = size_t{msg->Size()} + 1;
  testsupport::StartAllocWatch();
  for (auto _ : state) {
    auto bytes = msg->SerializeWithType();
    if (!bytes.Ok()) {
      state.SkipWithError(bytes.Err().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  Report(state, size, testsupport::StopAllocWatch());
}

int Register() {
  for (const auto& c : Cases()) {
    benchmark::RegisterBenchmark((std::string("Parse/") + c.name).c_str(), BM_Parse, c);
    benchmark::RegisterBenchmark((std::string("SerializeWithType/") + c.name).c_str(), BM_SerializeWithType, c);
  }
  return 0;
}

// Exists for its initialiser, which runs Register; the value itself carries nothing.
const int kRegistered = Register();

}  // namespace
}  // namespace varkel::protocol

BENCHMARK_MAIN();
