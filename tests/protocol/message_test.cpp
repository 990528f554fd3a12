// The wire messages: every kind round-trips byte for byte, the known wire
// forms come out exactly, and every malformed frame fails with an error.

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/bill.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "protocol/alloc_watch.hpp"
#include "protocol/message_samples.hpp"
#include "protocol/messages.hpp"

namespace varkel::protocol {
namespace samples {
// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of Sample.
// Failures then show the sample's name in place of a dump of the object's bytes.
void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }
}  // namespace samples
namespace {

using samples::AllSamples;
using samples::Pattern;

std::string Hex(const Buffer& b) { return ToHex(b); }
std::string HexText(const std::string& s) { return ToHex(AsBytes(s)); }

// Does not end the run: bad hex records a failure and yields an empty buffer, with which the
// calling test goes on.
Buffer FromHexOrDie(const std::string& hex) {
  auto r = FromHex(hex);
  EXPECT_TRUE(r.Ok()) << hex;
  return r.Ok() ? *r : Buffer{};
}

// Wire forms given as known answers, by sample name.
const std::map<std::string, std::string>& KnownWireForms() {
  // A sample without an entry skips this comparison, and a key that matches no sample is never
  // looked up. The literals are split at field borders: in "error", 00 is the type byte, 0201 the
  // code 513 and 000d the length of the 13 letters that follow.
  static const std::map<std::string, std::string> known = {
      {"error", "00" "0201" "000d" + HexText("login refused")},
      {"displacement", "01"},
      {"login_reply_no_bill", "02" "0001" "00"},
      {"prequery_reply_error", "03" "0003" "0007" + HexText("no path")},
      {"prequery_reply_no_paths", "03" "0000" "0005" + HexText("notes") + "00"},
      {"login", "04" "0001" + Hex(Pattern(16, 0xC0)) + Hex(Pattern(21, 0x10)) + "02" "5553"},
      {"logout", "0500"},
      {"prequery", "06" "f6fe04d2" "0d" + HexText("payee_address")},
      {"initiate", "07" "0102030405060708" "006553f100" + Hex(Pattern(16, 0xA0)) + "f00114" "f80105" "0a" +
                       HexText("addr_payee") + "03" "0000000b" "00000016" "00000021"},
      {"signature_empty", "0a" "000000000000002a" "00"},
      {"statement_success", "0c0000"},
      {"client_reconciliation", "0d" + Hex(Pattern(33, 0x21)) + Hex(Pattern(64, 0x61))},
      {"heartbeat", "0f"},
      {"route_end_close", "f9"},
      {"route_request_updates", "fb00000001"},
      {"route_request_relationships", "fd"},
      {"route_service_nodes", "fe" "00000007" "000000"},
      {"route_request_service_nodes", "ff"},
  };
  return known;
}

// Body sizes the record layouts fix, by sample name.
const std::map<std::string, uint32_t>& KnownSizes() {
  // The sizes leave out the type byte. For "login" they add up as 2 for the version, 16 for the
  // channel id, 21 for the address, 1 for the text length and 2 for "US", which makes 42.
  static const std::map<std::string, uint32_t> known = {
      {"login", 42},
      {"login_reply_no_bill", 3},
      // 4 + a reconciliation of one-byte numerals and no satoshi counts (277).
      {"login_reply_reconciliation", 281},
      // 4 + prove body (92) + transfer of 2 signers and 1 half-checker (275).
      {"login_reply_simple_bill", 371},
      {"initiate", 59},
      {"prove_body", 9 + 92},
      {"signature_empty", 9},
      {"signature_two", 8 + 1 + 2 * 97},
      {"client_reconciliation", 97},
      {"servicer_reconciliation", 97},
      {"heartbeat", 0},
      {"route_service_nodes", 7},
  };
  return known;
}

// Runs each test below once per entry of AllSamples, so a new sample is covered without a test of
// its own.
class EveryKind : public testing::TestWithParam<samples::Sample> {};

TEST_P(EveryKind, RoundTripsByteForByte) {
  const Message& msg = *GetParam().msg;
  auto bytes = msg.SerializeWithType();
  ASSERT_TRUE(bytes.Ok()) << bytes.Err().Text();
  // Stops the test before the first byte is read from an empty buffer.
  ASSERT_FALSE(bytes->empty());
  EXPECT_EQ((*bytes)[0], msg.Type());
  // Size counts the body alone, hence the 1 for the type byte: a heartbeat has size 0 and a frame
  // of one byte.
  EXPECT_EQ(bytes->size(), size_t{msg.Size()} + 1);

  auto body = msg.Serialize();
  ASSERT_TRUE(body.Ok());
  EXPECT_EQ(Buffer(bytes->begin() + 1, bytes->end()), *body);

  auto known = KnownWireForms().find(GetParam().name);
  if (known != KnownWireForms().end()) {
    EXPECT_EQ(Hex(*bytes), known->second);
  }
  auto size = KnownSizes().find(GetParam().name);
  if (size != KnownSizes().end()) {
    EXPECT_EQ(msg.Size(), size->second);
  }

  auto parsed = ParseMessage(*bytes);
  ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
  EXPECT_EQ((*parsed)->Type(), msg.Type());
  EXPECT_EQ((*parsed)->Size(), msg.Size());
  auto again = (*parsed)->SerializeWithType();
  ASSERT_TRUE(again.Ok());
  // Comparing the second serialization covers the fields of every kind without naming them, and
  // hex keeps a mismatch readable.
  EXPECT_EQ(Hex(*again), Hex(*bytes));

  // The body's own Parse ends exactly behind the body.
  auto end = std::const_pointer_cast<Message>(*parsed)->Parse(*bytes, 1);
  ASSERT_TRUE(end.Ok());
  // Parse returns a position in the whole buffer, not a length: started at 1 on a login frame of
  // 43 bytes it returns 43.
  EXPECT_EQ(*end, bytes->size());
}

TEST_P(EveryKind, IgnoresBytesBehindTheBody) {
  auto bytes = GetParam().msg->SerializeWithType();
  ASSERT_TRUE(bytes.Ok());
  Buffer longer = *bytes;
  // 05 and 0F are type bytes themselves, so this also shows that a second message behind the first
  // is left alone.
  for (uint8_t extra : {0x00, 0xFF, 0x05, 0x0F}) longer.push_back(extra);
  auto parsed = ParseMessage(longer);
  ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
  auto again = (*parsed)->SerializeWithType();
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(Hex(*again), Hex(*bytes));
}

// Holds only while no body ends in a part that may be left out: a frame cut before such a part
// would still parse. The loop starts with the empty buffer and stops one byte short of the full
// frame, so for a heartbeat the empty prefix is the only one.
TEST_P(EveryKind, EveryStrictPrefixFails) {
  auto bytes = GetParam().msg->SerializeWithType();
  ASSERT_TRUE(bytes.Ok());
  for (size_t n = 0; n < bytes->size(); ++n) {
    // A copy of exactly n bytes, so a read past it is seen by ASan.
    Buffer prefix(bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(n));
    auto parsed = ParseMessage(prefix);
    EXPECT_FALSE(parsed.Ok()) << "prefix of " << n << " bytes parsed";
  }
}

TEST_P(EveryKind, ParsesAtAPositionInsideALargerBuffer) {
  auto bytes = GetParam().msg->SerializeWithType();
  ASSERT_TRUE(bytes.Ok());
  // These values (170, 187, 204) are unassigned type bytes, so a parser that ignored the position
  // would fail here instead of passing by luck.
  Buffer framed = {0xAA, 0xBB, 0xCC};
  framed.insert(framed.end(), bytes->begin(), bytes->end());
  auto parsed = ParseMessage(framed, 3);
  ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
  auto again = (*parsed)->SerializeWithType();
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(Hex(*again), Hex(*bytes));
}

INSTANTIATE_TEST_SUITE_P(Samples, EveryKind, testing::ValuesIn(AllSamples()),
                         [](const testing::TestParamInfo<samples::Sample>& info) { return info.param.name; });

TEST(ParseMessage, CoversAllTwentyThreeTypeBytes) {
  std::map<uint8_t, bool> seen;
  // Marks the kinds that have a sample. Looking up an unmarked byte below inserts false, so a kind
  // without a sample fails under its own number.
  for (const auto& s : AllSamples()) seen[s.msg->Type()] = true;
  for (int t = 0; t <= 15; ++t) EXPECT_TRUE(seen[static_cast<uint8_t>(t)]) << t;
  // The counter is an int because a uint8_t never exceeds 255 and the loop would not end.
  for (int t = 249; t <= 255; ++t) EXPECT_TRUE(seen[static_cast<uint8_t>(t)]) << t;
}

TEST(ParseMessage, RefusesEveryUnassignedTypeByte) {
  for (int t = 16; t <= 248; ++t) {
    // Tries the type byte alone and with four bytes behind it: the refusal must name the type in
    // both cases and not depend on the frame's length.
    for (const Buffer& frame : {Buffer{static_cast<uint8_t>(t)}, Buffer{static_cast<uint8_t>(t), 0, 0, 0, 0}}) {
      auto parsed = ParseMessage(frame);
      ASSERT_FALSE(parsed.Ok());
      EXPECT_EQ(parsed.Err().Text(), "Unsupported message type <" + std::to_string(t) + ">");
    }
  }
}

TEST(ParseMessage, RefusesAnEmptyBufferAndAPositionAtOrPastItsEnd) {
  EXPECT_FALSE(ParseMessage(Buffer{}).Ok());
  EXPECT_FALSE(ParseMessage(ByteView{}).Ok());
  const Buffer heartbeat = {0x0F};
  EXPECT_TRUE(ParseMessage(heartbeat, 0).Ok());
  EXPECT_FALSE(ParseMessage(heartbeat, 1).Ok());
  // The largest position catches a bounds check that adds to it: in 32 bits, UINT32_MAX + 1 wraps
  // to 0 and would seem to lie inside the buffer.
  EXPECT_FALSE(ParseMessage(heartbeat, UINT32_MAX).Ok());
}

TEST(ParseMessage, BuildsTheKindItsByteNames) {
  // The two bytes behind the heartbeat's type byte do not belong to it and are ignored.
  auto parsed = ParseMessage(FromHexOrDie("0f" "0102"));
  ASSERT_TRUE(parsed.Ok());
  EXPECT_NE(MessageCast<MsgHeartbeat>(*parsed), nullptr);
  // A cast to another kind gives null rather than a wrongly typed pointer, for a shared pointer
  // here and for a raw one on the next line.
  EXPECT_EQ(MessageCast<MsgDisplacementOffline>(*parsed), nullptr);
  EXPECT_EQ(MessageCast<MsgLogin>(parsed->get()), nullptr);

  // The serialized buffer is a temporary that is gone after this statement, so the checks below
  // rely on the parsed message owning its fields.
  auto login = ParseMessage(*samples::SampleLogin()->SerializeWithType());
  ASSERT_TRUE(login.Ok());
  auto typed = MessageCast<MsgLogin>(*login);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->ProtocolVersion.V, 1);
  EXPECT_EQ(typed->ChannelId.Bytes, Pattern(16, 0xC0));
  EXPECT_EQ(typed->CustomerAddress.Bytes, Pattern(21, 0x10));
  EXPECT_EQ(typed->LanguageSet.Str, "US");
  // A null message is allowed as input and stays null.
  EXPECT_EQ(MessageCast<MsgLogin>(MessagePtr()), nullptr);
}

