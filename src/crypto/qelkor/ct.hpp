#pragma once
// Helpers for code that must not branch on or index by secrets.
//
// Masks are all ones (true) or all zeros. Classify/Declassify tell memcheck
// which bytes are secret, so a run under it flags every branch and every
// memory index that depends on them; outside it they cost a few no-op
// instructions.

#include <cstddef>
#include <cstdint>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VARKEL_CT_MEMCHECK 1
#endif

namespace varkel::qelkor::ct {

// All ones when value is zero.
inline uint64_t IsZeroMask(uint64_t value) {
  // (value | -value) has its top bit set exactly when value is non-zero.
  return ((value | (0 - value)) >> 63) - 1;
}

// All ones when bit is 1 (bit is 0 or 1).
inline uint64_t BitMask(uint64_t bit) { return 0 - bit; }

// Marks bytes as secret for a memcheck run.
inline void Classify(const void* data, size_t size) {
#ifdef VARKEL_CT_MEMCHECK
  (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#else
  (void)data;
  (void)size;
#endif
}

// Marks bytes as public again: results that leave the routine (a public key,
// a signature) or facts the caller learns anyway (a rejected nonce).
inline void Declassify(const void* data, size_t size) {
#ifdef VARKEL_CT_MEMCHECK
  (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#else
  (void)data;
  (void)size;
#endif
}

// Overwrites the stack below the caller's frame, where the routines it
// called left their intermediate values (points and products of secret
// arithmetic among them).
void BurnStack();

// Runs f in a frame of its own below the caller's, so that a BurnStack
// after it reaches everything f left behind.
template <typename F>
[[gnu::noinline]] auto Isolated(F&& f) {
  return f();
}

// Keeps the compiler from turning mask arithmetic back into branches.
inline uint64_t Barrier(uint64_t value) {
  __asm__("" : "+r"(value));
  return value;
}

}  // namespace varkel::qelkor::ct
