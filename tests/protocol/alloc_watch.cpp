/*
 * Counts heap requests by replacing the global operator new and delete: each request passes
 * through Note, which records it only between StartAllocWatch and StopAllocWatch.
 */
#include "protocol/alloc_watch.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace varkel::testsupport {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_count{0};
std::atomic<size_t> g_largest{0};

void Note(size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a size at
  // least as large.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

}  // namespace

void StartAllocWatch() {
  g_count = 0;
  g_largest = 0;
  g_watching = true;
}

AllocStats StopAllocWatch() {
  g_watching = false;
  return AllocStats{g_count.load(), g_largest.load()};
}

}  // namespace varkel::testsupport

void* operator new(size_t size) {
  varkel::testsupport::Note(size);
  // malloc(0) may return null, which would pass for exhausted memory, so a zero request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