// Frames that are cut short or malformed, with the error they must give.
struct BadFrame {
  // Serves as the gtest parameter name too, so it must be unique and free of spaces and
  // punctuation other than the underscore.
  std::string name;
  // The whole frame, type byte included.
  std::string hex;
  std::string error;  // empty: any error
};

void PrintTo(const BadFrame& f, std::ostream* os) { *os << f.name; }

class BadFrames : public testing::TestWithParam<BadFrame> {};

TEST_P(BadFrames, FailWithTheFieldsError) {
  Buffer frame = FromHexOrDie(GetParam().hex);
  auto parsed = ParseMessage(frame);
  // Has to stop the test on success, since there would be no error to read below.
  ASSERT_FALSE(parsed.Ok());
  if (!GetParam().error.empty()) {
    EXPECT_EQ(parsed.Err().Text(), GetParam().error);
  }
}

// Error texts are compared letter for letter, including the two spellings of the length error, so
// a change of wording in the fields has to be repeated here. Most frames announce more than they
// carry: "error_text_past_end" promises 5 bytes of text and has 4, and
// "initiate_node_count_past_end" promises 255 node ids and has one.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFrames,
    testing::Values(
        BadFrame{"error_text_past_end", "00" "0001" "0005" "41424344", "Str length error"},
        BadFrame{"error_code_cut", "00" "00", "[varIntParse] seek out of buf len."},
        BadFrame{"login_reply_bill_announced_missing", "02" "0001" "01", ""},
        BadFrame{"login_reply_presence_two_no_bill", "02" "0001" "02", ""},
        BadFrame{"login_reply_unknown_bill_type", "02" "0001" "01" "07", "Unsupported bill type <7>"},
        BadFrame{"prequery_reply_more_paths_than_frame", "03" "0000" "0000" "03" "00" "0000" "0000",
                 "[varIntParse] seek out of buf len."},
        BadFrame{"initiate_node_count_past_end", "07" "0102030405060708" "006553f100" "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
                 "0000" "0000" "00" "ff" "00000001", "[varIntParse] seek out of buf len."},
        BadFrame{"signature_count_past_end", "0a" "000000000000002a" "02" "00", "[bytesParse] seek out of buf len."},
        BadFrame{"reconciliation_sign_cut", "0d" "0102", "[bytesParse] seek out of buf len."},
        BadFrame{"route_text_16mib_in_5_bytes", "fc" "ffffff" "00", "Str lenght error"},
        BadFrame{"route_nodes_text_cut", "fe" "00000001" "000010" "41", "Str lenght error"},
        BadFrame{"route_updates_status_only", "fa" "01", "[StringMax16777215.Parse] seek out of buf len."}),
    [](const testing::TestParamInfo<BadFrame>& info) { return info.param.name; });

