/*
 * Checks and builds 21-byte addresses and puts address lists into the order that the nodes of a
 * payment must agree on. CleanAddressListByCharacterSort removes duplicates and sorts what is left
 * through a quicksort that falls back to heapsort on bad splits and to insertion sort on short
 * ranges. Because Less can hold in both directions, the exact sequence of comparisons and swaps is
 * part of the result: replacing a step by an equivalent one, or by std::sort, can change the list.
 */
#include "fields/address.hpp"

#include <cassert>

#include "account/account.hpp"

namespace varkel::fields {

Result<Bytes21> CheckReadableAddress(std::string_view text) {
  // With a version of at most 2, the 21 bytes and their 4-byte checksum fit in 34 Base58
  // characters, so longer text is refused before decoding.
  if (text.size() > 34) return Error("Address format error");
  Result<Buffer> payload = account::Base58CheckDecode(text);
  if (payload.Failed()) return Error("Address format error");
  if ((*payload)[0] > 2) return Error("Address version error");
  // A shorter or longer payload would be padded or cut on the wire and name
  // another address.
  if (payload->size() != Bytes21::kWidth) return Error("Address format error");
  return Bytes21(std::move(*payload));
}

std::string ToReadable(const Bytes21& address) { return account::Base58CheckEncode(address.Bytes); }

Bytes21 GetAddress(const Sign& sign) {
  return Bytes21(account::NewAddressFromPublicKeyV0(sign.PublicKey.Bytes));
}

// Bytes 01 05 and 02 03 are each Less than the other: the first wins at position 0, the second at
// position 1.
bool AddressListByCharacterSort::Less(size_t i, size_t j) const {
  assert(i < list_.size() && j < list_.size());
  if (i >= list_.size() || j >= list_.size()) return false;
  const Buffer& x = list_[i].Bytes;
  const Buffer& y = list_[j].Bytes;
  for (size_t k = 0; k < Bytes21::kWidth; ++k) {
    uint8_t a = k < x.size() ? x[k] : 0;
    uint8_t b = k < y.size() ? y[k] : 0;
    if (a < b) return true;
  }
  return false;
}

void AddressListByCharacterSort::Swap(size_t i, size_t j) {
  assert(i < list_.size() && j < list_.size());
  if (i >= list_.size() || j >= list_.size()) return;
  std::swap(list_[i], list_[j]);
}

// The depth budget is twice the bit length of n: 21 entries have 5 bits and get 10 splits before
// heapSort takes over.
void AddressListByCharacterSort::Sort() {
  size_t n = Len();
  size_t depth = 0;
  for (size_t i = n; i > 0; i >>= 1) ++depth;
  quickSort(0, n, depth * 2);
}

void AddressListByCharacterSort::quickSort(size_t a, size_t b, size_t depth) {
  while (b - a > 12) {
    if (depth == 0) {
      heapSort(a, b);
      return;
    }
    --depth;
    auto [mlo, mhi] = doPivot(a, b);
    // Recursing into the smaller side and looping on the larger keeps the call stack logarithmic.
    if (mlo - a < b - mhi) {
      quickSort(a, mlo, depth);
      a = mhi;
    } else {
      quickSort(mhi, b, depth);
      b = mlo;
    }
  }
  if (b - a > 1) {
    // One pass at distance 6 over the 12 or fewer entries left, before the adjacent swaps.
    for (size_t i = a + 6; i < b; ++i) {
      if (Less(i, i - 6)) Swap(i, i - 6);
    }
    insertionSort(a, b);
  }
}

void AddressListByCharacterSort::insertionSort(size_t a, size_t b) {
  for (size_t i = a + 1; i < b; ++i) {
    for (size_t j = i; j > a && Less(j, j - 1); --j) Swap(j, j - 1);
  }
}

// Leaves the median at m1: for 3, 1, 2 at m0, m1, m2 the swaps give 1, 2, 3.
void AddressListByCharacterSort::medianOfThree(size_t m1, size_t m0, size_t m2) {
  if (Less(m1, m0)) Swap(m1, m0);
  if (Less(m2, m1)) {
    Swap(m2, m1);
    if (Less(m1, m0)) Swap(m1, m0);
  }
}

std::pair<size_t, size_t> AddressListByCharacterSort::doPivot(size_t lo, size_t hi) {
  size_t m = (lo + hi) / 2;
  // Above 40 entries the three candidates are themselves medians: for 0 to 48, s is 6 and the
  // triples are 0, 6, 12, then 24, 18, 30, then 47, 41, 35.
  if (hi - lo > 40) {
    size_t s = (hi - lo) / 8;
    medianOfThree(lo, lo + s, lo + 2 * s);
    medianOfThree(m, m - s, m + s);
    medianOfThree(hi - 1, hi - 1 - s, hi - 1 - 2 * s);
  }
  medianOfThree(lo, m, hi - 1);

  // The pivot is the entry at lo.
  size_t pivot = lo;
  size_t a = lo + 1;
  // The last entry stays out of the scan, as medianOfThree has already compared and placed it.
  size_t c = hi - 1;
  while (a < c && Less(a, pivot)) ++a;
  size_t b = a;
  while (true) {
    while (b < c && !Less(pivot, b)) ++b;
    while (b < c && Less(pivot, c - 1)) --c;
    if (b >= c) break;
    Swap(b, c - 1);
    ++b;
    --c;
  }
  // Few entries above the pivot hint at many equal ones; two of three probes that match it also
  // turn on the extra pass, which gathers equals next to the pivot.
  bool protect = hi - c < 5;
  if (!protect && hi - c < (hi - lo) / 4) {
    int dups = 0;
    if (!Less(pivot, hi - 1)) {
      Swap(c, hi - 1);
      ++c;
      ++dups;
    }
    if (!Less(b - 1, pivot)) {
      --b;
      ++dups;
    }
    if (!Less(m, pivot)) {
      Swap(m, b - 1);
      --b;
      ++dups;
    }
    protect = dups > 1;
  }
  if (protect) {
    while (true) {
      while (a < b && !Less(b - 1, pivot)) --b;
      while (a < b && Less(a, pivot)) ++a;
      if (a >= b) break;
      Swap(a, b - 1);
      ++a;
      --b;
    }
  }
  Swap(pivot, b - 1);
  // Entries from b - 1 up to c are finished; they include the pivot, so the ranges left to sort
  // shrink.
  return {b - 1, c};
}

void AddressListByCharacterSort::heapSort(size_t a, size_t b) {
  size_t first = a;
  size_t h = b - a;
  for (size_t i = (h - 1) / 2 + 1; i-- > 0;) siftDown(i, h, first);
  for (size_t i = h; i-- > 0;) {
    Swap(first, first + i);
    siftDown(0, i, first);
  }
}

// Positions lo and h count from first, so the heap's child formula works for a range anywhere in
// the list.
void AddressListByCharacterSort::siftDown(size_t lo, size_t h, size_t first) {
  size_t root = lo;
  while (true) {
    size_t child = 2 * root + 1;
    if (child >= h) return;
    if (child + 1 < h && Less(first + child, first + child + 1)) ++child;
    if (!Less(first + root, first + child)) return;
    Swap(first + root, first + child);
    root = child;
  }
}

std::pair<uint8_t, std::vector<Bytes21>> CleanAddressListByCharacterSort(std::span<const Bytes21> list,
                                                                         std::span<const Bytes21> further) {
  std::vector<Bytes21> kept;
  auto keep = [&kept](const Bytes21& address) {
    for (const Bytes21& seen : kept) {
      if (seen.Bytes == address.Bytes) return;
    }
    kept.push_back(address);
  };
  for (const Bytes21& address : list) keep(address);
  for (const Bytes21& address : further) keep(address);
  // The sorter holds a reference, so Sort reorders kept itself; 256 addresses then give a count of
  // 0.
  AddressListByCharacterSort sorter(kept);
  sorter.Sort();
  return {static_cast<uint8_t>(kept.size()), std::move(kept)};
}

}  // namespace varkel::fields
