// Signing and checking of reconciliations and transfers with real keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "support.hpp"

namespace varkel::channel {
namespace {

using test::KeyForIndex;
using test::KeyFromScalar;
using test::ReferenceSign;
using test::TestKey;

// The key is built once, on the first call, and the returned reference stays valid until the
// program ends, so tests can keep &Left() in their case tables.
const TestKey& Left() {
  static const TestKey k = KeyFromScalar(1);
  return k;
}
const TestKey& Right() {
  static const TestKey k = KeyForIndex(2);
  return k;
}
// A key that is neither end of the record. Its signatures can verify over the record's hash, yet
// its address matches neither side.
const TestKey& Stranger() {
  static const TestKey k = KeyForIndex(3);
  return k;
}

// Takes the address as an argument because the check names whatever address the record holds at
// that moment, which may be a tampered or swapped one.
std::string LeftText(const fields::Bytes21& a) {
  return "Left account " + test::Readable(a) + " verify signature fail.";
}
std::string RightText(const fields::Bytes21& a) {
  return "Right account " + test::Readable(a) + " verify signature fail.";
}

// Builds the common starting record with both sign fields left at their defaults. The two sides
// differ in length: the left balance has a two-byte numeral and the right a one-byte one, and only
// the right satoshi field is marked present. Offsets into the encoding must therefore be computed
// from the fields, as the byte-flipping test does.
OffChainFormPaymentChannelRealtimeReconciliation Unsigned() {
  OffChainFormPaymentChannelRealtimeReconciliation r;
  r.ChannelId = Buffer(16, 0x42);
  r.ReuseVersion = 2;
  r.BillAutoNumber = 17;
  r.LeftBalance = fields::Amount(244, 2, Buffer{0x01, 0x2c});
  r.RightBalance = fields::Amount(240, 1, Buffer{0x63});
  r.RightSatoshi.NotEmpty = fields::Bool(true);
  r.RightSatoshi.ValueSAT = 3;
  r.LeftAddress = Left().Address;
  r.RightAddress = Right().Address;
  r.Timestamp = 1767225600;
  return r;
}

// Signs both sides over one hash with the reference signer rather than the record's own
// FillTargetSignature, so comparing the two checks the signing code against an independent result.
// EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value.
OffChainFormPaymentChannelRealtimeReconciliation Signed() {
  auto r = Unsigned();
  auto hash = r.SignStuffHash();
  EXPECT_TRUE(hash.Ok());
  r.LeftSign = ReferenceSign(Left(), *hash);
  r.RightSign = ReferenceSign(Right(), *hash);
  return r;
}

TEST(ReconciliationSigning, KnownAddressOfKeyOneNamesTheLeftEnd) {
  // Private key 1 has the well-known address 1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH.
  auto r = Unsigned();
  // Neither side is signed here, yet only the left end is named, because the left is judged first
  // and its failure ends the check.
  EXPECT_EQ(r.CheckAddressAndSign().Text(),
            "Left account 1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH verify signature fail.");
}

// Only the left address is compared: a signer that matches it fills LeftSign, and any other signer
// fills RightSign. The stranger's case pins this down, since it gets no error and lands on the
// right. A caller who needs to know that the signer belongs to the channel must still run
// CheckAddressAndSign afterwards.
TEST(ReconciliationSigning, FillTargetSignaturePicksTheSideByTheLeftAddress) {
  struct Case {
    std::string name;
    const TestKey* key;
    bool left;
  };
  std::vector<Case> cases = {{"left end", &Left(), true},
                             {"right end", &Right(), false},
                             {"neither end", &Stranger(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, so that the untouched side can be compared with the empty sign
    // below.
    auto r = Unsigned();
    auto hash = r.SignStuffHash();
    ASSERT_TRUE(hash.Ok());
    auto filled = r.FillTargetSignature(c.key->Acc);
    ASSERT_TRUE(filled.Err.Ok()) << filled.Err.Text();
    ASSERT_TRUE(filled.Entry.has_value());
    EXPECT_EQ(filled.IsLeft, c.left);
    // Deterministic signing: the same entry libsecp256k1 makes.
    EXPECT_EQ(*filled.Entry, ReferenceSign(*c.key, *hash));
    EXPECT_EQ(c.left ? r.LeftSign : r.RightSign, *filled.Entry);
    EXPECT_EQ(c.left ? r.RightSign : r.LeftSign, fields::CreateEmptySign());
  }
}

TEST(ReconciliationSigning, BothEndsSignedChecksAndSurvivesTheFactory) {
  auto r = Unsigned();
  ASSERT_TRUE(r.FillTargetSignature(Left().Acc).Err.Ok());
  // With the left entry in place the check moves on to the right side, which is still empty, and
  // names that one.
  EXPECT_EQ(r.CheckAddressAndSign().Text(), RightText(r.RightAddress));
  ASSERT_TRUE(r.FillTargetSignature(Right().Acc).Err.Ok());
  EXPECT_TRUE(r.CheckAddressAndSign().Ok());
  EXPECT_TRUE(r.VerifySignature().Ok());
  EXPECT_EQ(r.Serialize()->size(), Signed().Size());
  // Equal bytes need deterministic signing: one record was filled by its own method and the other
  // by the reference signer, and a random nonce would make them differ.
  EXPECT_EQ(*r.Serialize(), *Signed().Serialize());

  const Buffer bytes = SerializeReconciliationBalanceBillWithPrefixTypeCode(r);
  auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(bytes, 0);
  ASSERT_TRUE(parsed.Ok());
  EXPECT_TRUE(parsed->Bill->VerifySignature().Ok());
  EXPECT_TRUE(parsed->Bill->CheckValidity().Ok());
}

// Walks the whole encoding and flips the lowest and then the highest bit of each byte. Where the
// result still parses to the full length, the check must fail on the side whose address, entry or
// signed data was hit, or pass if only the timestamp changed.
TEST(ReconciliationSigning, FlippingAnyByteFailsWithTheSideThatCoversIt) {
  const auto r = Signed();
  auto bytes = r.Serialize();
  ASSERT_TRUE(bytes.Ok());
  // Length of the part that both signatures cover: 16 for the channel id, 4 for the reuse version,
  // 8 for the bill number, then the fields of variable size. With the values from Unsigned() this
  // is 45, so LeftAddress starts at byte 45, RightAddress at 66, Timestamp at 87, LeftSign at 92
  // and RightSign at 189.
  const uint32_t core = 16 + 4 + 8 + r.LeftBalance.Size() + r.RightBalance.Size() +
                        r.LeftSatoshi.Size() + r.RightSatoshi.Size();
  enum Side { kLeft, kRight, kNone };
  auto sideOf = [&](uint32_t i) {
    if (i < core) return kLeft;                   // the signed core: the left end is judged first
    if (i < core + 21) return kLeft;              // LeftAddress
    // The addresses lie outside the signed hash. A changed right address therefore leaves the left
    // side passing, and only the comparison with the right key's address fails.
    if (i < core + 42) return kRight;             // RightAddress
    if (i < core + 47) return kNone;              // Timestamp lies outside the signatures
    // A sign entry takes 97 bytes, a 33-byte public key followed by a 64-byte signature. A flip in
    // either part spoils that side alone.
    if (i < core + 47 + 97) return kLeft;         // LeftSign
    return kRight;                                // RightSign
  };
  for (uint32_t i = 0; i < bytes->size(); ++i) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
      Buffer tampered = *bytes;
      tampered[i] ^= mask;
      OffChainFormPaymentChannelRealtimeReconciliation got;
      auto end = got.Parse(tampered, 0);
      // A flip of a length or presence byte may leave no record of this size.
      if (end.Failed() || *end != tampered.size()) continue;
      SCOPED_TRACE(testing::Message() << "byte " << i << " mask " << int{mask});
      switch (sideOf(i)) {
        case kLeft:
          // The expected text uses the parsed record's address, not the original one, because a
          // flip inside LeftAddress changes the address that the message names.
          EXPECT_EQ(got.CheckAddressAndSign().Text(), LeftText(got.LeftAddress));
          break;
        case kRight:
          EXPECT_EQ(got.CheckAddressAndSign().Text(), RightText(got.RightAddress));
          break;
        case kNone:
          EXPECT_TRUE(got.CheckAddressAndSign().Ok());
          break;
      }
    }
  }
}

// Each side needs both a key whose address is the listed one and a signature that verifies over
// this record's hash. The cases break one or the other, and when both sides are bad the left is
// reported.
TEST(ReconciliationSigning, WrongKeysAndSwappedEntriesFailOnTheLeftFirst) {
  const auto good = Signed();
  auto hash = good.SignStuffHash();
  ASSERT_TRUE(hash.Ok());
  using Change = std::function<void(OffChainFormPaymentChannelRealtimeReconciliation&)>;
  struct Case {
    std::string name;
    Change change;
    std::string text;
  };
  std::vector<Case> cases = {
      {"swapped entries", [](auto& r) { std::swap(r.LeftSign, r.RightSign); },
       LeftText(good.LeftAddress)},
      {"swapped addresses", [](auto& r) { std::swap(r.LeftAddress, r.RightAddress); },
       LeftText(good.RightAddress)},
      {"left signed by a stranger whose signature verifies",
       [&](auto& r) { r.LeftSign = ReferenceSign(Stranger(), *hash); }, LeftText(good.LeftAddress)},
      {"right signed by a stranger", [&](auto& r) { r.RightSign = ReferenceSign(Stranger(), *hash); },
       RightText(good.RightAddress)},
      {"right end's entry on both sides", [](auto& r) { r.LeftSign = r.RightSign; },
       LeftText(good.LeftAddress)},
      {"both sides bad", [](auto& r) {
         r.LeftSign = fields::CreateEmptySign();
         r.RightSign = fields::CreateEmptySign();
       },
       LeftText(good.LeftAddress)},
      {"right key with left's signature",
       [](auto& r) { r.RightSign.Signature = r.LeftSign.Signature; }, RightText(good.RightAddress)},
      {"signature over another core", [&](auto& r) {
         // The copy gets bill number 18 instead of 17, so the left key makes a genuine signature
         // over a different hash. The address matches and only the verification can fail.
         auto other = r;
         other.BillAutoNumber = 18;
         r.LeftSign = ReferenceSign(Left(), *other.SignStuffHash());
       },
       LeftText(good.LeftAddress)},
  };
  for (const auto& c : cases) {
    // Every change is applied to a new copy, so no case sees the damage of an earlier one.
    auto r = good;
    c.change(r);
    EXPECT_EQ(r.CheckAddressAndSign().Text(), c.text) << c.name;
    EXPECT_EQ(r.VerifySignature().Text(), c.text) << c.name;
    // The on-chain basis gives the same verdict with the same two addresses.
    EXPECT_EQ(r.ConvertToOnChain().CheckAddressAndSign(r.LeftAddress, r.RightAddress).Text(), c.text)
        << c.name;
  }
  EXPECT_TRUE(good.ConvertToOnChain().CheckAddressAndSign(good.LeftAddress, good.RightAddress).Ok());
}

TEST(ReconciliationSigning, OnChainBasisFillsBothSignsOrNone) {
  auto basis = Unsigned().ConvertToOnChain();
  ASSERT_TRUE(basis.FillSigns(Left().Acc, Right().Acc).Ok());
  EXPECT_TRUE(basis.CheckAddressAndSign(Left().Address, Right().Address).Ok());
  EXPECT_EQ(basis.LeftSign, Signed().LeftSign);
  EXPECT_EQ(basis.RightSign, Signed().RightSign);
  // The basis is given the addresses by the caller, so their order matters: with the two
  // exchanged, the left entry is compared with the right end's address and fails first.
  EXPECT_EQ(basis.CheckAddressAndSign(Right().Address, Left().Address).Text(),
            LeftText(Right().Address));
  // Round trip of the signed basis.
  auto bytes = basis.Serialize();
  ASSERT_TRUE(bytes.Ok());
  OnChainArbitrationBasisReconciliation back;
  ASSERT_TRUE(back.Parse(*bytes, 0).Ok());
  EXPECT_TRUE(back.CheckAddressAndSign(Left().Address, Right().Address).Ok());
}

// ---- transfer ----

OffChainFormPaymentChannelTransfer TransferFor(const std::vector<const TestKey*>& signers) {
  OffChainFormPaymentChannelTransfer t;
  t.Timestamp = 1767225600;
  t.OrderNoteHashHalfChecker = Buffer(16, 0x0d);
  // MustSignCount is a single byte, so the cast holds up to 255 signers. The largest list built in
  // these tests has 201.
  t.MustSignCount = static_cast<uint8_t>(signers.size());
  // Addresses and entries are parallel lists: slot i of MustSigns belongs to slot i of
  // MustSignAddresses. The given order is kept and duplicates stay, which the tests with a
  // repeated signer depend on.
  for (const auto* k : signers) {
    t.MustSignAddresses.push_back(k->Address);
    t.MustSigns.push_back(fields::CreateEmptySign());
  }
  t.ChannelCount = 2;
  // Both half-checkers must be set before the transfer can be encoded or hashed, and their number
  // agrees with ChannelCount.
  t.ChannelTransferProveHashHalfCheckers = {fields::Bytes16(Buffer(16, 1)),
                                            fields::Bytes16(Buffer(16, 2))};
  return t;
}

const std::vector<const TestKey*>& ThreeSigners() {
  // The keys are static because the vector holds pointers to them, which must outlive every call.
  static const TestKey a = KeyForIndex(10), b = KeyForIndex(11), c = KeyForIndex(12);
  static const std::vector<const TestKey*> keys = {&a, &b, &c};
  return keys;
}

OffChainFormPaymentChannelTransfer SignedTransfer() {
  auto t = TransferFor(ThreeSigners());
  // The signed hash leaves out the entries themselves, so filling one slot does not spoil the
  // signatures already placed in others.
  for (const auto* k : ThreeSigners()) EXPECT_TRUE(t.DoSignFillPosition(k->Acc).Ok());
  return t;
}

std::string PlaceholderReadable() {
  // An unsigned slot carries a public key of 33 zero bytes. The check derives an address from it
  // as from any key, and that address appears as the one it got.
  return test::Readable(fields::Bytes21(test::AddressOfKey(Buffer(33, 0))));
}

TEST(TransferSigning, HashIsSha3OfTheUnsignedEncoding) {
  auto t = TransferFor(ThreeSigners());
  auto nosign = t.SerializeNoSign();
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(nosign.Ok() && hash.Ok());
  EXPECT_EQ(hash->Bytes, test::Sha3_256(*nosign));
}

TEST(TransferSigning, EverySignerSignedPasses) {
  auto t = SignedTransfer();
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  EXPECT_TRUE(t.CheckMustAddressAndSigns().Ok());
  EXPECT_TRUE(t.VerifySignature().Ok());
  for (size_t i = 0; i < ThreeSigners().size(); ++i) {
    EXPECT_EQ(t.MustSigns[i], ReferenceSign(*ThreeSigners()[i], *hash));
    EXPECT_TRUE(t.CheckOneAddressSign(ThreeSigners()[i]->Address).Ok());
  }
  // The signatures survive a round trip.
  auto bytes = t.Serialize();
  ASSERT_TRUE(bytes.Ok());
  OffChainFormPaymentChannelTransfer back;
  ASSERT_TRUE(back.Parse(*bytes, 0).Ok());
  EXPECT_TRUE(back.CheckMustAddressAndSigns().Ok());
}

// Slots are judged in order, first the key's address against the listed one and then the
// signature, and the first failure is reported. A wrong key thus gives the "need" text, while a
// right key with a broken signature or changed content gives the "verify signature fail" text.
TEST(TransferSigning, TamperingFailsAtTheLowestBadSlot) {
  const auto good = SignedTransfer();
  const auto& keys = ThreeSigners();
  auto need = [&](size_t slot, const std::string& got) {
    return "Address not match, need " + test::Readable(keys[slot]->Address) + " nut got " + got + ".";
  };
  auto badSig = [&](size_t slot) {
    return "account " + test::Readable(keys[slot]->Address) + " verify signature fail.";
  };
  using Change = std::function<void(OffChainFormPaymentChannelTransfer&)>;
  struct Case {
    std::string name;
    Change change;
    std::string text;
  };
  std::vector<Case> cases = {
      {"third slot still a placeholder", [](auto& t) { t.MustSigns[2] = fields::CreateEmptySign(); },
       need(2, PlaceholderReadable())},
      {"second and third slots placeholders", [](auto& t) {
         t.MustSigns[1] = fields::CreateEmptySign();
         t.MustSigns[2] = fields::CreateEmptySign();
       },
       need(1, PlaceholderReadable())},
      {"first two entries swapped", [](auto& t) { std::swap(t.MustSigns[0], t.MustSigns[1]); },
       need(0, test::Readable(keys[1]->Address))},
      {"flipped signature byte", [](auto& t) { t.MustSigns[1].Signature.Bytes[40] ^= 1; }, badSig(1)},
      {"flipped key parity", [](auto& t) { t.MustSigns[0].PublicKey.Bytes[0] ^= 1; },
       need(0, test::Readable(fields::Bytes21(test::AddressOfKey([&] {
         // Repeats the flip made by this case to work out the address that the altered key yields.
         // The lowest bit of a compressed key's first byte is its parity, so 2 becomes 3 or the
         // reverse, giving another key and another address.
         Buffer key = good.MustSigns[0].PublicKey.Bytes;
         key[0] ^= 1;
         return key;
       }()))))},
      {"timestamp changed after signing", [](auto& t) { t.Timestamp.V += 1; }, badSig(0)},
      {"half-checker changed after signing",
       [](auto& t) { t.ChannelTransferProveHashHalfCheckers[1]->Bytes[0] ^= 1; }, badSig(0)},
      // The listed addresses are hashed too, so the first slot's signature breaks.
      {"listed address changed", [](auto& t) { t.MustSignAddresses[2].Bytes[5] ^= 1; }, badSig(0)},
  };
  for (const auto& c : cases) {
    auto t = good;
    c.change(t);
    EXPECT_EQ(t.CheckMustAddressAndSigns().Text(), c.text) << c.name;
  }
}

// The accepted signer count runs from 2 to 200 inclusive. Every list from build is fully and
// correctly signed, so 1 and 201 can fail only because of their count.
TEST(TransferSigning, CountsAreJudgedBeforeAnySignature) {
  std::vector<TestKey> many;
  for (int i = 0; i < 201; ++i) many.push_back(KeyForIndex(100 + i));
  auto build = [&](size_t n) {
    std::vector<const TestKey*> signers;
    // Pointers into many are taken here, so that vector must not grow once build is in use.
    for (size_t i = 0; i < n; ++i) signers.push_back(&many[i]);
    auto t = TransferFor(signers);
    auto hash = t.GetSignStuffHash();
    EXPECT_TRUE(hash.Ok());
    // The hash was taken while the entries were placeholders and stays right as they are filled,
    // since it does not cover them.
    for (size_t i = 0; i < n; ++i) t.MustSigns[i] = ReferenceSign(many[i], *hash);
    return t;
  };
  EXPECT_EQ(build(1).CheckMustAddressAndSigns().Text(), "MustSignCount error.");
  EXPECT_EQ(build(201).CheckMustAddressAndSigns().Text(), "MustSignCount error.");
  EXPECT_TRUE(build(2).CheckMustAddressAndSigns().Ok());
  EXPECT_TRUE(build(200).CheckMustAddressAndSigns().Ok());
  auto extra = build(2);
  // The count stays at 2 with two entries but now three addresses. The count is in range, so it is
  // the mismatch in length that gets reported, before any signature is looked at.
  extra.MustSignAddresses.push_back(many[2].Address);
  EXPECT_EQ(extra.CheckMustAddressAndSigns().Text(), "Addresses or Signs length error.");
  auto fewer = build(3);
  fewer.MustSigns.pop_back();
  EXPECT_EQ(fewer.CheckMustAddressAndSigns().Text(), "Addresses or Signs length error.");
}

TEST(TransferSigning, FillSignByPositionFillsEveryMatchingSlotOrNothing) {
  const auto& keys = ThreeSigners();
  // The same key holds slots 0 and 2, so one entry has to land in both while slot 1 keeps its
  // placeholder.
  auto t = TransferFor({keys[0], keys[1], keys[0]});
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  const auto entry = ReferenceSign(*keys[0], *hash);
  ASSERT_TRUE(t.FillSignByPosition(entry).Ok());
  EXPECT_EQ(t.MustSigns[0], entry);
  EXPECT_EQ(t.MustSigns[1], fields::CreateEmptySign());
  EXPECT_EQ(t.MustSigns[2], entry);

  const auto before = t;
  auto unlisted = t.FillSignByPosition(ReferenceSign(*keys[2], *hash));
  EXPECT_EQ(unlisted.Text(),
            " sign address " + test::Readable(keys[2]->Address) + " not find in must list.");
  EXPECT_EQ(t.MustSigns, before.MustSigns);

  auto notListed = t.DoSignFillPosition(keys[2]->Acc);
  ASSERT_TRUE(notListed.Failed());
  // Signing with an unlisted account ends in the very error that placing its entry gives, and the
  // slots stay as they were.
  EXPECT_EQ(notListed.Err(), unlisted);
  EXPECT_EQ(t.MustSigns, before.MustSigns);
}

// The search runs over the keys of the filled entries, not over MustSignAddresses. The first entry
// whose key gives the wanted address decides the result, whatever slot it is in.
TEST(TransferSigning, CheckOneAddressSignJudgesTheFirstMatchingEntry) {
  const auto& keys = ThreeSigners();
  auto t = TransferFor({keys[0], keys[1], keys[0]});
  auto hash = t.GetSignStuffHash();
  ASSERT_TRUE(hash.Ok());
  auto notFound = [](const TestKey& k) {
    return "address " + test::Readable(k.Address) + " signature not find.";
  };
  // Placeholders never match a real address.
  EXPECT_EQ(t.CheckOneAddressSign(keys[0]->Address).Text(), notFound(*keys[0]));
  t.MustSigns[2] = ReferenceSign(*keys[0], *hash);
  EXPECT_TRUE(t.CheckOneAddressSign(keys[0]->Address).Ok());
  // A bad first entry of the same key decides, although a good one follows.
  auto bad = ReferenceSign(*keys[0], *hash);
  bad.Signature.Bytes[10] ^= 1;
  t.MustSigns[0] = bad;
  EXPECT_EQ(t.CheckOneAddressSign(keys[0]->Address).Text(),
            "address " + test::Readable(keys[0]->Address) + " verify signature fail.");
  // This address is listed in slot 1, but the slot still holds a placeholder, so being listed
  // alone does not count as signed.
  EXPECT_EQ(t.CheckOneAddressSign(keys[1]->Address).Text(), notFound(*keys[1]));
  // An entry found in a slot that is not its own still counts.
  t.MustSigns[1] = ReferenceSign(*keys[2], *hash);
  EXPECT_TRUE(t.CheckOneAddressSign(keys[2]->Address).Ok());
}

TEST(TransferSigning, SimpleBillVerifiesThroughItsTransfer) {
  const auto& keys = ThreeSigners();
  OffChainCrossNodeSimplePaymentReconciliationBill bill;
  bill.ChannelChainTransferTargetProveBody = CreateEmptyProveBody(Buffer(16, 7));
  auto checker = bill.ChannelChainTransferTargetProveBody.GetSignStuffHashHalfChecker();
  ASSERT_TRUE(checker.Ok());
  bill.ChannelChainTransferData = TransferFor(keys);
  // The target body's half-checker must be in the transfer before anyone signs, because the signed
  // hash covers the list of half-checkers.
  bill.ChannelChainTransferData.ChannelTransferProveHashHalfCheckers[1] = *checker;
  ASSERT_TRUE(bill.ChannelChainTransferData.DoSignFillPosition(keys[0]->Acc).Ok());
  ASSERT_TRUE(bill.ChannelChainTransferData.DoSignFillPosition(keys[1]->Acc).Ok());
  // Validity passes although the third signature is still absent. Only VerifySignature judges the
  // entries, so a caller needs both results.
  EXPECT_TRUE(bill.CheckValidity().Ok());
  EXPECT_EQ(bill.VerifySignature().Text(), "Address not match, need " +
                                               test::Readable(keys[2]->Address) + " nut got " +
                                               PlaceholderReadable() + ".");
  ASSERT_TRUE(bill.ChannelChainTransferData.DoSignFillPosition(keys[2]->Acc).Ok());
  EXPECT_TRUE(bill.VerifySignature().Ok());
}

TEST(HeldBills, ConcurrentReadersOfOneHeldBillAgree) {
  // Several tasks see a channel's latest bill at once; reading it must not
  // change it.
  auto bill = std::make_shared<OffChainCrossNodeSimplePaymentReconciliationBill>();
  bill->ChannelChainTransferTargetProveBody = CreateEmptyProveBody(Buffer(16, 8));
  bill->ChannelChainTransferData = SignedTransfer();
  auto checker = bill->ChannelChainTransferTargetProveBody.GetSignStuffHashHalfChecker();
  ASSERT_TRUE(checker.Ok());
  bill->ChannelChainTransferData.ChannelTransferProveHashHalfCheckers[0] = *checker;
  // Replacing a half-checker above changed the signed hash and left the three earlier signatures
  // stale, so every signer signs again and overwrites its slot.
  for (const auto* k : ThreeSigners()) ASSERT_TRUE(bill->ChannelChainTransferData.DoSignFillPosition(k->Acc).Ok());
  const ReconciliationBalanceBillPtr held = bill;
  const Buffer bytes = SerializeReconciliationBalanceBillWithPrefixTypeCode(*held);
  std::vector<std::thread> readers;
  std::atomic<int> agreed{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      bool ok = true;
      // Once a call fails, ok stays false and the remaining rounds skip their calls, so a reader
      // counts as agreeing only if all five of its rounds succeed.
      for (int round = 0; round < 5; ++round) {
        ok = ok && held->VerifySignature().Ok() && held->CheckValidity().Ok() &&
             SerializeReconciliationBalanceBillWithPrefixTypeCode(*held) == bytes;
      }
      if (ok) agreed.fetch_add(1);
    });
  }
  // All readers must finish before agreed is read and before the locals they capture by reference
  // go out of scope.
  for (auto& t : readers) t.join();
  EXPECT_EQ(agreed.load(), 4);
}

}  // namespace
}  // namespace varkel::channel
