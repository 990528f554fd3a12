// Whole payments along in-process paths of one to three channels, with
// real keys and real channel sides; signatures are cross-checked with
// libsecp256k1.

#include <secp256k1.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "skolvid/engine_harness.hpp"

namespace varkel::skolvid::enginetest {
namespace {

// The path tests compare whole log lines with these texts, so each has to match the engine's
// wording character for character.
constexpr const char* kStart = "start subscribe message, wait next...";
constexpr const char* kCreated = "bill documents created...";
constexpr const char* kSigned = "my signnature already broadcast";
constexpr const char* kPaid = "[SUCCESS] payment finished successfully at <T>.";
constexpr const char* kCollected = "[SUCCESS] collect successfully finished at <T>.";
constexpr const char* kDestroyed = "payment instance destroyed.";
constexpr const char* kEnd = "<END>";

// Replaces the time of day in the success lines by <T> after checking its form.
std::vector<std::string> Normalised(std::vector<std::string> lines) {
  // The fraction is optional, one to three digits and never ends in zero: 12:00:05 and 12:00:05.25
  // match, 12:00:05.250 doesn't. A line in another form stays as it is and then fails the
  // comparison with the expected log.
  static const std::regex timed(R"(^(\[SUCCESS\] .* at )(\d\d:\d\d:\d\d(\.\d{0,2}[1-9])?)\.$)");
  for (auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, timed)) line = m[1].str() + "<T>.";
  }
  return lines;
}

// Holds only for a forward payment of the default amount. The payee text is put together as in
// Path::InitMsg, from the last node's address and the last channel's id.
std::string Init(const Path& path) {
  return "init: create pay bill documents for transfer ₰10:248 to " + path.nodes.back().readable + "_" +
         path.channels.back().info->ChannelId.ToHex() + "_collector";
}

// Bodies are numbered from 1 here, while channels count from 0: body i belongs to channel i - 1.
std::string Arrived(int i, int n) { return "prove body " + std::to_string(i) + "/" + std::to_string(n) + " arrived..."; }
std::string Made(int i, int n) {
  return "prove body " + std::to_string(i) + "/" + std::to_string(n) + " created and broadcast...";
}
std::string From(const Node& n) { return "received signatures of " + n.readable; }

// Every must-sign slot verified by libsecp256k1 over the transfer's hash.
void ExpectReferenceSignatures(const channel::OffChainFormPaymentChannelTransfer& t) {
  // Parsing and verifying need no precomputed context flags. The one context is shared by all
  // calls and lives until the process ends.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  // Equal sizes keep index i valid in both lists below. A failed ASSERT leaves only this helper,
  // and the calling test runs on.
  ASSERT_EQ(t.MustSigns.size(), t.MustSignAddresses.size());
  for (size_t i = 0; i < t.MustSigns.size(); ++i) {
    const auto& s = t.MustSigns[i];
    secp256k1_pubkey pub;
    ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &pub, s.PublicKey.Bytes.data(), s.PublicKey.Bytes.size()), 1);
    secp256k1_ecdsa_signature sig;
    ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &sig, s.Signature.Bytes.data()), 1);
    // libsecp256k1 accepts only signatures in lower-S form, so this also fails for a signature
    // that is mathematically valid but has a high S.
    EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &sig, hash->Bytes.data(), &pub), 1) << "slot " << i;
    // Ties slot i to address i: a good signature by the right key in the wrong slot still fails.
    EXPECT_EQ(fields::GetAddress(s).Bytes, t.MustSignAddresses[i].Bytes);
  }
}

// A failed serialisation gives an empty buffer. The path test asserts that its reference buffer
// isn't empty, so a failure on another node can't compare equal to it.
Buffer Bytes(const channel::OffChainFormPaymentChannelTransfer& t) {
  auto b = t.Serialize();
  return b.Ok() ? *b : Buffer{};
}

struct PathCase {
  size_t channels;
  std::vector<std::string> payAmounts;  // fin texts of bodies 0..n-1
};

