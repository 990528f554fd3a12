/*
 * Compares the digests of known messages with published answers, then checks that the two shorter
 * checkers are leading slices of the digest. A last test hashes from several threads at once,
 * since they share the digest method.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fields/hash.hpp"

namespace varkel::fields {
namespace {

// Published SHA3-256 answers (FIPS 202 examples and the NIST sample with
// 200 bytes of 0xA3).
TEST(CalculateHash, MatchesPublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The 200-byte message is longer than the 136 bytes SHA3-256 absorbs at a time, so it covers
  // input of more than one block.
  const Case cases[] = {
      {"", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
      {std::string(200, '\xA3'), "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
  };
  for (const Case& c : cases) {
    Bytes32 h = CalculateHash(AsBytes(c.message));
    EXPECT_EQ(h.ToHex(), c.digest) << "message of " << c.message.size() << " bytes";
  }
}

TEST(CalculateHash, HalfCheckerIsTheFirstSixteenBytes) {
  Bytes32 h = CalculateHash({});
  EXPECT_EQ(h.GetHalfChecker().ToHex(), "a7ffc6f8bf1ed76651c14756a061d662");
  EXPECT_EQ(h.GetNonceChecker().ToHex(), "a7ffc6f8bf1ed766");
}

// The digest method is fetched once and then shared by every thread.
TEST(CalculateHash, SharedAcrossThreads) {
  std::atomic<int> wrong{0};
  {
    // Leaving this scope joins the threads, so all 400 hashes are finished before the counter is
    // read. The threads only count mismatches and the check runs once, afterwards.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&wrong] {
        for (int i = 0; i < 50; ++i) {
          if (CalculateHash(AsBytes("abc")).ToHex() !=
              "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532") {
            wrong.fetch_add(1);
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace varkel::fields
