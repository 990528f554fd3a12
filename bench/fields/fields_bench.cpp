// Field codec throughput and the heap allocations a parse costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fields/fields.hpp"

namespace {

// Times a parse and a serialize of a 200-entry signature list and an amount's trip to text and
// back, then counts the heap allocations of single-field parses. The replaced operator new raises
// this counter for the whole process, and the allocation benchmarks report the difference between
// two readings. The counter is not reset, so whatever else allocates between the readings is
// included.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts every heap allocation of the program. Kept out of line so the
// compiler does not pair an inlined malloc with a delete expression.
[[gnu::noinline]] void* operator new(size_t size) {
  // Relaxed order is enough, as the counter is a bare tally and no other data depends on its
  // order.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for size 0, while operator new has to return a non-null pointer, so one
  // byte is requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both forms of delete have to hand it to free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace varkel;
using namespace varkel::fields;

SignListMax255 MakeList(int entries) {
  SignListMax255 list;
  for (int i = 0; i < entries; ++i) {
    // The fill bytes wrap at 256: entry 37 gives 37 * 7 = 259, stored as 3.
    Buffer key(33, static_cast<uint8_t>(i)), sig(64, static_cast<uint8_t>(i * 7));
    (void)list.Append(Sign(key, sig));
  }
  return list;
}

void BM_SignList200Parse(benchmark::State& state) {
  Buffer wire = *MakeList(200).Serialize();
  SignListMax255 list;
  for (auto _ : state) {
    Result<uint32_t> end = list.Parse(wire, 0);
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_SignList200Parse);

void BM_SignList200Serialize(benchmark::State& state) {
  SignListMax255 list = MakeList(200);
  for (auto _ : state) {
    Result<Buffer> wire = list.Serialize();
    benchmark::DoNotOptimize(wire);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.Size()));
}
BENCHMARK(BM_SignList200Serialize);

void BM_AmountFinTextRoundTrip(benchmark::State& state) {
  // A negative amount, so the sign takes part in the text round trip too.
  Amount amount = *NewAmountByBigIntWithUnit(mpz_class("-123456789012", 10), 240);
  for (auto _ : state) {
    std::string text = amount.ToFinString();
    Result<Amount> back = NewAmountFromFinString(text);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_AmountFinTextRoundTrip);

// A parse into a fresh record: its own storage is the only allocation
// expected (one buffer for a Bytes32, two for a Sign).
template <typename T>
void AllocationsPerFreshParse(benchmark::State& state, uint32_t width) {
  Buffer wire(width, 0x5A);
  // Read after wire is built, which keeps that buffer out of the count.
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    T field;
    Result<uint32_t> end = field.Parse(wire, 0);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(field);
  }
  // kAvgIterations divides by the iterations: 2000 allocations in 1000 passes are reported as 2.
  state.counters["allocs_per_parse"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                          benchmark::Counter::kAvgIterations);
}
void BM_Bytes32ParseAllocations(benchmark::State& state) { AllocationsPerFreshParse<Bytes32>(state, 32); }
// 97 bytes are a 33-byte key followed by a 64-byte signature, the sizes MakeList uses.
void BM_SignParseAllocations(benchmark::State& state) { AllocationsPerFreshParse<Sign>(state, 97); }
BENCHMARK(BM_Bytes32ParseAllocations);
BENCHMARK(BM_SignParseAllocations);

// Parsing again into the same record reuses its storage.
template <typename T>
void AllocationsPerReusedParse(benchmark::State& state, uint32_t width) {
  Buffer wire(width, 0x5A);
  T field;
  (void)field.Parse(wire, 0);
  // Read after a first parse has already given the field its storage, so just the repeat parses
  // are counted.
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    Result<uint32_t> end = field.Parse(wire, 0);
    benchmark::DoNotOptimize(end);
  }
  state.counters["allocs_per_parse"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                          benchmark::Counter::kAvgIterations);
}
void BM_Bytes32ReparseAllocations(benchmark::State& state) { AllocationsPerReusedParse<Bytes32>(state, 32); }
void BM_SignReparseAllocations(benchmark::State& state) { AllocationsPerReusedParse<Sign>(state, 97); }
BENCHMARK(BM_Bytes32ReparseAllocations);
BENCHMARK(BM_SignReparseAllocations);

}  // namespace

BENCHMARK_MAIN();