// The parameter sets the path length and the amount expected on each channel; everything else
// comes from the default PayOptions.
class PaymentPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PaymentPath, EveryNodeEndsWithTheSameSignedTransfer) {
  const PathCase& c = GetParam();
  Path path(c.channels);
  const int n = static_cast<int>(c.channels);
  auto runs = path.Start(PayOptions{});
  for (const auto& r : runs) ASSERT_FALSE(r->initError) << r->initError.Text();
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  // The end of the logs alone isn't enough: the busy flags are given back after the last callback,
  // so the bills are examined only once these are free.
  ASSERT_TRUE(path.WaitFlagsFree());

  const auto& N = path.nodes;
  // want[i] is the full log of node i. Bodies run from n/n down to 1/n; node i makes body i and
  // sees the others arrive, and the payer makes none. A node signs once it has the signatures of
  // all nodes nearer the collector, then receives the rest. A relay starts with two subscribe
  // lines because it listens on two sides.
  std::vector<std::vector<std::string>> want(N.size());
  if (n == 1) {
    want[0] = {kStart, Init(path), kCreated, Arrived(1, 1), From(N[1]), kSigned, kPaid, kDestroyed, kEnd};
    want[1] = {kStart, Init(path), kCreated, Made(1, 1), kSigned, From(N[0]), kCollected, kDestroyed, kEnd};
  } else if (n == 2) {
    want[0] = {kStart,     Init(path), kCreated, Arrived(2, 2), Arrived(1, 2), From(N[2]),
               From(N[1]), kSigned,    kPaid,    kDestroyed,    kEnd};
    want[1] = {kStart,     kStart,  Init(path), kCreated, Arrived(2, 2), Made(1, 2), From(N[2]),
               kSigned,    From(N[0]), kPaid,   kDestroyed, kEnd};
    want[2] = {kStart,     Init(path), kCreated, Made(2, 2), Arrived(1, 2), kSigned,
               From(N[1]), From(N[0]), kCollected, kDestroyed, kEnd};
  } else {
    want[0] = {kStart,        Init(path), kCreated,   Arrived(3, 3), Arrived(2, 3), Arrived(1, 3), From(N[3]),
               From(N[2]),    From(N[1]), kSigned,    kPaid,         kDestroyed,    kEnd};
    want[1] = {kStart,     kStart,     Init(path), kCreated, Arrived(3, 3), Arrived(2, 3), Made(1, 3),
               From(N[3]), From(N[2]), kSigned,    From(N[0]), kPaid,       kDestroyed,    kEnd};
    want[2] = {kStart,     kStart,  Init(path), kCreated,   Arrived(3, 3), Made(2, 3), Arrived(1, 3),
               From(N[3]), kSigned, From(N[1]), From(N[0]), kPaid,         kDestroyed, kEnd};
    want[3] = {kStart,     Init(path), kCreated,   Made(3, 3), Arrived(2, 3), Arrived(1, 3), kSigned,
               From(N[2]), From(N[1]), From(N[0]), kCollected, kDestroyed,    kEnd};
  }
  for (size_t i = 0; i < N.size(); ++i) EXPECT_EQ(Normalised(runs[i]->pump->Lines()), want[i]) << N[i].name;

  // Collector first, payer last.
  std::vector<std::string> order;
  // The test comes before the decrement, so the unsigned index visits the last node down to 0
  // without wrapping.
  for (size_t i = N.size(); i-- > 0;) order.push_back(N[i].name);
  // Equality of the whole list also shows that no node signed twice.
  EXPECT_EQ(path.signOrder->Get(), order);