TEST(LoginReply, ReadsAnyNonZeroPresenceByteAsABill) {
  auto bill = samples::SampleReconciliation();
  auto sample = samples::SampleLoginReply(bill);
  auto bytes = sample->SerializeWithType();
  ASSERT_TRUE(bytes.Ok());
  // Offsets in the frame: 0 is the type byte, 1 and 2 the version, 3 the presence byte, and 4 the
  // bill's own type code.
  EXPECT_EQ((*bytes)[3], 1);
  EXPECT_EQ((*bytes)[4], channel::kBillTypeRealtimeReconciliation);
  (*bytes)[3] = 2;
  auto parsed = ParseMessage(*bytes);
  ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
  auto reply = MessageCast<MsgLoginCheckLastestBill>(*parsed);
  ASSERT_NE(reply, nullptr);
  // The flag keeps the raw byte 2 instead of turning it into 1; writing the same frame again
  // depends on that.
  EXPECT_EQ(reply->BillIsExistent.V, 2);
  ASSERT_NE(reply->LastBill, nullptr);
  EXPECT_EQ(reply->LastBill->TypeCode(), channel::kBillTypeRealtimeReconciliation);
  EXPECT_EQ(reply->LastBill->GetAutoNumber(), 9u);
  // The presence byte is written back as held.
  auto again = reply->SerializeWithType();
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(Hex(*again), Hex(*bytes));
}

