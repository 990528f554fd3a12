// One payment across three channels, payer P through relays S and T to the
// collector C, with its documents built by hand the way every node of the
// path assembles them, signed from the collector's end back to the payer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "fields/address.hpp"
#include "support.hpp"

namespace varkel::channel {
namespace {

using test::KeyForIndex;
using test::ReferenceSign;
using test::TestKey;

fields::Amount Steps(uint8_t numeral) { return fields::Amount(240, 1, Buffer{numeral}); }

struct Channel {
  uint8_t id;
  const TestKey* left;
  const TestKey* right;
  uint8_t direction;  // 1: left pays right
  uint8_t pay, leftAfter, rightAfter;
};

class ThreeChannelPayment : public testing::Test {
 protected:
  void SetUp() override {
    P = KeyForIndex(20);
    S = KeyForIndex(21);
    T = KeyForIndex(22);
    C = KeyForIndex(23);
    // Relays take a fee of 1 step each: P pays 12, S passes on 11, T 10.
    channels = {{0xc0, &P, &S, 1, 12, 88, 112},
                {0xc1, &T, &S, 2, 11, 61, 39},
                {0xc2, &T, &C, 1, 10, 190, 10}};
    docs.ProveBodys.Count = 3;
    docs.ProveBodys.ProveBodys.resize(3);
    docs.ChainPayment.Timestamp = 1767225600;
    docs.ChainPayment.OrderNoteHashHalfChecker = Buffer(16, 0x99);
    docs.ChainPayment.ChannelCount = 3;
    docs.ChainPayment.ChannelTransferProveHashHalfCheckers.resize(3);
  }

  ChannelChainTransferProveBodyInfo BodyOf(const Channel& c) {
    auto body = CreateEmptyProveBody(Buffer(16, c.id));
    body.ReuseVersion = 1;
    body.BillAutoNumber = 5;
    body.PayDirection = c.direction;
    body.PayAmount = Steps(c.pay);
    body.LeftBalance = Steps(c.leftAfter);
    body.RightBalance = Steps(c.rightAfter);
    body.LeftAddress = c.left->Address;
    body.RightAddress = c.right->Address;
    if (c.id == 0xc1) {
      // A satoshi count travels into the reconciliation only when non-zero.
      body.LeftSatoshi.NotEmpty = fields::Bool(true);
      body.LeftSatoshi.ValueSAT = 7;
      body.RightSatoshi.NotEmpty = fields::Bool(true);
      body.RightSatoshi.ValueSAT = 0;
    }
    return body;
  }

  // File a prove body: its half-checker, the must-sign list grown by its
  // two ends, and every signature slot back to a placeholder.
  void File(size_t slot, const ChannelChainTransferProveBodyInfo& body) {
    auto& t = docs.ChainPayment;
    docs.ProveBodys.ProveBodys[slot] = body;
    auto checker = body.GetSignStuffHashHalfChecker();
    ASSERT_TRUE(checker.Ok());
    auto encoded = body.Serialize();
    ASSERT_TRUE(encoded.Ok());
    const Buffer digest = test::Sha3_256(*encoded);
    EXPECT_EQ(checker->Bytes, Buffer(digest.begin(), digest.begin() + 16));
    t.ChannelTransferProveHashHalfCheckers[slot] = *checker;
    const std::vector<fields::Bytes21> ends = {body.LeftAddress, body.RightAddress};
    auto [count, list] = fields::CleanAddressListByCharacterSort(t.MustSignAddresses, ends);
    t.MustSignCount = count;
    t.MustSignAddresses = std::move(list);
    t.MustSigns.assign(t.MustSignAddresses.size(), fields::CreateEmptySign());
  }

  size_t SlotOf(const TestKey& k) const {
    const auto& list = docs.ChainPayment.MustSignAddresses;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Equal(k.Address)) return i;
    ADD_FAILURE() << "not listed";
    return 0;
  }

