#pragma once
// Replaces the global allocation functions of the program that links this
// file, to watch the heap while a section runs.

#include <cstddef>

namespace varkel::testsupport {

struct AllocStats {
  size_t count = 0;    // allocations made
  size_t largest = 0;  // largest single request, in bytes
};

// Starts watching the allocations of every thread afresh.
void StartAllocWatch();
// Stops watching and returns what was seen since StartAllocWatch.
AllocStats StopAllocWatch();

}  // namespace varkel::testsupport