TEST(LoginReply, AnnouncedBillThatIsMissingGivesTheBillFactorysError) {
  for (const char* hex : {"02" "0001" "01", "02" "0001" "02"}) {
    const Buffer frame = FromHexOrDie(hex);
    // Position 4 is the end of these 4-byte frames, just where the message hands over to the
    // factory. Taking the expected text from the factory itself keeps this test valid if its
    // wording changes.
    auto factory = channel::ParseReconciliationBalanceBillByPrefixTypeCode(frame, 4);
    ASSERT_FALSE(factory.Ok());
    auto parsed = ParseMessage(frame);
    ASSERT_FALSE(parsed.Ok()) << hex;
    EXPECT_EQ(parsed.Err().Text(), factory.Err().Text()) << hex;
  }
}

TEST(LoginReply, WithoutABillIgnoresWhatFollowsThePresenceByte) {
  // The 02 behind the presence byte 00 must not be taken for the type code of a bill.
  auto parsed = ParseMessage(FromHexOrDie("02" "0001" "00" "02ffff"));
  ASSERT_TRUE(parsed.Ok());
  auto reply = MessageCast<MsgLoginCheckLastestBill>(*parsed);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->LastBill, nullptr);
  // 2 bytes of version and 1 of presence; the three ignored bytes do not count.
  EXPECT_EQ(reply->Size(), 3u);
}

