#pragma once
// Address operations of the field types: the readable-address check, the
// readable form of a Bytes21, a signer's address, and the must-sign list order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fields/byte_strings.hpp"
#include "fields/signs.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

// A readable address of version 0, 1 or 2 whose payload is exactly 21 bytes.
Result<Bytes21> CheckReadableAddress(std::string_view text);
// Base58Check of the bytes as held.
std::string ToReadable(const Bytes21& address);
// The version-0 address of the entry's public key bytes as held.
Bytes21 GetAddress(const Sign& sign);

// The list order with which every node of a payment derives the must-sign
// addresses. Less is not a strict weak ordering (it is true when any byte
// position is smaller), so the result depends on the input order and only
// the fixed procedure in Sort gives every node the same list.
class AddressListByCharacterSort {
 public:
  explicit AddressListByCharacterSort(std::vector<Bytes21>& list) : list_(list) {}

  size_t Len() const { return list_.size(); }
  // True when byte k of entry i is below byte k of entry j at any k < 21;
  // a byte missing from a short entry counts as 0, as it is written.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);

  // The fixed sorting procedure; makes exactly its own calls of Less and Swap.
  void Sort();

 private:
  void quickSort(size_t a, size_t b, size_t depth);
  void insertionSort(size_t a, size_t b);
  void medianOfThree(size_t m1, size_t m0, size_t m2);
  std::pair<size_t, size_t> doPivot(size_t lo, size_t hi);
  void heapSort(size_t a, size_t b);
  void siftDown(size_t lo, size_t hi, size_t first);

  std::vector<Bytes21>& list_;
};

// The addresses of list and then further, each kept once (first occurrence
// wins), sorted by AddressListByCharacterSort; the count is taken mod 256.
std::pair<uint8_t, std::vector<Bytes21>> CleanAddressListByCharacterSort(
    std::span<const Bytes21> list, std::span<const Bytes21> further = {});

}  // namespace varkel::fields
