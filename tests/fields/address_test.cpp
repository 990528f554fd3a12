/*
 * Checks the reading of address text, the address derived from a signing key, and above all the
 * order in which address lists come out. The comparison holds when any byte is smaller, so it can
 * hold both ways for a pair, and the result then depends on the input order and on the exact steps
 * of the sort. Small lists are therefore traced by hand, flat addresses are checked against
 * std::sort, and random ones against ReferenceOrder, which runs the same steps over plain buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "account/account.hpp"
#include "crypto/qelkor/reference.hpp"
#include "fields/address.hpp"

namespace varkel::fields {
namespace {

using testref::Hex;

// 21 bytes all equal to v: such addresses are ordered consistently by value.
Bytes21 Flat(uint8_t v) { return Bytes21(Buffer(21, v)); }

// Version 0 with chosen bytes at positions 1 and 2.
Bytes21 Pair(uint8_t b1, uint8_t b2) {
  Buffer bytes(21, 0);
  bytes[1] = b1;
  bytes[2] = b2;
  return Bytes21(bytes);
}

std::vector<Bytes21> Sorted(std::vector<Bytes21> list) {
  return CleanAddressListByCharacterSort(list).second;
}

TEST(CheckReadableAddress, AcceptsAndRefuses) {
  Buffer twenty(20, 0x11);
  // Leading zero bytes encode as one '1' each, so ten of them keep this 22-byte payload within 34
  // characters. Its refusal then has to come from the payload size, not from the text length.
  Buffer twentyTwo(22, 0);
  std::fill(twentyTwo.begin() + 10, twentyTwo.end(), 0x11);
  twenty[0] = 0;
  const std::string shortPayload = account::Base58CheckEncode(twenty);
  const std::string longPayload = account::Base58CheckEncode(twentyTwo);
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", ""},
      {"1QLbz7JHiBTspS962RLKV8GndWFwi5j6Qr", ""},
      {"2D1oxKts8YPdTJRG5FzxTNpMtWmq6zBZh4", ""},
      {"2D1oxKts8YPdTJRG5FzxTNpMtWmqBnjrht", "Address version error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMHH", "Address format error"},  // 35 characters
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0", "Address format error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMO", "Address format error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMI", "Address format error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMl", "Address format error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMJ", "Address format error"},  // checksum
      {"1111111111111111111114oLvT2", "Address format error"},
      {"3QJmnh", "Address format error"},
      {"", "Address format error"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SA\xc5\xad", "Address format error"},
      {shortPayload, "Address format error"},
      {longPayload, "Address format error"},
  };
  for (const auto& c : cases) {
    Result<Bytes21> address = CheckReadableAddress(c.text);
    EXPECT_EQ(address.Err().Text(), c.error) << c.text;
    if (address.Ok()) {
      EXPECT_TRUE(address->IsValid());
      EXPECT_EQ(ToReadable(*address), c.text);
    }
  }
  EXPECT_LE(longPayload.size(), 34u);
}

TEST(AddressOfSign, IsTheVersionZeroAddressOfItsKey) {
  testref::Secp secp;
  // Private key 1. The signature below is all zeros, so the expected address can come only from
  // the key.
  Buffer key(32, 0);
  key[31] = 1;
  Sign entry(Bytes33(secp.PubKey(key, true)), Bytes64(Buffer(64, 0)));
  Bytes21 address = GetAddress(entry);
  EXPECT_TRUE(address.IsValid());
  EXPECT_EQ(ToReadable(address), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
}

TEST(AddressOrder, WorkedExamples) {
  const Bytes21 x = Pair(1, 9);  // smaller at position 1
  const Bytes21 y = Pair(9, 1);  // smaller at position 2
  // Duplicates go, first occurrence wins, further addresses come after.
  std::vector<Bytes21> list{x, y, x};
  std::vector<Bytes21> further{y};
  auto [count, kept] = CleanAddressListByCharacterSort(list, further);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(kept.size(), 2u);

  // y is smaller than x at position 2, so the insertion step swaps them; from {y, x} it swaps
  // again because x is smaller at position 1. Sorting a sorted list can therefore change it.
  EXPECT_EQ(Sorted({x, y}), (std::vector<Bytes21>{y, x}));
  EXPECT_EQ(Sorted({y, x}), (std::vector<Bytes21>{x, y}));
  EXPECT_EQ(Sorted(Sorted({x, y})), (std::vector<Bytes21>{x, y}));

  Buffer last(21, 0);
  auto withLast = [&last](uint8_t v) {
    Buffer b = last;
    b[20] = v;
    return Bytes21(b);
  };
  EXPECT_EQ(Sorted({withLast(3), withLast(1), withLast(2)}),
            (std::vector<Bytes21>{withLast(1), withLast(2), withLast(3)}));

  // Equality is by bytes and length: a 22-byte value is another entry.
  Buffer longer = x.Bytes;
  longer.push_back(0);
  EXPECT_EQ(CleanAddressListByCharacterSort(std::vector<Bytes21>{x, Bytes21(longer)}).first, 2);
}

TEST(AddressOrder, GapPassThenInsertion) {
  // Traced by hand: seven entries run the gap-6 pass before the insertion
  // pass, six run the insertion pass alone, and the two disagree on x, y.
  const Bytes21 x = Pair(1, 9);
  const Bytes21 y = Pair(9, 1);
  std::vector<Bytes21> z;
  for (uint8_t v = 20; v < 26; ++v) z.push_back(Flat(v));
  // The gap pass compares entry 6 with entry 0 and swaps, leaving x first and y last. Insertion
  // then carries y down past each z and, being smaller at position 2, past x as well. Six entries
  // have no entry 6, so there x is carried down past y.
  EXPECT_EQ(Sorted({y, z[0], z[1], z[2], z[3], z[4], x}),
            (std::vector<Bytes21>{y, x, z[0], z[1], z[2], z[3], z[4]}));
  EXPECT_EQ(Sorted({y, z[0], z[1], z[2], z[3], x}), (std::vector<Bytes21>{x, y, z[0], z[1], z[2], z[3]}));
}

TEST(AddressOrder, ConsistentListsComeOutInByteOrder) {
  std::mt19937_64 rng(8);
  std::vector<uint8_t> values(256);
  for (int v = 0; v < 256; ++v) values[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  for (size_t n = 2; n <= 200; ++n) {
    std::shuffle(values.begin(), values.end(), rng);
    std::vector<Bytes21> list;
    for (size_t i = 0; i < n; ++i) list.push_back(Flat(values[i]));
    // Shapes that stress partitioning: random, descending, ascending, organ pipe.
    std::vector<std::vector<Bytes21>> shapes{list};
    std::vector<Bytes21> expected = list;
    std::sort(expected.begin(), expected.end(),
              [](const Bytes21& a, const Bytes21& b) { return a.Bytes < b.Bytes; });
    shapes.push_back(std::vector<Bytes21>(expected.rbegin(), expected.rend()));
    shapes.push_back(expected);
    std::vector<Bytes21> pipe;
    for (size_t i = 0; i < n; i += 2) pipe.push_back(expected[i]);
    // Comes back through the odd indices; stepping below 1 wraps the unsigned i to a huge value,
    // and i < n ends the loop. For n = 5 the indices are 0, 2, 4, 3, 1.
    for (size_t i = n - 1 - (n % 2 == 0 ? 0 : 1); i < n; i -= 2) pipe.push_back(expected[i]);
    if (pipe.size() == n) shapes.push_back(pipe);
    for (const auto& shape : shapes) {
      auto [count, sorted] = CleanAddressListByCharacterSort(shape);
      EXPECT_EQ(count, n);
      EXPECT_EQ(sorted, expected) << n;
    }
  }
}

TEST(AddressOrder, AdversarialListsStayInBounds) {
  // Random bytes make Less true both ways for nearly every pair; the result
  // must still be the same addresses, and the same for the same input.
  std::mt19937_64 rng(99);
  for (size_t n = 2; n <= 200; ++n) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<Bytes21> list;
      for (size_t i = 0; i < n; ++i) {
        Buffer b = testref::RandomBytes(rng, 21);
        if (shape == 1) b[0] = static_cast<uint8_t>(i);           // half consistent
        if (shape == 2) b.resize(1 + rng() % 21);                 // short values
        list.push_back(Bytes21(b));
      }
      auto [count, sorted] = CleanAddressListByCharacterSort(list);
      auto again = CleanAddressListByCharacterSort(list).second;
      EXPECT_EQ(sorted, again);
      std::vector<Buffer> in, out;
      for (const auto& a : list) in.push_back(a.Bytes);
      for (const auto& a : sorted) out.push_back(a.Bytes);
      std::sort(in.begin(), in.end());
      in.erase(std::unique(in.begin(), in.end()), in.end());  // short values can repeat
      std::sort(out.begin(), out.end());
      EXPECT_EQ(in, out);
      EXPECT_EQ(count, static_cast<uint8_t>(in.size()));
    }
  }
}

// The ordering procedure written out a second time, step for step from its
// description, on plain byte strings.
class ReferenceOrder {
 public:
  explicit ReferenceOrder(std::vector<Buffer>& v) : v_(v) {}
  void Run() {
    // bits is the bit length of the size, and twice that is the depth allowance: 200 entries have
    // 8 bits and get 16 levels before Quick turns to Heap.
    size_t bits = 0;
    for (size_t n = v_.size(); n > 0; n /= 2) ++bits;
    Quick(0, v_.size(), 2 * bits);
  }

 private:
  // True if any position is smaller, not just the first that differs, so both directions can hold.
  // Equal entries compare neither way. Each entry needs at least 21 bytes, since the index is not
  // checked.
  bool L(size_t i, size_t j) const {
    for (size_t k = 0; k < 21; ++k) {
      if (v_[i][k] < v_[j][k]) return true;
    }
    return false;
  }
  void S(size_t i, size_t j) { std::swap(v_[i], v_[j]); }
  void Quick(size_t a, size_t b, size_t depth) {
    // The smaller side is handled by recursion and the larger by looping, which keeps the call
    // stack shallow. The sides do not overlap and get the same depth, so which goes first does not
    // change the result.
    while (b - a > 12) {
      if (depth == 0) return Heap(a, b);
      depth = depth - 1;
      auto [mlo, mhi] = Pivot(a, b);
      if (mlo - a < b - mhi) {
        Quick(a, mlo, depth);
        a = mhi;
      } else {
        Quick(mhi, b, depth);
        b = mlo;
      }
    }
    // An empty range can have b = 0, where b - 1 would wrap.
    if (b - a > 1) {
      // Does nothing below seven entries. With a = 0 and b = 8 it compares 6 with 0 and 7 with 1,
      // once each.
      for (size_t i = a + 6; i <= b - 1; ++i) {
        if (L(i, i - 6)) S(i, i - 6);
      }
      for (size_t i = a + 1; i <= b - 1; ++i) {
        size_t j = i;
        while (j > a && L(j, j - 1)) {
          S(j, j - 1);
          j = j - 1;
        }
      }
    }
  }
  // Leaves the middle of the three at m1, the first argument, when L is consistent for them; Pivot
  // relies on that argument order.
  void Median(size_t m1, size_t m0, size_t m2) {
    if (L(m1, m0)) S(m1, m0);
    if (L(m2, m1)) {
      S(m2, m1);
      if (L(m1, m0)) S(m1, m0);
    }
  }
  std::pair<size_t, size_t> Pivot(size_t lo, size_t hi) {
    size_t m = (lo + hi) / 2;
    // Above 40 entries the three candidates are themselves medians of three. With lo = 0 and hi =
    // 80 the groups are 0, 10, 20, then 40, 30, 50, then 79, 69, 59.
    if (hi - lo > 40) {
      size_t s = (hi - lo) / 8;
      Median(lo, lo + s, lo + 2 * s);
      Median(m, m - s, m + s);
      Median(hi - 1, hi - 1 - s, hi - 1 - 2 * s);
    }
    Median(lo, m, hi - 1);
    // The pivot waits at lo until the final swap. For a consistent L, entries before a are below
    // it, a up to b not above it, b up to c not yet examined, and c onward not below it.
    size_t a = lo + 1, c = hi - 1;
    while (a < c && L(a, lo)) a = a + 1;
    size_t b = a;
    for (;;) {
      while (b < c && !L(lo, b)) b = b + 1;
      while (b < c && L(lo, c - 1)) c = c - 1;
      if (b >= c) break;
      S(b, c - 1);
      b = b + 1;
      c = c - 1;
    }
    // A short upper side hints at many entries equal to the pivot. Under 5 entries settles it;
    // under a quarter of the range, at least two of three probes must match. For 80 entries the
    // probes run at 5 to 19.
    bool protect = hi - c < 5;
    if (!protect && hi - c < (hi - lo) / 4) {
      int dups = 0;
      if (!L(lo, hi - 1)) {
        S(c, hi - 1);
        c = c + 1;
        dups = dups + 1;
      }
      if (!L(b - 1, lo)) {
        b = b - 1;
        dups = dups + 1;
      }
      if (!L(m, lo)) {
        S(m, b - 1);
        b = b - 1;
        dups = dups + 1;
      }
      protect = dups > 1;
    }
    // Gathers entries equal to the pivot at the upper end of a to b. They join the middle part,
    // which Quick does not visit again.
    if (protect) {
      for (;;) {
        while (a < b && !L(b - 1, lo)) b = b - 1;
        while (a < b && L(a, lo)) a = a + 1;
        if (a >= b) break;
        S(a, b - 1);
        a = a + 1;
        b = b - 1;
      }
    }
    S(lo, b - 1);
    return {b - 1, c};
  }
  void Heap(size_t a, size_t b) {
    size_t first = a, h = b - a;
    // Testing before the decrement lets the unsigned i reach 0 without wrapping: 13 entries sift 6
    // down to 0.
    for (size_t i = (h - 1) / 2 + 1; i-- > 0;) Sift(i, h, first);
    for (size_t i = h; i-- > 0;) {
      S(first, first + i);
      Sift(0, i, first);
    }
  }
  void Sift(size_t lo, size_t h, size_t first) {
    size_t root = lo;
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= h) return;
      if (child + 1 < h && L(first + child, first + child + 1)) child = child + 1;
      if (!L(first + root, first + child)) return;
      S(first + root, first + child);
      root = child;
    }
  }
  std::vector<Buffer>& v_;
};

TEST(AddressOrder, AdversarialListsFollowTheFixedProcedure) {
  // Peers sign over this order: every node must reach the same list from the
  // same input, so the result is checked against the procedure itself.
  std::mt19937_64 rng(4242);
  std::vector<size_t> sizes;
  for (size_t n = 2; n <= 200; ++n) sizes.push_back(n);
  sizes.insert(sizes.end(), {255, 256, 600, 2000});
  for (size_t n : sizes) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<Bytes21> list;
      for (size_t i = 0; i < n; ++i) {
        Buffer b = testref::RandomBytes(rng, 21);
        if (shape == 1) b[0] = static_cast<uint8_t>(i);  // half consistent
        if (shape == 2) {
          // Few distinct values per position: many pairs compare neither way.
          for (auto& byte : b) byte &= 0x03;
          // Masking leaves four values per position, so the index goes into the last two bytes to
          // keep all entries distinct.
          b[20] = static_cast<uint8_t>(i);
          b[19] = static_cast<uint8_t>(i >> 8);
        }
        if (shape == 3) std::fill(b.begin(), b.end() - 2, static_cast<uint8_t>(n - i));  // mostly descending
        list.push_back(Bytes21(b));
      }
      auto [count, sorted] = CleanAddressListByCharacterSort(list);
      std::vector<Buffer> reference;
      for (const Bytes21& a : list) {
        // First occurrences stay in input order, as the library keeps them; another starting order
        // could end in another result.
        if (std::find(reference.begin(), reference.end(), a.Bytes) == reference.end()) reference.push_back(a.Bytes);
      }
      ReferenceOrder(reference).Run();
      ASSERT_EQ(sorted.size(), reference.size()) << n << " " << shape;
      for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(sorted[i].Bytes, reference[i]) << n << " " << shape << " at " << i;
      }
    }
  }
}

TEST(AddressOrder, CountWrapsAtAByte) {
  std::vector<Bytes21> list;
  for (int i = 0; i < 257; ++i) {
    Buffer b(21, 0);
    b[19] = static_cast<uint8_t>(i >> 8);
    b[20] = static_cast<uint8_t>(i);
    list.push_back(Bytes21(b));
  }
  auto [count, sorted] = CleanAddressListByCharacterSort(list);
  // 257 modulo 256 is 1: the count is a single byte, so above 255 entries only the list's size
  // tells how many there are.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sorted.size(), 257u);
}

}  // namespace
}  // namespace varkel::fields