TEST(LoginReply, RefusesToWriteAnAnnouncedBillItDoesNotHold) {
  MsgLoginCheckLastestBill reply;
  reply.ProtocolVersion = 1;
  // Sets the flag directly, without SetLastBill, which leaves it announcing a bill while LastBill
  // is null.
  reply.BillIsExistent = fields::Bool(true);
  EXPECT_FALSE(reply.Serialize().Ok());
  EXPECT_FALSE(reply.SerializeWithType().Ok());
  Buffer out = {0xAB};
  EXPECT_TRUE(reply.SerializeTo(out).Failed());
  // SerializeTo appends to the caller's buffer, so a failure must leave what was there before and
  // nothing more.
  EXPECT_EQ(out, Buffer{0xAB});
}

TEST(PrequeryReply, ErrorCodeSelectsTheTail) {
  // A failed prequery ends after its text: what follows is not read.
  auto failed = ParseMessage(FromHexOrDie("03" "0001" "0002" "6869" "0005" "ffff"));
  ASSERT_TRUE(failed.Ok()) << failed.Err().Text();
  auto f = MessageCast<MsgResponsePrequeryPayment>(*failed);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ErrTip.Str, "hi");
  EXPECT_TRUE(f->Notes.Str.empty());
  EXPECT_TRUE(f->PathForms.PayPaths.empty());
  // 2 bytes of code, 2 of text length and the 2 letters of "hi"; the last four bytes of the frame
  // stay unread.
  EXPECT_EQ(f->Size(), 6u);

  // A successful one carries notes and paths and no error text; a record
  // holding an error text writes none.
  auto ok = samples::SamplePrequeryReply(2);
  // Copies the record, so the error text goes into the copy alone and ok still gives the expected
  // bytes.
  auto withTip = std::make_shared<MsgResponsePrequeryPayment>(*ok);
  withTip->ErrTip = fields::CreateStringMax65535("ignored");
  EXPECT_EQ(Hex(*withTip->SerializeWithType()), Hex(*ok->SerializeWithType()));
  auto parsed = ParseMessage(*ok->SerializeWithType());
  ASSERT_TRUE(parsed.Ok());
  auto p = MessageCast<MsgResponsePrequeryPayment>(*parsed);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->PathForms.PayPaths.size(), 2u);
  EXPECT_EQ(p->PathForms.PayPaths[1].Describe.Str, "path 2");
  // The second path has i = 1 in SamplePrequeryReply, hence 101, 201, 301.
  EXPECT_EQ(p->PathForms.PayPaths[1].NodeIdPath, samples::Path({101, 201, 301}));
  EXPECT_EQ(p->PathForms, ok->PathForms);
}

