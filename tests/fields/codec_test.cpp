/*
 * Checks the byte encodings of the field types by writing a value, comparing the bytes as hex and
 * parsing them back. Small helpers turn each outcome into a string, so a failed parse is compared
 * by its exact error text. Check templates hold the rules shared by a family of types, and the
 * tests call them once per type with widths and errors written out by hand. The last test cuts
 * valid encodings at each length and expects the error of the part that ran out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fields/fields.hpp"

namespace varkel::fields {
namespace {

// Bad hex marks the test as failed but still returns an empty buffer, so the caller goes on
// without dereferencing a failed result.
Buffer Hex(std::string_view text) {
  Result<Buffer> b = FromHex(text);
  EXPECT_TRUE(b.Ok()) << text;
  return b.Ok() ? *b : Buffer();
}

// The text "<error>" cannot be the hex of any encoding, so a failed write also fails the caller's
// comparison.
template <typename T>
std::string SerializedHex(const T& field) {
  Result<Buffer> out = field.Serialize();
  EXPECT_TRUE(out.Ok()) << out.Err().Text();
  return out.Ok() ? ToHex(*out) : std::string("<error>");
}

// Parses into a fresh field and returns the error text. Success gives "<ok>", which matches no
// expected error, so a parse that wrongly succeeds shows up as a plain mismatch.
template <typename T>
std::string ParseError(ByteView buf, uint32_t pos) {
  T field;
  Result<uint32_t> r = field.Parse(buf, pos);
  return r.Ok() ? std::string("<ok>") : r.Err().Text();
}

// Composite fields pass these two texts on when an integer or byte string inside them runs short,
// so they are expected well beyond the plain integer and byte-string tests.
constexpr const char* kVarIntSeek = "[varIntParse] seek out of buf len.";
constexpr const char* kBytesSeek = "[bytesParse] seek out of buf len.";

// Writes `value`, checks the wire bytes, reads them back at an offset and
// checks the value read and the position returned.
template <typename T>
void CheckInteger(decltype(T::V) value, std::string_view hex, decltype(T::V) readBack) {
  SCOPED_TRACE(std::string(hex));
  // The value may have bits above the type's width. They are lost on the wire, which is why the
  // value read back is passed separately.
  T field = value;
  EXPECT_EQ(SerializedHex(field), hex);
  EXPECT_EQ(field.Size(), T::kWidth);
  // The filler byte makes the parse start at 1. A parser that ignored the position, or returned
  // the width instead of the end position, would be caught.
  Buffer buf = Hex("ee");
  Buffer wire = Hex(hex);
  buf.insert(buf.end(), wire.begin(), wire.end());
  T parsed;
  Result<uint32_t> at = parsed.Parse(buf, 1);
  // Stops before the result is dereferenced. It leaves this helper only, so the calling test still
  // runs its remaining rows.
  ASSERT_TRUE(at.Ok()) << at.Err().Text();
  EXPECT_EQ(*at, 1 + T::kWidth);
  EXPECT_EQ(parsed.V, readBack);
  // One byte short at the end.
  EXPECT_EQ(ParseError<T>(buf, 2), kVarIntSeek);
}

TEST(Integers, WireFormIsBigEndianLowBytes) {
  CheckInteger<VarUint1>(0xAB, "ab", 0xAB);
  CheckInteger<VarUint2>(0x1234, "1234", 0x1234);
  // Four bytes of value in a three-byte type: the top byte 01 is dropped, so 02 03 04 is written
  // and 0x00020304 is read back.
  CheckInteger<VarUint3>(0x01020304, "020304", 0x00020304);
  CheckInteger<VarUint3>(0xFFFFFF, "ffffff", 0xFFFFFF);
  CheckInteger<VarUint4>(0xDEADBEEF, "deadbeef", 0xDEADBEEF);
  // Bit 40 is the first one above five bytes, so the five bytes written are zero and the value
  // reads back as 0.
  CheckInteger<VarUint5>(uint64_t{1} << 40, "0000000000", 0);
  CheckInteger<VarUint5>(0x0102030405, "0102030405", 0x0102030405);
  CheckInteger<VarUint6>(0xA1A2A3A4A5A6A7, "a2a3a4a5a6a7", 0xA2A3A4A5A6A7);
  CheckInteger<VarUint7>(0x00FFFFFFFFFFFFFF, "ffffffffffffff", 0x00FFFFFFFFFFFFFF);
  CheckInteger<VarUint8>(0x0102030405060708, "0102030405060708", 0x0102030405060708);
  CheckInteger<VarUint8>(UINT64_MAX, "ffffffffffffffff", UINT64_MAX);
}

TEST(Integers, PositionsNeverWrap) {
  Buffer buf(8, 0);
  // In 32 bits, UINT32_MAX - 1 + 4 wraps to 2, which lies inside the eight-byte buffer. A bounds
  // check on the wrapped sum would accept it.
  EXPECT_EQ(ParseError<VarUint4>(buf, UINT32_MAX - 1), kVarIntSeek);
  // The same trap at the highest position: UINT32_MAX + 8 wraps to 7.
  EXPECT_EQ(ParseError<VarUint8>(buf, UINT32_MAX), kVarIntSeek);
  EXPECT_EQ(ParseError<VarUint1>(buf, 8), kVarIntSeek);
  EXPECT_EQ(ParseError<VarUint1>({}, 0), kVarIntSeek);
}

TEST(Integers, VarUint8Decimal) {
  EXPECT_EQ(VarUint8(0).ToString(), "0");
  // The largest value has the top bit set, so printing it through a signed type would give a
  // negative number.
  EXPECT_EQ(VarUint8(UINT64_MAX).ToString(), "18446744073709551615");
}

// The byte is kept and written back as read, while the truth tests look only at whether it is
// zero: 0x80 satisfies Is(true) although Set(true) would write 01.
TEST(Bool, KeepsTheByteAsRead) {
  Buffer buf = Hex("80");
  Bool b;
  ASSERT_EQ(*b.Parse(buf, 0), 1u);
  EXPECT_EQ(b.Value(), 0x80);
  EXPECT_TRUE(b.Check());
  EXPECT_TRUE(b.Is(true));
  EXPECT_FALSE(b.Is(false));
  EXPECT_EQ(SerializedHex(b), "80");
  b.Set(true);
  EXPECT_EQ(SerializedHex(b), "01");
  b.Set(false);
  EXPECT_EQ(SerializedHex(b), "00");
  EXPECT_FALSE(b.Check());
  EXPECT_EQ(ParseError<Bool>(buf, 1), kVarIntSeek);
}

// Every byte-string width: exact-width round trip and a one-byte shortage.
template <typename T>
void CheckByteStringWidth(uint32_t n) {
  SCOPED_TRACE(n);
  EXPECT_EQ(T::kWidth, n);
  Buffer wire(n);
  // Each byte differs from the others (at width 64 they run from A0 to DF), so swapped or shifted
  // bytes cannot pass unnoticed.
  for (uint32_t i = 0; i < n; ++i) wire[i] = static_cast<uint8_t>(0xA0 + i);
  T field;
  Result<uint32_t> at = field.Parse(wire, 0);
  ASSERT_TRUE(at.Ok());
  EXPECT_EQ(*at, n);
  EXPECT_EQ(field.Size(), n);
  EXPECT_EQ(*field.Serialize(), wire);
  // Starting at 1 leaves n - 1 bytes, one too few for the fixed width.
  EXPECT_EQ(ParseError<T>(wire, 1), kBytesSeek);
  // A default field holds no bytes but still writes its full width as zeros, two hex digits per
  // byte.
  EXPECT_EQ(SerializedHex(T()), std::string(2 * n, '0'));
}

TEST(ByteStrings, EveryWidth) {
  CheckByteStringWidth<Bytes2>(2);
  CheckByteStringWidth<Bytes3>(3);
  CheckByteStringWidth<Bytes4>(4);
  CheckByteStringWidth<Bytes5>(5);
  CheckByteStringWidth<Bytes6>(6);
  CheckByteStringWidth<Bytes8>(8);
  CheckByteStringWidth<Bytes10>(10);
  CheckByteStringWidth<Bytes12>(12);
  CheckByteStringWidth<Bytes14>(14);
  CheckByteStringWidth<Bytes15>(15);
  CheckByteStringWidth<Bytes16>(16);
  CheckByteStringWidth<Bytes17>(17);
  CheckByteStringWidth<Bytes18>(18);
  CheckByteStringWidth<Bytes21>(21);
  CheckByteStringWidth<Bytes24>(24);
  CheckByteStringWidth<Bytes32>(32);
  CheckByteStringWidth<Bytes33>(33);
  CheckByteStringWidth<Bytes64>(64);
}

// The held bytes and the wire bytes may differ in length. Three held bytes gain 13 zeros on the
// wire and 20 held bytes lose their last four, while ToHex shows the held bytes and Size stays 16.
TEST(ByteStrings, PaddedOrCutOnTheWireButHexShowsWhatIsHeld) {
  struct Case {
    const char* held;
    const char* wire;
  };
  const Case cases[] = {
      {"", "00000000000000000000000000000000"},
      {"010203", "01020300000000000000000000000000"},
      {"000102030405060708090a0b0c0d0e0f10111213", "000102030405060708090a0b0c0d0e0f"},
  };
  for (const Case& c : cases) {
    Bytes16 b = Hex(c.held);
    EXPECT_EQ(SerializedHex(b), c.wire);
    EXPECT_EQ(b.ToHex(), c.held);
    EXPECT_EQ(b.Size(), 16u);
  }
  // Copy takes the wire form rather than the held one: three bytes in a two-byte field come out as
  // two, and one byte in a 21-byte field comes out as 21.
  EXPECT_EQ(Bytes2(Hex("aabbcc")).Copy().Bytes, Hex("aabb"));
  EXPECT_EQ(Bytes21(Hex("aa")).Copy().Bytes.size(), 21u);
  EXPECT_EQ(Bytes6(ToBuffer("abc")).Name(), "abc");
}

TEST(ByteStrings, EqualComparesLengthToo) {
  Buffer a(21, 7);
  Buffer b = a;
  // The two values agree in their first 21 bytes and differ in length alone, so a comparison
  // limited to the width would call them equal.
  b.push_back(7);
  EXPECT_FALSE(Bytes21(a).Equal(Bytes21(b)));
  EXPECT_TRUE(Bytes21(a).NotEqual(Bytes21(b)));
  EXPECT_TRUE(Bytes21(a).Equal(Bytes21(a)));
  EXPECT_TRUE(Bytes21(a).IsValid());
  EXPECT_FALSE(Bytes21(b).IsValid());
  EXPECT_FALSE(Bytes21().IsValid());
  // Both sides would write the same 16 bytes, yet they are unequal because the held bytes are
  // compared.
  EXPECT_FALSE(Bytes16(Hex("01")).Equal(Bytes16(Hex("0100"))));
  EXPECT_FALSE(Bytes8(Hex("01")).Equal(Bytes8(Hex("02"))));
  EXPECT_FALSE(Bytes32(Hex("01")).Equal(Bytes32(Hex("0100"))));
}

TEST(ByteStrings, ParseBounds) {
  Buffer buf(30, 1);
  // Position 10 leaves 20 bytes for a 21-byte field. Position 9 below leaves exactly 21, and the
  // returned position then equals the buffer size.
  EXPECT_EQ(ParseError<Bytes21>(buf, 10), kBytesSeek);
  Bytes21 a;
  Result<uint32_t> at = a.Parse(buf, 9);
  ASSERT_TRUE(at.Ok());
  EXPECT_EQ(*at, 30u);
  // UINT32_MAX - 3 + 21 wraps to 17, which would look like an end inside the 30 bytes.
  EXPECT_EQ(ParseError<Bytes21>(buf, UINT32_MAX - 3), kBytesSeek);
  // The position is already past the end. Computing 30 - 31 in unsigned arithmetic would give a
  // huge remainder, so the position itself has to be checked.
  EXPECT_EQ(ParseError<Bytes2>(buf, 31), kBytesSeek);
}

TEST(ByteStrings, ParseCopiesTheInput) {
  Buffer buf = Hex("0102");
  Bytes2 b;
  ASSERT_TRUE(b.Parse(buf, 0).Ok());
  // Changing the source after the parse shows that the field owns its bytes, so a caller may reuse
  // the buffer.
  buf[0] = 0xFF;
  EXPECT_EQ(b.ToHex(), "0102");
}

TEST(ByteStrings, Bytes32Helpers) {
  Buffer h(32);
  for (int i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(i + 1);
  Bytes32 full = h;
  EXPECT_EQ(full.GetHalfChecker().Bytes, Buffer(h.begin(), h.begin() + 16));
  EXPECT_EQ(full.GetNonceChecker().Bytes, Buffer(h.begin(), h.begin() + 8));
  // A value shorter than the part asked for is filled with zeros: three held bytes become 16 in
  // one helper and 8 in the other.
  Bytes32 shortValue = Hex("aabbcc");
  EXPECT_EQ(shortValue.GetHalfChecker().ToHex(), "aabbcc00000000000000000000000000");
  EXPECT_EQ(shortValue.GetNonceChecker().ToHex(), "aabbcc0000000000");
  EXPECT_TRUE(full.NotZeroBlank());
  EXPECT_FALSE(Bytes32(Buffer(32, 0)).NotZeroBlank());
  EXPECT_FALSE(Bytes32().NotZeroBlank());
  // Only the last byte is set, so a zero check that looked at just the leading bytes would get
  // this wrong.
  Buffer lastOnly(32, 0);
  lastOnly[31] = 1;
  EXPECT_TRUE(Bytes32(lastOnly).NotZeroBlank());
}

// The three texts share a shape; each row names the type's prefix width and
// the errors it reports.
template <typename T>
void CheckTextFamily(std::string_view prefixHex, const char* seekError, const char* shortError) {
  SCOPED_TRACE(std::string(seekError));
  // Two hex digits make one byte, so "0005" gives a prefix width of 2.
  const size_t w = prefixHex.size() / 2;
  // Round trip at an offset.
  T text("hello");
  EXPECT_EQ(text.Len.V, 5u);
  EXPECT_EQ(SerializedHex(text), std::string(prefixHex) + "68656c6c6f");
  EXPECT_EQ(text.Size(), w + 5);
  Buffer buf = Hex("ff");
  Buffer wire = *text.Serialize();
  buf.insert(buf.end(), wire.begin(), wire.end());
  T back;
  ASSERT_EQ(*back.Parse(buf, 1), 1 + w + 5);
  EXPECT_EQ(back.Value(), "hello");

  // Position at the end; prefix cut; body short.
  EXPECT_EQ(ParseError<T>(buf, static_cast<uint32_t>(buf.size())), seekError);
  // A position beyond the end reports the same error as one exactly at the end.
  EXPECT_EQ(ParseError<T>(buf, static_cast<uint32_t>(buf.size() + 5)), seekError);
  // With a one-byte prefix, a single byte is the whole prefix, so there is no cut prefix to test.
  if (w > 1) {
    EXPECT_EQ(ParseError<T>(Hex(std::string(prefixHex).substr(0, 2)), 0), kVarIntSeek);
  }
  // The prefix declares five bytes and only four follow.
  Buffer shortBody = Hex(std::string(prefixHex) + "61626364");
  EXPECT_EQ(ParseError<T>(shortBody, 0), shortError);

  // A zero length reads the prefix only and drops what the record held.
  Buffer empty(w + 3, 0);
  T reused("earlier");
  ASSERT_EQ(*reused.Parse(empty, 0), w);
  EXPECT_EQ(reused.Str, "");
  EXPECT_EQ(reused.Len.V, 0u);

  // Len 0 writes the prefix alone, whatever Str holds.
  T zero;
  zero.Str = "abc";
  EXPECT_EQ(SerializedHex(zero), std::string(2 * w, '0'));
  EXPECT_EQ(zero.Size(), w);

  // A Len that does not match Str is refused and nothing is appended.
  T wrong;
  wrong.Str = "abc";
  wrong.Len = 2;
  Result<Buffer> r = wrong.Serialize();
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "Str lenght error");
  // The output starts non-empty so that a partial append and a cleared buffer would both show.
  Buffer out = Hex("aa");
  EXPECT_TRUE(wrong.SerializeTo(out).Failed());
  EXPECT_EQ(out, Hex("aa"));
}

TEST(Texts, Family) {
  // Errors are compared letter by letter, and the short-body text of the two-byte type is spelled
  // differently from the other two. Each row must keep the spelling its type returns.
  CheckTextFamily<StringMax255>("05", "[StringMax255.Parse] seek out of buf len.", "Str lenght error");
  CheckTextFamily<StringMax65535>("0005", "[StringMax65535.Parse] seek out of buf len.", "Str length error");
  CheckTextFamily<StringMax16777215>("000005", "[StringMax16777215.Parse] seek out of buf len.",
                                     "Str lenght error");
}

TEST(Texts, ConstructorsCapTheLength) {
  // The length stops at 255 while all 300 characters stay in Str. Nothing is cut silently: the
  // mismatch surfaces as an error when the value is written.
  StringMax255 s = CreateStringMax255(std::string(300, 'x'));
  EXPECT_EQ(s.Len.V, 255u);
  EXPECT_EQ(s.Str.size(), 300u);
  ASSERT_FALSE(s.Serialize().Ok());
  EXPECT_EQ(s.Serialize().Err().Text(), "Str lenght error");

  StringMax65535 m = CreateStringMax65535(std::string(70000, 'x'));
  EXPECT_EQ(m.Len.V, 65535u);
  EXPECT_EQ(m.Serialize().Err().Text(), "Str lenght error");

  // 255 is the longest text that fits, and it takes 256 bytes with its prefix.
  StringMax255 full = CreateStringMax255(std::string(255, 'x'));
  ASSERT_TRUE(full.Serialize().Ok());
  EXPECT_EQ(full.Serialize()->size(), 256u);
}

TEST(Texts, LongestTextRefusesALongerLength) {
  StringMax16777215 t;
  // 16777216 is 2^24, one more than three bytes can hold, and its low three bytes are zero. Len
  // and Str agree here, so comparing the two is not enough to refuse it.
  t.Str.assign(16777216, 'x');
  t.Len = 16777216;
  Result<Buffer> r = t.Serialize();
  ASSERT_FALSE(r.Ok());
  EXPECT_NE(r.Err().Text(), "");
  // The largest length itself is written in full.
  t.Str.resize(16777215);
  t.Len = 16777215;
  Result<Buffer> ok = t.Serialize();
  ASSERT_TRUE(ok.Ok());
  EXPECT_EQ(ok->size(), 16777218u);
  EXPECT_EQ(ToHex(ByteView(*ok).first(3)), "ffffff");
}

TEST(SatoshiVariation, Forms) {
  SatoshiVariation absent = NewEmptySatoshiVariation();
  EXPECT_EQ(SerializedHex(absent), "00");
  EXPECT_EQ(absent.Size(), 1u);
  EXPECT_EQ(absent.GetRealSatoshi(), 0u);

  SatoshiVariation five = VarUint8(5).GetSatoshiVariation();
  EXPECT_EQ(SerializedHex(five), "010000000000000005");
  EXPECT_EQ(five.Size(), 9u);
  EXPECT_EQ(five.GetRealSatoshi(), 5u);
  // Zero turns into the absent form, so it takes one byte on the wire instead of nine.
  EXPECT_EQ(VarUint8(0).GetSatoshiVariation(), absent);

  // Any non-zero presence byte counts and is kept.
  SatoshiVariation odd;
  Buffer wire = Hex("7f0000000000000009");
  ASSERT_EQ(*odd.Parse(wire, 0), 9u);
  EXPECT_EQ(odd.GetRealSatoshi(), 9u);
  EXPECT_EQ(SerializedHex(odd), "7f0000000000000009");

  EXPECT_EQ(ParseError<SatoshiVariation>(Hex("0001"), 2), "[SatoshiVariation.Parse] seek out of buf len.");
  // Position 1 holds a presence byte of 01 with nothing after it, so the error comes from the
  // amount. At position 2 the presence byte itself is missing, which has its own text.
  EXPECT_EQ(ParseError<SatoshiVariation>(Hex("0001"), 1), kVarIntSeek);
  EXPECT_EQ(ParseError<SatoshiVariation>(Hex("01000000"), 0), kVarIntSeek);
  SatoshiVariation a;
  EXPECT_EQ(*a.Parse(Hex("00"), 0), 1u);
}

// Builds a key and signature whose bytes count up from values derived from the seed. Seed 1 gives
// a key starting at 1 and a signature starting at 3, so swapped parts or swapped list entries
// compare unequal.
Sign PatternSign(uint8_t seed) {
  Buffer key(33), sig(64);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i);
  for (size_t i = 0; i < sig.size(); ++i) sig[i] = static_cast<uint8_t>(seed * 3 + i);
  return Sign(key, sig);
}

TEST(Sign, WireFormIsAlwaysNinetySevenBytes) {
  EXPECT_EQ(SerializedHex(CreateEmptySign()), std::string(194, '0'));
  Sign s = PatternSign(1);
  Buffer wire = *s.Serialize();
  ASSERT_EQ(wire.size(), 97u);
  Sign back;
  ASSERT_EQ(*back.Parse(wire, 0), 97u);
  EXPECT_EQ(back, s);

  // Short and long values are padded and cut, so the encoding matches Size.
  Sign odd(Bytes33(Hex("02")), Bytes64(Buffer(70, 0xEE)));
  Buffer oddWire = *odd.Serialize();
  EXPECT_EQ(oddWire.size(), odd.Size());
  EXPECT_EQ(oddWire[0], 0x02);
  EXPECT_EQ(oddWire[1], 0x00);
  EXPECT_EQ(oddWire[96], 0xEE);
}

TEST(SignListMax255, Forms) {
  SignListMax255 empty;
  EXPECT_EQ(SerializedHex(empty), "00");
  EXPECT_EQ(empty.Size(), 1u);

  SignListMax255 two;
  ASSERT_TRUE(two.Append(PatternSign(1)).Ok());
  ASSERT_TRUE(two.Append(PatternSign(2)).Ok());
  Buffer wire = *two.Serialize();
  // One count byte and two entries of 97 bytes make 195.
  EXPECT_EQ(wire.size(), 195u);
  EXPECT_EQ(two.Size(), 195u);
  EXPECT_EQ(wire[0], 2);
  SignListMax255 back;
  ASSERT_EQ(*back.Parse(wire, 0), 195u);
  EXPECT_EQ(back, two);

  // A zero count drops what the list held.
  ASSERT_EQ(*back.Parse(Hex("00"), 0), 1u);
  EXPECT_TRUE(back.Signs.empty());
  EXPECT_EQ(back.Count.V, 0u);
}

TEST(SignListMax255, RefusesABrokenCount) {
  SignListMax255 full;
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(full.Append(CreateEmptySign()).Ok());
  // The 256th entry would not fit the one-byte count. The refusal must leave both Count and Signs
  // as they were.
  EXPECT_TRUE(full.Append(CreateEmptySign()).Failed());
  EXPECT_EQ(full.Count.V, 255u);
  EXPECT_EQ(full.Signs.size(), 255u);
  EXPECT_EQ(full.Serialize()->size(), 1u + 255u * 97u);

  // The count claims three entries and the list has one. Writing it would make a reader run into
  // whatever bytes come next.
  SignListMax255 fewer;
  fewer.Count = 3;
  fewer.Signs.push_back(CreateEmptySign());
  EXPECT_FALSE(fewer.Serialize().Ok());
  Buffer out;
  EXPECT_TRUE(fewer.SerializeTo(out).Failed());
  EXPECT_TRUE(out.empty());
}

TEST(SignListMax255, ParseErrors) {
  EXPECT_EQ(ParseError<SignListMax255>({}, 0), "[Sign.Parse] seek out of buf len.");
  // The buffer ends 40 bytes into an entry.
  Buffer cut = Hex("01");
  // 40 bytes hold the whole 33-byte key and only 7 of the 64 signature bytes, so it is the
  // signature that runs short.
  cut.resize(1 + 40, 0x11);
  EXPECT_EQ(ParseError<Sign>(ByteView(cut).subspan(1), 0), kBytesSeek);
  EXPECT_EQ(ParseError<SignListMax255>(cut, 0), kBytesSeek);
  // A large declared count against few bytes.
  Buffer big = Hex("ff");
  // The count says 255 entries and only ten bytes follow, too few even for the first key.
  big.resize(11, 0);
  EXPECT_EQ(ParseError<SignListMax255>(big, 0), kBytesSeek);
}

// Every strict prefix of a valid encoding fails with the text of the field
// that runs short there.
TEST(Codec, EveryStrictPrefixFails) {
  using ParseFn = std::function<Result<uint32_t>(ByteView)>;
  // `expected` maps a prefix length to the error text for that cut, because the part that runs
  // short depends on where the cut falls.
  struct Case {
    const char* name;
    Buffer wire;
    ParseFn parse;
    std::function<std::string(size_t)> expected;
  };
  // Each closure owns a copy of the field and is mutable because Parse changes it. The copy is
  // reused for the later prefixes of its row, so the errors must not depend on what an earlier
  // parse left behind.
  auto parser = [](auto field) {
    return [field](ByteView b) mutable { return field.Parse(b, 0); };
  };
  SignListMax255 list;
  (void)list.Append(PatternSign(4));
  (void)list.Append(PatternSign(5));
  const Case cases[] = {
      {"VarUint8", Hex("0102030405060708"), parser(VarUint8()), [](size_t) { return kVarIntSeek; }},
      {"Bytes33", Buffer(33, 2), parser(Bytes33()), [](size_t) { return kBytesSeek; }},
      {"StringMax255", Hex("03616263"), parser(StringMax255()),
       [](size_t n) -> std::string { return n == 0 ? "[StringMax255.Parse] seek out of buf len." : "Str lenght error"; }},
      {"StringMax65535", Hex("0003616263"), parser(StringMax65535()),
       [](size_t n) -> std::string {
         // No bytes give the type's own text, one byte is half a prefix and gives the integer's,
         // and from two bytes on the prefix is complete and the body is short.
         return n == 0 ? "[StringMax65535.Parse] seek out of buf len." : n < 2 ? kVarIntSeek : "Str length error";
       }},
      {"StringMax16777215", Hex("000003616263"), parser(StringMax16777215()),
       [](size_t n) -> std::string {
         return n == 0 ? "[StringMax16777215.Parse] seek out of buf len." : n < 3 ? kVarIntSeek : "Str lenght error";
       }},
      {"SatoshiVariation", Hex("010000000000000005"), parser(SatoshiVariation()),
       [](size_t n) -> std::string { return n == 0 ? "[SatoshiVariation.Parse] seek out of buf len." : kVarIntSeek; }},
      {"Sign", *PatternSign(3).Serialize(), parser(Sign()), [](size_t) { return kBytesSeek; }},
      {"SignListMax255", *list.Serialize(), parser(SignListMax255()),
       [](size_t n) -> std::string { return n == 0 ? "[Sign.Parse] seek out of buf len." : kBytesSeek; }},
      {"Amount", Hex("f6fe04d2"), parser(Amount()),
       [](size_t n) -> std::string { return n < 2 ? "buf length not less than 2." : "buf length error."; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole encoding must parse first. Otherwise a broken sample would make its prefixes fail
    // for the wrong reason.
    Result<uint32_t> whole = c.parse(c.wire);
    ASSERT_TRUE(whole.Ok()) << whole.Err().Text();
    EXPECT_EQ(*whole, c.wire.size());
    for (size_t n = 0; n < c.wire.size(); ++n) {
      Result<uint32_t> r = c.parse(ByteView(c.wire).first(n));
      ASSERT_FALSE(r.Ok()) << "prefix of " << n;
      EXPECT_EQ(r.Err().Text(), c.expected(n)) << "prefix of " << n;
    }
  }
}

}  // namespace
}  // namespace varkel::fields
