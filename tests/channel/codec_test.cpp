// Encodings, sizes, decoding and the encoders' refusals of the bills and
// payment documents. No keys are needed here: signatures are opaque bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "fields/fields.hpp"
#include "layout.hpp"

namespace varkel::channel {
namespace {

using test::CutError;
using test::FieldSpan;
using test::Kind;
using test::Layout;

// A malformed literal marks the test as failed but returns an empty buffer, so the calling test
// carries on and may report further failures.
Buffer Hex(std::string_view text) {
  auto bytes = FromHex(text);
  EXPECT_TRUE(bytes.Ok()) << text;
  return bytes.Ok() ? *bytes : Buffer{};
}

Buffer Filled(size_t n, uint8_t byte) { return Buffer(n, byte); }

// Encodes to three bytes: unit 248, a length of 1 and the numeral, so Quvo(5) is f8 01 05. An
// empty amount takes two bytes.
fields::Amount Quvo(uint8_t numeral) { return fields::Amount(248, 1, Buffer{numeral}); }

// The count is marked present even for zero. Sat(0) therefore takes nine bytes, the flag and eight
// for the value, while an absent count takes one; several tests depend on that difference.
fields::SatoshiVariation Sat(uint64_t value) {
  fields::SatoshiVariation s;
  s.NotEmpty = fields::Bool(true);
  s.ValueSAT = value;
  return s;
}

// Key and signature get different fill bytes so that a mix-up of the two is visible: Entry(0x21)
// has 33 key bytes of 0x21 and 64 signature bytes of 0x7b, 97 in all.
fields::Sign Entry(uint8_t byte) { return fields::Sign(Filled(33, byte), Filled(64, byte ^ 0x5a)); }

// Left and right fields differ in value, so an encoder or getter that swaps the sides fails the
// comparisons.
OffChainFormPaymentChannelRealtimeReconciliation SampleReconciliation() {
  OffChainFormPaymentChannelRealtimeReconciliation r;
  r.ChannelId = Filled(16, 0x11);
  r.ReuseVersion = 1;
  r.BillAutoNumber = 2;
  r.LeftBalance = Quvo(5);
  r.RightBalance = Quvo(3);
  r.LeftAddress = Filled(21, 0xaa);
  r.RightAddress = Filled(21, 0xbb);
  // Five different bytes, filling the whole width of the field, make a wrong byte order or a
  // cut-off top byte visible.
  r.Timestamp = 0x0102030405;
  r.LeftSign = Entry(0x21);
  r.RightSign = Entry(0x22);
  return r;
}

// Entries must stand in wire order, because the place of a cut is looked up by adding the widths
// from the start. Amounts and satoshi counts vary in width and are asked from the record itself.
Layout ReconciliationLayout(const OffChainFormPaymentChannelRealtimeReconciliation& r) {
  return {{Kind::Bytes, 16},
          {Kind::Int, 4},
          {Kind::Int, 8},
          {Kind::Amount, r.LeftBalance.Size()},
          {Kind::Amount, r.RightBalance.Size()},
          {Kind::Satoshi, r.LeftSatoshi.Size()},
          {Kind::Satoshi, r.RightSatoshi.Size()},
          {Kind::Bytes, 21},
          {Kind::Bytes, 21},
          {Kind::Int, 5},
          {Kind::Sign, 97},
          {Kind::Sign, 97}};
}

// The channel number fills the id and marks both addresses, so bodies of different channels can be
// told apart. Channel 1 gives addresses of 0xa1 and 0xb1 bytes; numbers above 15 would run into
// the upper digit.
ChannelChainTransferProveBodyInfo SampleBody(uint8_t channel) {
  auto body = CreateEmptyProveBody(Filled(16, channel));
  body.ReuseVersion = 3;
  body.BillAutoNumber = 9;
  body.PayDirection = 2;
  body.PayAmount = Quvo(1);
  body.LeftBalance = Quvo(6);
  body.RightBalance = Quvo(4);
  body.LeftAddress = Filled(21, 0xa0 | channel);
  body.RightAddress = Filled(21, 0xb0 | channel);
  return body;
}

// With one-byte numerals and no satoshi this adds up to 16 + 4 + 8 + 1 + 3 + 1 + 3 + 3 + 1 + 1 +
// 21 + 21 = 83 bytes.
Layout BodyLayout(const ChannelChainTransferProveBodyInfo& b) {
  return {{Kind::Bytes, 16},
          {Kind::Int, 4},
          {Kind::Int, 8},
          {Kind::Int, 1},
          {Kind::Amount, b.PayAmount.Size()},
          {Kind::Satoshi, b.PaySatoshi.Size()},
          {Kind::Amount, b.LeftBalance.Size()},
          {Kind::Amount, b.RightBalance.Size()},
          {Kind::Satoshi, b.LeftSatoshi.Size()},
          {Kind::Satoshi, b.RightSatoshi.Size()},
          {Kind::Bytes, 21},
          {Kind::Bytes, 21}};
}

// Builds a transfer whose counts agree with its lists, for up to 255 entries; at 256 the one-byte
// count would wrap to 0. The signatures are filler and do not verify.
OffChainFormPaymentChannelTransfer SampleTransfer(size_t signers, size_t channels) {
  OffChainFormPaymentChannelTransfer t;
  t.Timestamp = 1700000000;
  t.OrderNoteHashHalfChecker = Filled(16, 0x0e);
  t.MustSignCount = static_cast<uint8_t>(signers);
  for (size_t i = 0; i < signers; ++i) {
    t.MustSignAddresses.emplace_back(Filled(21, static_cast<uint8_t>(0x30 + i)));
    t.MustSigns.push_back(Entry(static_cast<uint8_t>(0x40 + i)));
  }
  t.ChannelCount = static_cast<uint8_t>(channels);
  for (size_t i = 0; i < channels; ++i)
    t.ChannelTransferProveHashHalfCheckers.emplace_back(Filled(16, static_cast<uint8_t>(0x50 + i)));
  return t;
}

// The signatures at the end have no count of their own, so a reader has to take their number from
// the must-sign count near the front.
Layout TransferLayout(const OffChainFormPaymentChannelTransfer& t) {
  Layout l{{Kind::Int, 5}, {Kind::Bytes, 16}, {Kind::Int, 1}};
  for (size_t i = 0; i < t.MustSignAddresses.size(); ++i) l.push_back({Kind::Bytes, 21});
  // The channel count comes after the addresses, not beside the must-sign count, so its offset
  // depends on the number of signers.
  l.push_back({Kind::Int, 1});
  for (size_t i = 0; i < t.ChannelTransferProveHashHalfCheckers.size(); ++i)
    l.push_back({Kind::Bytes, 16});
  for (size_t i = 0; i < t.MustSigns.size(); ++i) l.push_back({Kind::Sign, 97});
  return l;
}

// The transfer carries a filler half-checker and not the body's real one. Tests that expect a
// valid bill must put the real one in first.
OffChainCrossNodeSimplePaymentReconciliationBill SampleBill() {
  OffChainCrossNodeSimplePaymentReconciliationBill bill;
  bill.ChannelChainTransferTargetProveBody = SampleBody(1);
  bill.ChannelChainTransferData = SampleTransfer(2, 1);
  return bill;
}

DurnquistCompleteDocuments SampleDocuments(size_t channels) {
  DurnquistCompleteDocuments docs;
  docs.ProveBodys.Count = static_cast<uint8_t>(channels);
  for (size_t i = 0; i < channels; ++i) docs.ProveBodys.ProveBodys.emplace_back(SampleBody(static_cast<uint8_t>(i + 1)));
  // A path over n channels has n + 1 nodes, hence one signer more than there are channels.
  docs.ChainPayment = SampleTransfer(channels + 1, channels);
  return docs;
}

// Entries are dereferenced without a check, so this must not be called for a list with an absent
// body.
Layout ListLayout(const DurnquistProveBodyList& list) {
  Layout l{{Kind::Int, 1}};
  for (const auto& b : list.ProveBodys) test::Append(l, BodyLayout(*b));
  return l;
}

// Every record the tests round-trip, with its layout and a fresh decoder.
struct RecordCase {
  std::string name;
  std::function<Result<Buffer>()> serialize;
  std::function<uint32_t()> size;
  // Gives the expected total width and, for a buffer cut at some byte, the error text of the field
  // that the cut falls in.
  Layout layout;
  // Returns the position after the record, counted from the start of the buffer and not from the
  // seek.
  std::function<Result<uint32_t>(ByteView, uint32_t)> parse_fresh;  // decode into a new record
  std::function<Result<Buffer>(ByteView, uint32_t)> reencode;       // decode, then encode again
};

// The record is copied into the closures, so a case stays usable after the locals it was built
// from are gone, and later changes to those locals do not reach it.
template <typename T>
RecordCase MakeCase(std::string name, T record, Layout layout) {
  RecordCase c;
  c.name = std::move(name);
  c.serialize = [record] { return record.Serialize(); };
  c.size = [record] { return record.Size(); };
  c.layout = std::move(layout);
  c.parse_fresh = [](ByteView buf, uint32_t seek) {
    T fresh;
    return fresh.Parse(buf, seek);
  };
  c.reencode = [](ByteView buf, uint32_t seek) -> Result<Buffer> {
    T fresh;
    auto end = fresh.Parse(buf, seek);
    // Hands the parse error on, so that a failed decode is not taken for a failure to encode.
    if (end.Failed()) return end.Err();
    return fresh.Serialize();
  };
  return c;
}

std::vector<RecordCase> AllRecords() {
  std::vector<RecordCase> cases;
  auto r = SampleReconciliation();
  cases.push_back(MakeCase("reconciliation", r, ReconciliationLayout(r)));
  auto rs = SampleReconciliation();
  rs.LeftSatoshi = Sat(7);
  // A count that is present but zero must come back as present, or the second encoding would be
  // eight bytes shorter than the first.
  rs.RightSatoshi = Sat(0);
  cases.push_back(MakeCase("reconciliation with satoshi", rs, ReconciliationLayout(rs)));
  auto onchain = r.ConvertToOnChain();
  Layout onchainLayout = ReconciliationLayout(r);
  // The on-chain basis leaves out entries 7, 8 and 9, which are the two addresses and the
  // timestamp. The balances, satoshi counts and both signatures stay.
  onchainLayout.erase(onchainLayout.begin() + 7, onchainLayout.begin() + 10);
  cases.push_back(MakeCase("on-chain basis", onchain, onchainLayout));
  auto body = SampleBody(1);
  cases.push_back(MakeCase("prove body", body, BodyLayout(body)));
  auto bodySat = SampleBody(2);
  bodySat.PaySatoshi = Sat(1);
  bodySat.RightSatoshi = Sat(2);
  cases.push_back(MakeCase("prove body with satoshi", bodySat, BodyLayout(bodySat)));
  auto t = SampleTransfer(3, 2);
  cases.push_back(MakeCase("transfer", t, TransferLayout(t)));
  // Without signers and channels only the fixed 23 bytes remain: 5 for the time, 16 for the order
  // note and two counts.
  auto empty = SampleTransfer(0, 0);
  cases.push_back(MakeCase("empty transfer", empty, TransferLayout(empty)));
  auto docs = SampleDocuments(2);
  Layout docsLayout = ListLayout(docs.ProveBodys);
  test::Append(docsLayout, TransferLayout(docs.ChainPayment));
  cases.push_back(MakeCase("prove body list", docs.ProveBodys, ListLayout(docs.ProveBodys)));
  cases.push_back(MakeCase("documents", docs, docsLayout));
  auto bill = SampleBill();
  Layout billLayout = BodyLayout(bill.ChannelChainTransferTargetProveBody);
  test::Append(billLayout, TransferLayout(bill.ChannelChainTransferData));
  // The name is also a key: the typed-prefix test picks its records by comparing names, and a
  // renamed case would be skipped there without a failure.
  cases.push_back(MakeCase("simple-payment bill", bill, billLayout));
  return cases;
}

TEST(ChannelRecords, RoundTripIsByteExactAndSizeIsTheEncodedLength) {
  for (const auto& c : AllRecords()) {
    SCOPED_TRACE(c.name);
    auto bytes = c.serialize();
    ASSERT_TRUE(bytes.Ok()) << bytes.Err().Text();
    // The actual length is held against two separate figures, the record's own Size and the sum of
    // the layout's widths, so a layout that is out of date is noticed as well.
    EXPECT_EQ(bytes->size(), c.size());
    EXPECT_EQ(bytes->size(), test::Width(c.layout));
    // Decoded at an offset inside a larger buffer, with bytes behind it.
    Buffer framed = {0xde, 0xad, 0xbe};
    framed.insert(framed.end(), bytes->begin(), bytes->end());
    framed.push_back(0x77);
    // Starting at 3 catches a decoder that reads from the start of the buffer, and the byte behind
    // the record catches one that takes all that is left.
    auto end = c.parse_fresh(framed, 3);
    ASSERT_TRUE(end.Ok()) << end.Err().Text();
    EXPECT_EQ(*end, 3 + bytes->size());
    auto again = c.reencode(framed, 3);
    ASSERT_TRUE(again.Ok()) << again.Err().Text();
    EXPECT_EQ(*again, *bytes);
  }
}

TEST(ChannelRecords, EveryStrictPrefixFailsWithTheFieldsText) {
  for (const auto& c : AllRecords()) {
    SCOPED_TRACE(c.name);
    auto bytes = c.serialize();
    ASSERT_TRUE(bytes.Ok());
    // Runs from the empty buffer to one byte short of the full record, so each field is cut at its
    // start and at every place inside it.
    for (uint32_t cut = 0; cut < bytes->size(); ++cut) {
      SCOPED_TRACE(cut);
      Buffer prefix(bytes->begin(), bytes->begin() + cut);
      auto end = c.parse_fresh(prefix, 0);
      ASSERT_TRUE(end.Failed());
      EXPECT_EQ(end.Err().Text(), CutError(c.layout, cut));
    }
  }
}

struct SizeCase {
  std::string name;
  uint32_t size;
  uint32_t expected;
};

TEST(ChannelRecords, SizesMatchTheFormulas) {
  auto r = SampleReconciliation();
  auto rBoth = r;
  rBoth.LeftSatoshi = Sat(1);
  rBoth.RightSatoshi = Sat(2);
  auto rEmpty = r;
  rEmpty.LeftBalance = fields::NewEmptyAmount();
  auto onchain = r.ConvertToOnChain();
  auto onchainBoth = rBoth.ConvertToOnChain();
  auto body = SampleBody(1);
  auto bill = SampleBill();
  // The base size of 277 grows by 8 for each satoshi count present, giving 293, and shrinks by 1
  // for an empty balance. The on-chain basis drops 21 + 21 + 5 bytes. A transfer takes 23 + 21 and
  // 97 per signer + 16 per channel: 23 + 42 + 194 + 16 = 275, and the bill is 83 + 275 = 358.
  std::vector<SizeCase> cases = {
      {"reconciliation, one-byte numerals, no satoshi", r.Size(), 277},
      {"reconciliation, both satoshi counts", rBoth.Size(), 293},
      {"reconciliation, empty left balance", rEmpty.Size(), 276},
      {"on-chain basis, no satoshi", onchain.Size(), 244 + 2 - 16},
      {"on-chain basis, both satoshi", onchainBoth.Size(), 244 + 2},
      {"prove body, one-byte numerals, no satoshi", body.Size(), 83},
      {"empty prove body", CreateEmptyProveBody(Filled(16, 1)).Size(), 80},
      {"transfer with empty lists", SampleTransfer(0, 0).Size(), 23},
      {"transfer 2 signers 1 channel", SampleTransfer(2, 1).Size(), 275},
      {"transfer 200 signers 199 channels", SampleTransfer(200, 199).Size(),
       23 + 21 * 200 + 16 * 199 + 97 * 200},
      {"simple-payment bill", bill.Size(), 358},
      {"empty prove-body list", DurnquistProveBodyList{}.Size(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
  // Size leaves out the type byte, so the typed forms are one longer: 359 with code 1 and 278 with
  // code 2.
  auto typed = bill.SerializeWithTypeCode();
  ASSERT_TRUE(typed.Ok());
  EXPECT_EQ(typed->size(), 359u);
  EXPECT_EQ((*typed)[0], 1);
  auto rTyped = r.SerializeWithTypeCode();
  ASSERT_TRUE(rTyped.Ok());
  EXPECT_EQ(rTyped->size(), 278u);
  EXPECT_EQ((*rTyped)[0], 2);
}

TEST(ChannelRecords, EmptyProveBodyHasTheDocumentedBytes) {
  const Buffer id = Hex("00112233445566778899aabbccddeeff");
  auto bytes = CreateEmptyProveBody(id).Serialize();
  ASSERT_TRUE(bytes.Ok());
  // Not all defaults are zero: the reuse version and the pay direction start at 1. Empty amounts
  // take two bytes and absent satoshi counts one, which makes 80 bytes.
  const Buffer expected = Hex(
      "00112233445566778899aabbccddeeff"
      "00000001"
      "0000000000000000"
      "01"
      "0000"
      "00"
      "0000"
      "0000"
      "00"
      "00"
      "000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000");
  EXPECT_EQ(*bytes, expected);
}

TEST(ChannelRecords, ReconciliationWritesItsFieldsInWireOrder) {
  auto r = SampleReconciliation();
  // One satoshi count is present and the other absent, so their order on the wire can be seen.
  r.RightSatoshi = Sat(0x0102);
  auto bytes = r.Serialize();
  ASSERT_TRUE(bytes.Ok());
  Buffer expected = Hex(
      "11111111111111111111111111111111"  // channel id
      "00000001"                          // reuse version
      "0000000000000002"                  // serial number
      "f80105"                            // 5 Quvo
      "f80103"                            // 3 Quvo
      "00"                                // no left satoshi
      "010000000000000102");              // right satoshi 258
  Buffer tail = Filled(21, 0xaa);
  expected.insert(expected.end(), tail.begin(), tail.end());
  tail = Filled(21, 0xbb);
  expected.insert(expected.end(), tail.begin(), tail.end());
  tail = Hex("0102030405");
  expected.insert(expected.end(), tail.begin(), tail.end());
  // Each signature entry is written as the key followed by the signature, the left side's before
  // the right side's.
  for (uint8_t b : {uint8_t{0x21}, uint8_t{0x22}}) {
    tail = Filled(33, b);
    expected.insert(expected.end(), tail.begin(), tail.end());
    tail = Filled(64, b ^ 0x5a);
    expected.insert(expected.end(), tail.begin(), tail.end());
  }
  EXPECT_EQ(*bytes, expected);
  auto core = r.SerializeForSign();
  ASSERT_TRUE(core.Ok());
  // The signed part is the first 44 bytes and ends after the satoshi counts. Addresses, timestamp
  // and signatures lie behind it.
  EXPECT_EQ(*core, Buffer(expected.begin(), expected.begin() + 16 + 4 + 8 + 3 + 3 + 1 + 9));
}

TEST(ChannelRecords, TransferEncodingsExtendEachOther) {
  auto t = SampleTransfer(2, 1);
  auto prefix = t.SerializeForPrefixSignStuff();
  auto nosign = t.SerializeNoSign();
  auto full = t.Serialize();
  ASSERT_TRUE(prefix.Ok() && nosign.Ok() && full.Ok());
  // The three forms grow from 65 to 81 to 275 bytes: the prefix ends with the channel count, the
  // unsigned form adds the half-checkers and the full one the signatures.
  EXPECT_EQ(prefix->size(), 5u + 16 + 1 + 2 * 21 + 1);
  EXPECT_EQ(nosign->size(), prefix->size() + 16);
  EXPECT_EQ(full->size(), nosign->size() + 2 * 97);
  EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), nosign->begin()));
  EXPECT_TRUE(std::equal(nosign->begin(), nosign->end(), full->begin()));
  // Timestamp in five bytes, then the order note, then the count.
  EXPECT_EQ(Buffer(prefix->begin(), prefix->begin() + 5), Hex("006553f100"));
  // Index 21 is the byte behind 5 bytes of time and 16 of order note, the must-sign count. The
  // last byte of the prefix is the channel count.
  EXPECT_EQ((*prefix)[21], 2);
  EXPECT_EQ(prefix->back(), 1);
}

TEST(ChannelRecords, ShortChannelIdIsPaddedAndTheHalfCheckerCoversThePadding) {
  // A two-byte id is filled up with zero bytes on the right to 16, so the short and the padded
  // form are the same channel on the wire.
  auto shortId = CreateEmptyProveBody(Hex("0102"));
  auto padded = CreateEmptyProveBody(Hex("01020000000000000000000000000000"));
  auto a = shortId.Serialize();
  auto b = padded.Serialize();
  ASSERT_TRUE(a.Ok() && b.Ok());
  EXPECT_EQ(*a, *b);
  auto ha = shortId.GetSignStuffHashHalfChecker();
  auto hb = padded.GetSignStuffHashHalfChecker();
  ASSERT_TRUE(ha.Ok() && hb.Ok());
  EXPECT_EQ(ha->Bytes, hb->Bytes);
  // The half-checker comes from the hash of the encoded bytes, so the padding is part of what is
  // hashed.
  EXPECT_EQ(ha->Bytes, fields::CalculateHash(*a).GetHalfChecker().Bytes);
}

TEST(ChannelRecords, ListWithCountZeroTakesOneByteAndHoldsNothing) {
  DurnquistProveBodyList list;
  // The list starts out with a count and three absent entries, so that anything left over from
  // before the parse would show.
  list.Count = 3;
  list.ProveBodys.resize(3);
  // The second byte would be the start of a body if the count were not zero; it must stay unread.
  auto end = list.Parse(Hex("00ff"), 0);
  ASSERT_TRUE(end.Ok());
  EXPECT_EQ(*end, 1u);
  EXPECT_EQ(list.Count.V, 0);
  EXPECT_TRUE(list.ProveBodys.empty());
  auto bytes = list.Serialize();
  ASSERT_TRUE(bytes.Ok());
  EXPECT_EQ(*bytes, Hex("00"));
}

TEST(ChannelRecords, TransferParseReplacesEarlierLists) {
  // The target holds more signers and channels than the bytes do. A parse that appended to the
  // lists, or left their tails, would give a different encoding afterwards.
  auto big = SampleTransfer(3, 2);
  auto small = SampleTransfer(2, 1);
  auto bytes = small.Serialize();
  ASSERT_TRUE(bytes.Ok());
  auto end = big.Parse(*bytes, 0);
  ASSERT_TRUE(end.Ok());
  auto again = big.Serialize();
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(*again, *bytes);
}

// ---- encoders refuse what would not read back as the same record ----

struct RefusalCase {
  std::string name;
  std::function<Result<Buffer>()> encode;
  // Size has no way to report an error, so for a refused record it still returns a number, and
  // that number is pinned too.
  std::function<uint32_t()> size;
  uint32_t expected_size;
};

TEST(ChannelRecords, EncodersRefuseAbsentEntriesAndCountsThatDisagree) {
  auto docsAbsent = SampleDocuments(3);
  // The gap is in the middle of the list. Skipping it silently would produce bytes that read back
  // with the bodies in other places.
  docsAbsent.ProveBodys.ProveBodys[1].reset();
  const uint32_t bodySize = SampleBody(1).Size();

  auto listShort = SampleDocuments(2).ProveBodys;
  // For the body list, Size follows the smaller of count and entries: count 3 with two bodies
  // gives two, count 1 with two bodies gives one.
  listShort.Count = 3;
  auto listLong = SampleDocuments(2).ProveBodys;
  listLong.Count = 1;

  auto checkerAbsent = SampleTransfer(2, 3);
  checkerAbsent.ChannelTransferProveHashHalfCheckers[2].reset();
  auto addressCount = SampleTransfer(2, 1);
  // For the transfer, Size goes by the entries present and not by the counts: three addresses
  // under a count of 2 are counted as 3 * 21 bytes.
  addressCount.MustSignAddresses.emplace_back(Filled(21, 1));
  auto channelCount = SampleTransfer(2, 1);
  channelCount.ChannelCount = 2;
  auto signCount = SampleTransfer(2, 1);
  signCount.MustSigns.pop_back();
  // One more signer than a byte can count. The count is set to 0, the value 256 wraps to, so a
  // comparison done in eight bits would wrongly find the lists in order.
  auto tooMany = SampleTransfer(255, 1);
  tooMany.MustSignAddresses.emplace_back(Filled(21, 2));
  tooMany.MustSigns.push_back(Entry(3));
  tooMany.MustSignCount = 0;  // 256 wrapped

  std::vector<RefusalCase> cases = {
      {"absent prove body", [&] { return docsAbsent.ProveBodys.Serialize(); },
       [&] { return docsAbsent.ProveBodys.Size(); }, 1 + 2 * bodySize},
      {"documents with an absent prove body", [&] { return docsAbsent.Serialize(); },
       [&] { return docsAbsent.Size(); }, 1 + 2 * bodySize + docsAbsent.ChainPayment.Size()},
      {"list count above its entries", [&] { return listShort.Serialize(); },
       [&] { return listShort.Size(); }, 1 + 2 * bodySize},
      {"list count below its entries", [&] { return listLong.Serialize(); },
       [&] { return listLong.Size(); }, 1 + bodySize},
      {"absent half-checker", [&] { return checkerAbsent.Serialize(); },
       [&] { return checkerAbsent.Size(); }, 23 + 2 * 21 + 2 * 16 + 2 * 97},
      {"absent half-checker, unsigned form", [&] { return checkerAbsent.SerializeNoSign(); },
       [&] { return checkerAbsent.Size(); }, 23 + 2 * 21 + 2 * 16 + 2 * 97},
      {"address count", [&] { return addressCount.SerializeForPrefixSignStuff(); },
       [&] { return addressCount.Size(); }, 23 + 3 * 21 + 16 + 2 * 97},
      {"channel count", [&] { return channelCount.SerializeNoSign(); },
       [&] { return channelCount.Size(); }, 275},
      {"signature count", [&] { return signCount.Serialize(); },
       [&] { return signCount.Size(); }, 275 - 97},
      {"256 must-sign addresses", [&] { return tooMany.Serialize(); },
       [&] { return tooMany.Size(); }, 23 + 256 * 21 + 16 + 256 * 97},
  };
  // The encoders and sizes run here through references to the records above, which must therefore
  // stay alive until the loop ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.encode();
    EXPECT_TRUE(bytes.Failed());
    EXPECT_EQ(c.size(), c.expected_size);
  }
  // Hashing and signature checks report the refusal instead of hashing.
  EXPECT_TRUE(checkerAbsent.GetSignStuffHash().Failed());
  // The counts of this transfer agree, so the earlier checks pass and the encoder's own error is
  // what comes back, unchanged.
  EXPECT_EQ(checkerAbsent.CheckMustAddressAndSigns(), checkerAbsent.SerializeNoSign().Err());
  // An address filled with 0x30 is the first one listed, so the failure cannot be put down to an
  // unknown address.
  EXPECT_EQ(checkerAbsent.CheckOneAddressSign(Filled(21, 0x30)), checkerAbsent.SerializeNoSign().Err());
  EXPECT_TRUE(tooMany.GetSignStuffHash().Failed());
}

TEST(ChannelRecords, FailedAppendLeavesTheBufferAsItWas) {
  OffChainCrossNodeSimplePaymentReconciliationBill bill = SampleBill();
  // The prove body comes before the transfer on the wire and encodes without trouble. The failure
  // thus arrives late, when bytes may already have been appended that have to be taken back.
  bill.ChannelChainTransferData.ChannelTransferProveHashHalfCheckers[0].reset();
  Buffer out = {9, 8, 7};
  EXPECT_TRUE(bill.SerializeTo(out).Failed());
  EXPECT_TRUE(bill.SerializeWithTypeCodeTo(out).Failed());
  EXPECT_EQ(out, (Buffer{9, 8, 7}));
  EXPECT_TRUE(bill.SerializeWithTypeCode().Failed());
  // This helper has no error to return; an empty buffer is its sign of failure, and callers have
  // to look for it.
  EXPECT_TRUE(SerializeReconciliationBalanceBillWithPrefixTypeCode(bill).empty());
  EXPECT_TRUE(bill.CheckValidity().Failed());
}

// ---- the bill factory ----

TEST(BillFactory, ReadsEitherKindBackWithTheSameEncoding) {
  // Held through the base type, as the factory returns them, so that the calls below go through
  // the shared interface.
  std::vector<std::shared_ptr<const ReconciliationBalanceBill>> bills = {
      std::make_shared<OffChainCrossNodeSimplePaymentReconciliationBill>(SampleBill()),
      std::make_shared<OffChainFormPaymentChannelRealtimeReconciliation>(SampleReconciliation())};
  for (const auto& bill : bills) {
    SCOPED_TRACE(bill->TypeCode());
    const Buffer bytes = SerializeReconciliationBalanceBillWithPrefixTypeCode(*bill);
    // The extra byte is the type code, which Size does not include.
    ASSERT_EQ(bytes.size(), bill->Size() + 1);
    auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(bytes, 0);
    ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
    EXPECT_EQ(parsed->Seek, bytes.size());
    EXPECT_EQ(parsed->Bill->TypeCode(), bill->TypeCode());
    EXPECT_EQ(SerializeReconciliationBalanceBillWithPrefixTypeCode(*parsed->Bill), bytes);
    EXPECT_EQ(parsed->Bill->GetReuseVersionAndAutoNumber(), bill->GetReuseVersionAndAutoNumber());
    EXPECT_EQ(parsed->Bill->GetTimestamp(), bill->GetTimestamp());

    // A bill inside a larger buffer: the seek of the first further byte.
    Buffer framed = {0x55, 0x66};
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    framed.insert(framed.end(), {1, 2, 3});
    // The parse starts at the type byte, here at index 2, and the returned seek is again a
    // position in the whole buffer.
    auto inner = ParseReconciliationBalanceBillByPrefixTypeCode(framed, 2);
    ASSERT_TRUE(inner.Ok());
    EXPECT_EQ(inner->Seek, 2 + bytes.size());
  }
}

TEST(BillFactory, RefusesMissingBytesAndUnknownTypes) {
  const Buffer bill = SerializeReconciliationBalanceBillWithPrefixTypeCode(SampleReconciliation());
  struct Case {
    std::string name;
    Buffer buf;
    uint32_t seek;
    std::string text;  // empty: any text
  };
  Buffer type0 = bill;
  // Only the type byte is altered, the rest is still a well-formed reconciliation. The refusal
  // therefore has to come from the type and not from the body.
  type0[0] = 0;
  Buffer type3 = bill;
  type3[0] = 3;
  Buffer type255 = bill;
  type255[0] = 255;
  std::vector<Case> cases = {
      {"empty buffer", {}, 0, ""},
      {"seek at the end", bill, static_cast<uint32_t>(bill.size()), ""},
      {"seek past the end", bill, static_cast<uint32_t>(bill.size() + 5), ""},
      {"type 0", type0, 0, "Unsupported bill type <0>"},
      {"type 3", type3, 0, "Unsupported bill type <3>"},
      {"type 255", type255, 0, "Unsupported bill type <255>"},
      {"type byte only", {2}, 0, "[bytesParse] seek out of buf len."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(c.buf, c.seek);
    ASSERT_TRUE(parsed.Failed());
    // Buffers without a type byte must fail, but the wording of that error is left open.
    if (!c.text.empty()) {
      EXPECT_EQ(parsed.Err().Text(), c.text);
    }
  }
}

TEST(BillFactory, EveryStrictPrefixOfATypedBillFails) {
  for (const auto& c : AllRecords()) {
    // Picks the two records that are bills with a type code. The names must match those given in
    // AllRecords exactly.
    if (c.name != "simple-payment bill" && c.name != "reconciliation with satoshi") continue;
    SCOPED_TRACE(c.name);
    auto body = c.serialize();
    ASSERT_TRUE(body.Ok());
    Buffer typed = {static_cast<uint8_t>(c.name == "simple-payment bill" ? 1 : 2)};
    typed.insert(typed.end(), body->begin(), body->end());
    // Starts at 1 because the empty buffer has no type byte and is covered in the test before.
    for (uint32_t cut = 1; cut < typed.size(); ++cut) {
      Buffer prefix(typed.begin(), typed.begin() + cut);
      auto parsed = ParseReconciliationBalanceBillByPrefixTypeCode(prefix, 0);
      ASSERT_TRUE(parsed.Failed()) << cut;
      // The layout describes the body without the type byte, so a cut at byte 5 of the typed form
      // is a cut at byte 4 of the layout.
      EXPECT_EQ(parsed.Err().Text(), CutError(c.layout, cut - 1)) << cut;
    }
  }
}

// ---- getters and conversions that need no keys ----

TEST(ChannelRecords, SatoshiCountsReadAsZeroWhenAbsentOrZero) {
  // The sample has no satoshi counts. The getters hide whether a count is absent or zero, although
  // the two encode differently.
  auto r = SampleReconciliation();
  EXPECT_EQ(r.GetLeftSatoshi().V, 0u);
  r.LeftSatoshi = Sat(0);
  r.RightSatoshi = Sat(12);
  EXPECT_EQ(r.GetLeftSatoshi().V, 0u);
  EXPECT_EQ(r.GetRightSatoshi().V, 12u);
  auto onchain = r.ConvertToOnChain();
  EXPECT_EQ(onchain.GetLeftSatoshi().V, 0u);
  EXPECT_EQ(onchain.GetRightSatoshi().V, 12u);
}

TEST(ChannelRecords, ConvertCarriesTheBodyAndOnlyNonZeroSatoshiCounts) {
  auto bill = SampleBill();
  auto& body = bill.ChannelChainTransferTargetProveBody;
  // A zero count in the body becomes an absent one in the reconciliation, whereas 42 is carried
  // over. The pay satoshi has no counterpart there.
  body.LeftSatoshi = Sat(0);
  body.RightSatoshi = Sat(42);
  body.PaySatoshi = Sat(5);
  const Buffer before = SerializeReconciliationBalanceBillWithPrefixTypeCode(bill);
  auto r = bill.ConvertToRealtimeReconciliation();
  // Encoding the bill before and after shows that the conversion leaves its source untouched.
  EXPECT_EQ(SerializeReconciliationBalanceBillWithPrefixTypeCode(bill), before);
  EXPECT_EQ(r.ChannelId, body.ChannelId);
  EXPECT_EQ(r.ReuseVersion, body.ReuseVersion);
  EXPECT_EQ(r.BillAutoNumber, body.BillAutoNumber);
  EXPECT_EQ(r.LeftBalance, body.LeftBalance);
  EXPECT_EQ(r.RightBalance, body.RightBalance);
  EXPECT_EQ(r.LeftAddress, body.LeftAddress);
  EXPECT_EQ(r.RightAddress, body.RightAddress);
  EXPECT_EQ(r.Timestamp.V, bill.ChannelChainTransferData.Timestamp.V);
  EXPECT_FALSE(r.LeftSatoshi.NotEmpty.Check());
  EXPECT_TRUE(r.RightSatoshi.NotEmpty.Check());
  EXPECT_EQ(r.RightSatoshi.ValueSAT.V, 42u);
  // The bill's signatures cover the transfer and not the reconciliation, so they cannot be carried
  // over and both places start out empty.
  EXPECT_EQ(r.LeftSign, fields::CreateEmptySign());
  EXPECT_EQ(r.RightSign, fields::CreateEmptySign());
  // Only the right satoshi count is present, which adds 8 to the base size of 277.
  EXPECT_EQ(r.Size(), 277u + 8);
}

TEST(ChannelRecords, BillGettersComeFromTheBodyAndTheTransfer) {
  auto bill = SampleBill();
  EXPECT_EQ(bill.TypeCode(), 1);
  // The expected values are those SampleBody derives from channel number 1, while the timestamp is
  // the one from the transfer.
  EXPECT_EQ(bill.GetChannelId(), Filled(16, 1));
  EXPECT_EQ(bill.GetReuseVersion(), 3u);
  EXPECT_EQ(bill.GetAutoNumber(), 9u);
  EXPECT_EQ(bill.GetLeftBalance(), Quvo(6));
  EXPECT_EQ(bill.GetRightBalance(), Quvo(4));
  EXPECT_EQ(bill.GetLeftAddress(), Filled(21, 0xa1));
  EXPECT_EQ(bill.GetRightAddress(), Filled(21, 0xb1));
  EXPECT_EQ(bill.GetTimestamp(), 1700000000u);
  EXPECT_EQ(SampleReconciliation().TypeCode(), 2);
  EXPECT_TRUE(SampleReconciliation().CheckValidity().Ok());
}

TEST(ChannelRecords, ValidityNeedsTheBodysHalfCheckerAnywhereInTheTransfer) {
  auto bill = SampleBill();
  auto checker = bill.ChannelChainTransferTargetProveBody.GetSignStuffHashHalfChecker();
  ASSERT_TRUE(checker.Ok());
  auto& checkers = bill.ChannelChainTransferData.ChannelTransferProveHashHalfCheckers;
  // The real half-checker starts in the last place; the loop swaps it to places 0, 1 and 2 in turn
  // and swaps it back each time.
  checkers = {fields::Bytes16(Filled(16, 1)), fields::Bytes16(Filled(16, 2)), *checker};
  bill.ChannelChainTransferData.ChannelCount = 3;
  for (int position = 0; position < 3; ++position) {
    std::swap(checkers[static_cast<size_t>(position)], checkers[2]);
    EXPECT_TRUE(bill.CheckValidity().Ok()) << position;
    std::swap(checkers[static_cast<size_t>(position)], checkers[2]);
  }
  checkers.erase(checkers.begin() + 2);
  // The count is lowered together with the list, so that the missing half-checker is the one thing
  // wrong with the bill.
  bill.ChannelChainTransferData.ChannelCount = 2;
  EXPECT_EQ(bill.CheckValidity().Text(),
            "ProveBody's HashHalfChecker <" + checker->ToHex() +
                "> not included in ChannelTransferProveHashHalfCheckers.");
}

TEST(ChannelRecords, ValidityFailsAfterAnyChangeToTheProveBody) {
  auto bill = SampleBill();
  auto checker = bill.ChannelChainTransferTargetProveBody.GetSignStuffHashHalfChecker();
  ASSERT_TRUE(checker.Ok());
  // Replaces the filler with the real half-checker. The sample's channel count is already 1, so
  // the bill is valid before the changes begin.
  bill.ChannelChainTransferData.ChannelTransferProveHashHalfCheckers = {*checker};
  ASSERT_TRUE(bill.CheckValidity().Ok());
  using Change = std::function<void(ChannelChainTransferProveBodyInfo&)>;
  // Each entry alters one field by the least that changes its bytes. Even a satoshi count going
  // from absent to zero has to be noticed, as one byte becomes nine.
  std::vector<std::pair<std::string, Change>> changes = {
      {"ChannelId", [](auto& b) { b.ChannelId.Bytes[15] ^= 1; }},
      {"ReuseVersion", [](auto& b) { b.ReuseVersion.V += 1; }},
      {"BillAutoNumber", [](auto& b) { b.BillAutoNumber.V += 1; }},
      {"PayDirection", [](auto& b) { b.PayDirection.V = 1; }},
      {"PayAmount", [](auto& b) { b.PayAmount.Numeral[0] ^= 1; }},
      {"PaySatoshi", [](auto& b) { b.PaySatoshi = Sat(0); }},
      {"LeftBalance", [](auto& b) { b.LeftBalance.Unit -= 1; }},
      {"RightBalance", [](auto& b) { b.RightBalance.Dist = -1; }},
      {"LeftSatoshi", [](auto& b) { b.LeftSatoshi = Sat(1); }},
      {"RightSatoshi", [](auto& b) { b.RightSatoshi = Sat(1); }},
      {"LeftAddress", [](auto& b) { b.LeftAddress.Bytes[0] ^= 0x80; }},
      {"RightAddress", [](auto& b) { b.RightAddress.Bytes[20] ^= 1; }},
  };
  for (const auto& [name, change] : changes) {
    // Every change is made on a new copy, so its effect is not hidden or caused by an earlier one.
    auto copy = bill;
    change(copy.ChannelChainTransferTargetProveBody);
    EXPECT_TRUE(copy.CheckValidity().Failed()) << name;
  }
}

TEST(ChannelRecords, HashesCoverExactlyTheSignedFields) {
  auto r = SampleReconciliation();
  auto base = r.SignStuffHash();
  ASSERT_TRUE(base.Ok());
  using Change = std::function<void(OffChainFormPaymentChannelRealtimeReconciliation&)>;
  // The last value says whether the hash must change. Addresses, timestamp and signatures lie
  // outside the signed part of a reconciliation, so altering them must leave the hash alone.
  std::vector<std::tuple<std::string, Change, bool>> changes = {
      {"ChannelId", [](auto& x) { x.ChannelId.Bytes[0] ^= 1; }, true},
      {"ReuseVersion", [](auto& x) { x.ReuseVersion.V ^= 1; }, true},
      {"BillAutoNumber", [](auto& x) { x.BillAutoNumber.V ^= 1; }, true},
      {"LeftBalance", [](auto& x) { x.LeftBalance.Numeral[0] ^= 1; }, true},
      {"RightBalance", [](auto& x) { x.RightBalance.Unit ^= 1; }, true},
      {"LeftSatoshi", [](auto& x) { x.LeftSatoshi = Sat(0); }, true},
      {"RightSatoshi", [](auto& x) { x.RightSatoshi = Sat(3); }, true},
      {"LeftAddress", [](auto& x) { x.LeftAddress.Bytes[0] ^= 1; }, false},
      {"RightAddress", [](auto& x) { x.RightAddress.Bytes[0] ^= 1; }, false},
      {"Timestamp", [](auto& x) { x.Timestamp.V ^= 1; }, false},
      {"LeftSign", [](auto& x) { x.LeftSign.Signature.Bytes[0] ^= 1; }, false},
  };
  for (const auto& [name, change, covered] : changes) {
    auto copy = r;
    change(copy);
    auto hash = copy.SignStuffHash();
    ASSERT_TRUE(hash.Ok());
    // Compares in both directions: a covered field that leaves the hash as it was fails, and so
    // does an uncovered one that changes it.
    EXPECT_EQ(hash->Bytes != base->Bytes, covered) << name;
  }
  auto core = r.SerializeForSign();
  ASSERT_TRUE(core.Ok());
  EXPECT_EQ(base->Bytes, fields::CalculateHash(*core).Bytes);
  auto onchain = r.ConvertToOnChain().SignStuffHash();
  ASSERT_TRUE(onchain.Ok());
  // The on-chain basis has the same signed bytes, so a signature made over one form also fits the
  // other.
  EXPECT_EQ(onchain->Bytes, base->Bytes);

  auto t = SampleTransfer(3, 2);
  auto tBase = t.GetSignStuffHash();
  ASSERT_TRUE(tBase.Ok());
  using TChange = std::function<void(OffChainFormPaymentChannelTransfer&)>;
  // Unlike in a reconciliation, the timestamp and addresses of a transfer are signed. Only the
  // signature entries, with their keys, stay outside the hash.
  std::vector<std::tuple<std::string, TChange, bool>> tChanges = {
      {"Timestamp", [](auto& x) { x.Timestamp.V += 1; }, true},
      {"OrderNote", [](auto& x) { x.OrderNoteHashHalfChecker.Bytes[3] ^= 1; }, true},
      {"address", [](auto& x) { x.MustSignAddresses[2].Bytes[20] ^= 1; }, true},
      {"half-checker", [](auto& x) { x.ChannelTransferProveHashHalfCheckers[1]->Bytes[0] ^= 1; }, true},
      {"signature", [](auto& x) { x.MustSigns[0].Signature.Bytes[0] ^= 1; }, false},
      {"key", [](auto& x) { x.MustSigns[1].PublicKey.Bytes[1] ^= 1; }, false},
  };
  for (const auto& [name, change, covered] : tChanges) {
    auto copy = t;
    change(copy);
    auto hash = copy.GetSignStuffHash();
    ASSERT_TRUE(hash.Ok());
    EXPECT_EQ(hash->Bytes != tBase->Bytes, covered) << name;
  }
  // Encoding t again also shows that the changes made to the copies did not reach the original.
  auto nosign = t.SerializeNoSign();
  ASSERT_TRUE(nosign.Ok());
  EXPECT_EQ(tBase->Bytes, fields::CalculateHash(*nosign).Bytes);
}

TEST(ChannelRecords, MustSignCountAndLengthsAreCheckedFirst) {
  struct Case {
    std::string name;
    OffChainFormPaymentChannelTransfer transfer;
    std::string text;
  };
  auto one = SampleTransfer(1, 1);
  // One signer is too few and 201 are too many, even though the lists agree with the counts in
  // both cases.
  auto over = SampleTransfer(201, 1);
  auto threeListed = SampleTransfer(2, 1);
  // The count itself is in range here, so the check goes on to the list lengths and reports those
  // with a different text.
  threeListed.MustSignAddresses.emplace_back(Filled(21, 9));
  auto oneSign = SampleTransfer(2, 1);
  oneSign.MustSigns.pop_back();
  auto zero = SampleTransfer(0, 0);
  std::vector<Case> cases = {
      {"count 1", one, "MustSignCount error."},
      {"count 201", over, "MustSignCount error."},
      {"count 0", zero, "MustSignCount error."},
      {"three addresses for count 2", threeListed, "Addresses or Signs length error."},
      {"one entry for count 2", oneSign, "Addresses or Signs length error."},
  };
  for (const auto& c : cases) {
    // The filler signatures could never verify, so getting these texts shows that the counts and
    // lengths are looked at before any signature.
    EXPECT_EQ(c.transfer.CheckMustAddressAndSigns().Text(), c.text) << c.name;
    EXPECT_EQ(c.transfer.VerifySignature().Text(), c.text) << c.name;
  }
  // The transfer's validity check passes with filler signatures, so it is no substitute for
  // verifying them.
  EXPECT_TRUE(SampleTransfer(2, 1).CheckValidity().Ok());
}

}  // namespace
}  // namespace varkel::channel