TEST(PaymentPaths, KnownFormsAndSizes) {
  EXPECT_EQ(Hex(*samples::Path({}).Serialize()), "00");
  auto three = samples::Path({1, 0x01020304, 0xFFFFFFFF});
  // The count takes one byte and each id four, high byte first: 1 + 3 x 4 = 13.
  EXPECT_EQ(Hex(*three.Serialize()), "03" "00000001" "01020304" "ffffffff");
  EXPECT_EQ(three.Size(), 13u);
  // A path crosses one channel more than it has nodes: 3 nodes, 4 channels.
  EXPECT_EQ(three.ChannelCount(), 4u);

  PayPathForms none;
  EXPECT_EQ(Hex(*none.Serialize()), "00");
  PayPathForms parsedNone;
  auto end = parsedNone.Parse(Buffer{0x00}, 0);
  ASSERT_TRUE(end.Ok());
  EXPECT_EQ(*end, 1u);
  EXPECT_TRUE(parsedNone.PayPaths.empty());

  auto path = samples::SamplePath({7}, "d");
  // 5 + 4 x 1 node + 1 numeral byte + 1 text byte.
  EXPECT_EQ(path.Size(), 11u);
  // In order: one node, its id 7, the fee as unit 240 with a one-byte numeral 0A, the text length
  // 1, and the letter d.
  EXPECT_EQ(Hex(*path.Serialize()), "01" "00000007" "f0010a" "0001" "64");
}

TEST(PaymentPaths, CountsNeverWrap) {
  NodeIdPath longest;
  // 255 is the most that the one-byte node count can state.
  longest.NodeIds.assign(255, fields::VarUint4(9));
  auto bytes = longest.Serialize();
  ASSERT_TRUE(bytes.Ok());
  EXPECT_EQ(bytes->size(), 1u + 4 * 255);
  EXPECT_EQ((*bytes)[0], 255);
  // 255 nodes parse from the wire but cross 256 channels: more than the
  // documents of a payment can describe.
  NodeIdPath back;
  ASSERT_TRUE(back.Parse(*bytes, 0).Ok());
  EXPECT_EQ(back.NodeIdCount(), 255u);
  // 256 needs more than 8 bits; held in one byte it would read as 0 channels.
  EXPECT_EQ(back.ChannelCount(), 256u);
  EXPECT_TRUE(back.CheckFitsDocuments().Failed());
  // Leaves 254 nodes and so 255 channels, the longest path that still passes the check.
  back.NodeIds.pop_back();
  EXPECT_TRUE(back.CheckFitsDocuments().Ok());

  NodeIdPath tooLong;
  // A count of 256 cut to one byte would be written as 00, an empty path, so the writer has to
  // refuse. The initiation below shows that the refusal reaches the message around the path.
  tooLong.NodeIds.assign(256, fields::VarUint4(9));
  EXPECT_FALSE(tooLong.Serialize().Ok());
  MsgRequestInitiatePayment init = *samples::SampleInitiate();
  init.TargetPath = tooLong;
  EXPECT_FALSE(init.SerializeWithType().Ok());

  PayPathForms tooMany;
  // The list of paths has a one-byte count as well and the same limit of 255.
  tooMany.PayPaths.assign(256, samples::SamplePath({1}, ""));
  EXPECT_FALSE(tooMany.Serialize().Ok());
  Buffer out = {0x01};
  EXPECT_TRUE(tooMany.SerializeTo(out).Failed());
  EXPECT_EQ(out, Buffer{0x01});
}

TEST(Serialize, ReturnsNoBytesWithAFieldError) {
  // One length byte can state at most 255, so 300 letters do not fit a StringMax255.
  const std::string tooLong(300, 'x');
  MsgCustomerLogout logout;
  logout.PostBack = fields::CreateStringMax255(tooLong);
  EXPECT_EQ(logout.Serialize().Err().Text(), "Str lenght error");
  EXPECT_EQ(logout.SerializeWithType().Err().Text(), "Str lenght error");

  // An error deep inside a nested record: the whole message is refused and
  // nothing is appended.
  auto reply = samples::SamplePrequeryReply(3);
  // "path 3" has 6 letters, so a length of 3 contradicts the text. The last path is chosen so that
  // valid fields stand before the error, and any bytes left over from them would show in out.
  reply->PathForms.PayPaths[2].Describe.Len = 3;
  Buffer out = {0x42};
  EXPECT_EQ(reply->SerializeTo(out).Text(), "Str lenght error");
  EXPECT_EQ(out, Buffer{0x42});

  MsgRequestRelayInitiatePayment relay;
  relay.InitPayMsg.PayeeChannelAddr = fields::CreateStringMax255(tooLong);
  EXPECT_FALSE(relay.SerializeWithType().Ok());
}