  // The payer and the collector get one bill each, a relay one per channel.
  for (size_t i = 0; i < N.size(); ++i) {
    const size_t want_bills = (i == 0 || i + 1 == N.size()) ? 1 : 2;
    // WaitBills takes the same non-recursive mutex, so it has to return before the lock below. It
    // waits for at least this many bills; the exact count is asserted afterwards.
    ASSERT_TRUE(WaitBills(*runs[i], want_bills));
    std::lock_guard lock(runs[i]->mu);
    ASSERT_EQ(runs[i]->bills.size(), want_bills) << N[i].name;
    for (bool held : runs[i]->flagsHeldInCallback) EXPECT_TRUE(held) << N[i].name;
  }
  const Buffer transfer = Bytes(runs[0]->bills[0]->ChannelChainTransferData);
  ASSERT_FALSE(transfer.empty());
  ExpectReferenceSignatures(runs[0]->bills[0]->ChannelChainTransferData);
  for (size_t i = 0; i < N.size(); ++i) {
    std::lock_guard lock(runs[i]->mu);
    for (size_t b = 0; b < runs[i]->bills.size(); ++b) {
      const auto& bill = *runs[i]->bills[b];
      EXPECT_EQ(Bytes(bill.ChannelChainTransferData), transfer) << N[i].name;
      if (b == 1) {
        EXPECT_NE(bill.GetChannelId().Bytes, runs[i]->bills[0]->GetChannelId().Bytes);
      }
      // Both checks return an Error, which is false on success.
      EXPECT_FALSE(bill.VerifySignature()) << bill.VerifySignature().Text();
      EXPECT_FALSE(bill.CheckValidity()) << bill.CheckValidity().Text();
      // The path is new and no side holds an earlier bill, so the first payment gets serial 1 on
      // every channel.
      EXPECT_EQ(bill.GetAutoNumber(), 1u);
      // A node's bills are of the channels it is paid and pays on.
      size_t channel = path.channels.size();
      for (size_t k = 0; k < path.channels.size(); ++k) {
        if (bill.GetChannelId().Bytes == path.channels[k].info->ChannelId.Bytes) channel = k;
      }
      ASSERT_LT(channel, path.channels.size());
      // Node i is paid on channel i - 1 and pays on channel i. Writing it as channel + 1 == i
      // avoids an unsigned wrap for node 0.
      EXPECT_TRUE(channel + 1 == i || channel == i) << N[i].name << " got channel " << channel;
      // With three channels, 10:248 equals 100,000:244 on the last one; each relay takes in 1:244
      // more than it passes on, giving 100,001:244 on channel 1 and 100,002:244 on channel 0.
      EXPECT_EQ(bill.ChannelChainTransferTargetProveBody.PayAmount.ToFinString(), c.payAmounts[channel]);
    }
  }
  // The transfer lists every end of the path once.
  EXPECT_EQ(runs[0]->bills[0]->ChannelChainTransferData.MustSignAddresses.size(), N.size());
}

// Each relay adds its fee (ratio 1000 per 100000000 base units, cut to four
// digits) to the body of the channel on which it pays.
INSTANTIATE_TEST_SUITE_P(Channels, PaymentPath,
                         ::testing::Values(PathCase{1, {"₰10:248"}}, PathCase{2, {"₰100,001:244", "₰10:248"}},
                                           PathCase{3, {"₰100,002:244", "₰100,001:244", "₰10:248"}}));

TEST(PaymentPathCustomers, RelayBetweenTwoCustomersKeepsItsLinks) {
  Path path(2);
  PayOptions o;
  o.relayViaCustomers = true;
  // Both payments use the same path and the same channel sides, so the second one runs only if the
  // relay's links outlived the first.
  for (uint64_t k = 1; k <= 2; ++k) {
    o.txid = 0x100 + k;
    auto runs = path.Start(o);
    ASSERT_TRUE(Path::WaitAllEnded(runs));
    ASSERT_TRUE(path.WaitFlagsFree());
    for (auto& r : runs) {
      auto lines = Normalised(r->pump->Lines());
      // Guards the subtraction below. The last three lines are the success line, the destroyed
      // line and the end record.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[lines.size() - 3].rfind("[SUCCESS] ", 0), 0u) << lines[lines.size() - 3];
    }
    ASSERT_TRUE(WaitBills(*runs[0], 1));
    std::lock_guard lock(runs[0]->mu);
    // The second payment reaches serial 2 because the callback stored the first bill on the sides.
    EXPECT_EQ(runs[0]->bills[0]->GetAutoNumber(), k);
  }
}