  TestKey P, S, T, C;
  std::vector<Channel> channels;
  DurnquistCompleteDocuments docs;
};

TEST_F(ThreeChannelPayment, DocumentsSignedBackwardBecomeBillsAndReconciliations) {
  // Prove bodies appear from the collector's end back to the payer.
  for (size_t slot : {size_t{2}, size_t{1}, size_t{0}}) {
    // While a slot is absent the documents cannot be encoded or hashed.
    EXPECT_TRUE(docs.Serialize().Failed());
    EXPECT_TRUE(docs.ChainPayment.GetSignStuffHash().Failed());
    File(slot, BodyOf(channels[slot]));
  }
  auto& t = docs.ChainPayment;
  ASSERT_EQ(t.MustSignCount.V, 4);
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  auto nosign = t.SerializeNoSign();
  ASSERT_TRUE(nosign.Ok());
  EXPECT_EQ(hash->Bytes, test::Sha3_256(*nosign));

  // Signatures from the collector back to the payer; half through our own
  // signing, half made by libsecp256k1 and placed as arriving entries.
  struct Step {
    const TestKey* key;
    bool ours;
  };
  const std::vector<Step> order = {{&C, false}, {&T, true}, {&S, false}, {&P, true}};
  std::vector<bool> signedSlot(4, false);
  for (const auto& step : order) {
    // Until every slot is signed, the lowest unsigned slot is named.
    size_t lowest = 0;
    while (signedSlot[lowest]) ++lowest;
    const std::string placeholder =
        test::Readable(fields::Bytes21(test::AddressOfKey(Buffer(33, 0))));
    EXPECT_EQ(t.CheckMustAddressAndSigns().Text(),
              "Address not match, need " + test::Readable(t.MustSignAddresses[lowest]) +
                  " nut got " + placeholder + ".");
    EXPECT_EQ(t.CheckOneAddressSign(step.key->Address).Text(),
              "address " + test::Readable(step.key->Address) + " signature not find.");
    if (step.ours) {
      auto entry = t.DoSignFillPosition(step.key->Acc);
      ASSERT_TRUE(entry.Ok()) << entry.Err().Text();
      EXPECT_EQ(*entry, ReferenceSign(*step.key, *hash));
    } else {
      ASSERT_TRUE(t.FillSignByPosition(ReferenceSign(*step.key, *hash)).Ok());
    }
    EXPECT_TRUE(t.CheckOneAddressSign(step.key->Address).Ok());
    signedSlot[SlotOf(*step.key)] = true;
  }
  ASSERT_TRUE(t.CheckMustAddressAndSigns().Ok());

  // The documents as a whole read back byte for byte.
  auto docBytes = docs.Serialize();
  ASSERT_TRUE(docBytes.Ok());
  EXPECT_EQ(docBytes->size(), docs.Size());
  DurnquistCompleteDocuments docsBack;
  auto docEnd = docsBack.Parse(*docBytes, 0);
  ASSERT_TRUE(docEnd.Ok());
  EXPECT_EQ(*docEnd, docBytes->size());
  EXPECT_TRUE(docsBack.ChainPayment.CheckMustAddressAndSigns().Ok());

  // Each channel's bill: its own prove body with the whole transfer.
  for (size_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    auto bill = std::make_shared<OffChainCrossNodeSimplePaymentReconciliationBill>();
    bill->ChannelChainTransferTargetProveBody = *docs.ProveBodys.ProveBodys[slot];
    bill->ChannelChainTransferData = t;
    const ReconciliationBalanceBillPtr held = bill;
    EXPECT_TRUE(held->CheckValidity().Ok());
    EXPECT_TRUE(held->VerifySignature().Ok());
    EXPECT_EQ(held->GetReuseVersionAndAutoNumber(), (std::pair<uint32_t, uint64_t>{1, 5}));
    EXPECT_EQ(held->GetTimestamp(), 1767225600u);

    const Buffer typed = SerializeReconciliationBalanceBillWithPrefixTypeCode(*held);
    ASSERT_EQ(typed.size(), held->Size() + 1);
    EXPECT_EQ(typed[0], 1);
    auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(typed, 0);
    ASSERT_TRUE(parsed.Ok());
    EXPECT_EQ(parsed->Seek, typed.size());
    EXPECT_EQ(SerializeReconciliationBalanceBillWithPrefixTypeCode(*parsed->Bill), typed);
    EXPECT_TRUE(parsed->Bill->VerifySignature().Ok());

    // The reconciliation both ends then sign.
    auto r = bill->ConvertToRealtimeReconciliation();
    EXPECT_EQ(r.LeftSatoshi.NotEmpty.Check(), slot == 1);
    EXPECT_FALSE(r.RightSatoshi.NotEmpty.Check());
    EXPECT_EQ(r.GetLeftSatoshi().V, slot == 1 ? 7u : 0u);
    EXPECT_EQ(r.Size(), 277u + (slot == 1 ? 8 : 0));
    const auto& ch = channels[slot];
    auto own = r.FillTargetSignature(ch.right->Acc);
    ASSERT_TRUE(own.Err.Ok());
    EXPECT_FALSE(own.IsLeft);
    auto other = r.FillTargetSignature(ch.left->Acc);
    ASSERT_TRUE(other.Err.Ok());
    EXPECT_TRUE(other.IsLeft);
    EXPECT_TRUE(r.CheckAddressAndSign().Ok());
    const Buffer rTyped = SerializeReconciliationBalanceBillWithPrefixTypeCode(r);
    ASSERT_EQ(rTyped.size(), r.Size() + 1);
    auto rParsed = ParseReconciliationBalanceBillByPrefixTypeCode(rTyped, 0);
    ASSERT_TRUE(rParsed.Ok());
    EXPECT_EQ(rParsed->Bill->TypeCode(), 2);
    EXPECT_TRUE(rParsed->Bill->VerifySignature().Ok());
    EXPECT_EQ(rParsed->Bill->GetAutoNumber(), 5u);
    EXPECT_EQ(SerializeReconciliationBalanceBillWithPrefixTypeCode(*rParsed->Bill), rTyped);
  }
}

TEST_F(ThreeChannelPayment, FilingABodyWipesEarlierSignatures) {
  File(2, BodyOf(channels[2]));
  File(1, BodyOf(channels[1]));
  File(0, BodyOf(channels[0]));
  auto& t = docs.ChainPayment;
  ASSERT_TRUE(t.DoSignFillPosition(C.Acc).Ok());
  const auto before = t.GetSignStuffHash();
  // A second body for channel 0 (another amount) changes what is signed.
  auto changed = BodyOf(channels[0]);
  changed.PayAmount = Steps(13);
  File(0, changed);
  auto after = t.GetSignStuffHash();
  ASSERT_TRUE(before.Ok() && after.Ok());
  EXPECT_NE(before->Bytes, after->Bytes);
  EXPECT_EQ(t.CheckOneAddressSign(C.Address).Text(),
            "address " + test::Readable(C.Address) + " signature not find.");
}

}  // namespace
}  // namespace varkel::channel