TEST(RelayInitiate, BodyIsTheInitiationBodyThenNameAndChannel) {
  MsgRequestRelayInitiatePayment relay;
  relay.InitPayMsg = *samples::SampleInitiate();
  relay.IdentificationName = fields::CreateStringMax255("relay1");
  relay.ChannelId = Pattern(16, 0xE0);
  auto body = relay.Serialize();
  ASSERT_TRUE(body.Ok());
  // The initiation is embedded without its type byte 07, hence Serialize and not
  // SerializeWithType; 06 is the length of "relay1".
  EXPECT_EQ(Hex(*body), Hex(*relay.InitPayMsg.Serialize()) + "06" + HexText("relay1") + Hex(Pattern(16, 0xE0)));
  // 17 is the name's length byte plus the 16 bytes of the channel id, and 6 the letters of the
  // name.
  EXPECT_EQ(relay.Size(), relay.InitPayMsg.Size() + 17 + 6);
}

TEST(RouteTexts, CarryUpToTheThreeByteLengthsLimit) {
  MsgPayRouteResponseNodeRelationship longest;
  // 16777215 is 0xFFFFFF, the largest value that three length bytes can hold.
  longest.AllRelationships = fields::StringMax16777215(std::string(16777215, 'r'));
  auto bytes = longest.SerializeWithType();
  ASSERT_TRUE(bytes.Ok()) << bytes.Err().Text();
  EXPECT_EQ(bytes->size(), 1u + 3 + 16777215);
  // Compares just the type byte and the length, so that a failure does not print 16 MiB of hex.
  EXPECT_EQ(Hex(Buffer(bytes->begin(), bytes->begin() + 4)), "fcffffff");
  auto parsed = ParseMessage(*bytes);
  ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
  EXPECT_EQ((*parsed)->Size(), 3u + 16777215);

  MsgPayRouteResponseNodeRelationship tooLong;
  // One letter more makes the length 0x1000000, which needs a fourth byte.
  tooLong.AllRelationships = fields::StringMax16777215(std::string(16777216, 'r'));
  EXPECT_FALSE(tooLong.SerializeWithType().Ok());
}

TEST(EmptyBodies, ReadNothingAndKeepThePosition) {
  MsgPayRouteEndClose close;
  // Starts at the 01 behind the type byte; since the body is empty, the position comes back as 1
  // and that byte stays unread.
  auto end = close.Parse(Buffer{0xF9, 0x01}, 1);
  ASSERT_TRUE(end.Ok());
  EXPECT_EQ(*end, 1u);
  EXPECT_EQ(close.Size(), 0u);
  EXPECT_TRUE(close.Serialize()->empty());
}

TEST(ParseMessage, AllocatesNoMoreThanTheFrameCouldHold) {
  // Frames of a few bytes whose counts and lengths promise far more.
  const std::vector<std::string> frames = {
      "fc" "ffffff" "00",                       // 16 MiB text
      "fa" "01" "ffffff",                       // 16 MiB JSON text
      "fe" "00000001" "ffffff" "41",            // 16 MiB node list
      "00" "0001" "ffff",                       // 64 KiB error text
      "03" "0000" "0000" "ff" "00",             // 255 paths
      "03" "0000" "0000" "01" "ff" "000000",    // 255 node ids
      "0a" "000000000000002a" "ff" "00",        // 255 signature entries
  };
  for (const auto& hex : frames) {
    Buffer frame = FromHexOrDie(hex);
    // The frame is decoded before the watch starts, so its own buffer is not counted.
    testsupport::StartAllocWatch();
    auto parsed = ParseMessage(frame);
    // Stops before the checks, because a failing one builds its message on the heap and would add
    // to the figures.
    const auto stats = testsupport::StopAllocWatch();
    EXPECT_FALSE(parsed.Ok()) << hex;
    // Limits the largest single request, not the sum. A parser that reserved what the length
    // ffffff announces would ask for 16777215 bytes at once, far above the 65536 allowed here.
    EXPECT_LT(stats.largest, size_t{64 * 1024}) << hex;
  }
}

}  // namespace
}  // namespace varkel::protocol