TEST(Callbacks, CalledOneAfterAnotherInRegistrationOrderWithOneBill) {
  Path path(1);
  std::mutex mu;
  std::vector<std::pair<int, const void*>> calls;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  PayOptions o;
  // Runs after the harness has registered its own callback, so the payer has three in all: the
  // harness's, then 1, then 2.
  o.beforeInit = [&](size_t i, NodeRun& r) {
    if (i != 0) return;
    for (int k = 1; k <= 2; ++k) {
      // k is captured by value because the loop variable is gone when the callback runs; the rest
      // refers to locals of the test.
      r.inst->SetSuccessedBackCall([&, k](const SimplePaymentBillPtr& bill) {
        // fetch_add returns the earlier count, so anything but 0 means another callback is still
        // inside. The sleep widens the window in which an overlap would show.
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::lock_guard lock(mu);
          calls.emplace_back(k, bill.get());
        }
        inside.fetch_sub(1);
      });
    }
  };
  auto runs = path.Start(o);
  ASSERT_TRUE(Path::WaitAllEnded(runs));
  ASSERT_TRUE(path.WaitFlagsFree());  // given back after the last callback
  ASSERT_TRUE(WaitBills(*runs[0], 1));
  std::lock_guard lock(mu);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 1);
  EXPECT_EQ(calls[1].first, 2);
  // Compares addresses: both callbacks must get the very same bill object, not equal copies.
  EXPECT_EQ(calls[0].second, calls[1].second);
  EXPECT_EQ(calls[0].second, runs[0]->bills[0].get());
  EXPECT_FALSE(overlapped.load());
}

TEST(BackToBack, AlternatingDirectionsCountSerialsUp) {
  Path path(1);
  // Followed by hand through the test: 1234:248 becomes 1224, then 1234, then 1224 again. With a
  // single channel there is no relay and so no fee.
  fields::Amount payerBalance = path.channels[0].info->LeftAmount;  // node 0 is the left end
  for (uint64_t k = 1; k <= 3; ++k) {
    PayOptions o;
    o.txid = 0xABC0 + k;
    o.reverse = (k % 2) == 0;
    // The next payment starts the moment the flags are free again.
    auto runs = path.Start(o);
    for (const auto& r : runs) ASSERT_FALSE(r->initError) << r->initError.Text();
    ASSERT_TRUE(Path::WaitAllEnded(runs));
    ASSERT_TRUE(path.WaitFlagsFree());
    for (auto& r : runs) {
      ASSERT_TRUE(WaitBills(*r, 1));
      std::lock_guard lock(r->mu);
      ASSERT_EQ(r->bills.size(), 1u);
      EXPECT_TRUE(r->flagsHeldInCallback[0]);
      EXPECT_EQ(r->bills[0]->GetAutoNumber(), k);
      EXPECT_FALSE(r->bills[0]->VerifySignature());
    }
    auto moved = o.reverse ? payerBalance.Add(Fin(10, 248)) : payerBalance.Sub(Fin(10, 248));
    ASSERT_TRUE(moved.Ok());
    payerBalance = *moved;
    // Node 0 reaches the channel through its down side in both directions, since a reverse payment
    // swaps only the roles within Start. The bill is there because the harness callback stored it.
    auto bill = path.nodes[0].down->GetReconciliationBill();
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->GetAutoNumber(), k);
    EXPECT_EQ(bill->GetLeftBalance().GetValue(), payerBalance.GetValue());
    // The other end of the channel must hold the same serial, or the next payment would start from
    // differing states.
    EXPECT_EQ(path.nodes[1].up->GetReconciliationBill()->GetAutoNumber(), k);
  }
}

}  // namespace
}  // namespace varkel::skolvid::enginetest
