/*
 * Turns channel addresses into text and back, compares servicer names and recognises diamond names
 * or numbers at the front of a text. Parse first tidies the underscores, then splits at them and
 * checks the address, the optional channel id and the servicer name in that order. ToReadable
 * joins the same parts again. Name comparison goes through a small UTF-8 decoder and encoder
 * around the C library's lower-casing, while IsQDNSaddress works on the raw text without tidying
 * it.
 */
#include "protocol/address.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

#include "fields/address.hpp"
#include "w31kz/diamond.hpp"

namespace varkel::protocol {

namespace {

// Drops underscores at both ends and folds every run of them into one.
std::string SquashUnderscores(std::string_view text) {
  // "__a__b_" becomes "a_b"; a text of underscores alone, or an empty one, becomes "".
  size_t begin = text.find_first_not_of('_');
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of('_');
  std::string out;
  for (size_t i = begin; i <= end; ++i) {
    if (text[i] == '_' && !out.empty() && out.back() == '_') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> SplitUnderscores(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find('_', start);
    // At the last part `at` is npos, and substr cuts the oversized length down to the rest of the
    // text. An empty text gives one empty part, not zero parts.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Decodes one UTF-8 sequence at `i`; false for a malformed one.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits tell how many bytes follow, and -1 marks a byte that can't start a
  // sequence. For 0xC3 0xA9, `extra` is 1, the mask 0x1f leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || s.size() - i - 1 < static_cast<size_t>(extra)) return false;
  char32_t cp = extra == 0 ? b : b & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xc0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3f);
  }
  // The smallest code point each length may carry. It refuses overlong forms such as 0xC0 0x80,
  // which would decode to 0; surrogates and values above 0x10ffff are refused too.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  i += static_cast<size_t>(extra) + 1;
  out = cp;
  return true;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Unicode lower case, by the C library's UTF-8 tables; malformed bytes stay.
std::string LowerUnicode(std::string_view s) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t at = i;
    if (!DecodeUtf8(s, i, cp)) {
      // DecodeUtf8 leaves `i` alone on failure, so one byte is copied and decoding resumes at the
      // next.
      out.push_back(s[at]);
      i = at + 1;
      continue;
    }
    if (utf8 != static_cast<locale_t>(nullptr)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    } else if (cp >= 'A' && cp <= 'Z') {
      cp += 'a' - 'A';
    }
    EncodeUtf8(cp, out);
  }
  return out;
}

}  // namespace

Error ChannelAccountAddress::Parse(std::string_view text) {
  // Tidying first means that stray or doubled underscores never yield empty parts: "_addr__name_"
  // is read as two parts.
  std::vector<std::string> parts = SplitUnderscores(SquashUnderscores(text));
  if (parts.size() != 2 && parts.size() != 3) {
    return Error::Format("{} is not a valid channel address.", text);
  }
  Result<fields::Bytes21> address = fields::CheckReadableAddress(parts[0]);
  if (!address.Ok()) return Error::Format("address <{}> is not valid", parts[0]);
  Address = std::move(*address);
  // Clears an id left from an earlier Parse, so that a two-part text ends up without one.
  ChannelId = fields::Bytes16();
  if (parts.size() == 3) {
    Result<Buffer> id = FromHex(parts[1]);
    // The id must decode to exactly kWidth bytes; shorter hex is refused, not padded.
    if (!id.Ok() || id->size() != fields::Bytes16::kWidth) {
      return Error::Format("channel id <{}> is not valid", parts[1]);
    }
    ChannelId = fields::Bytes16(std::move(*id));
  }
  const std::string& name = parts.back();
  bool letters_and_digits = !name.empty();
  for (char c : name) letters_and_digits = letters_and_digits && IsAsciiAlnum(c);
  if (!letters_and_digits) return Error::Format("service name <{}> is not valid", name);
  ServicerName = fields::StringMax255(name);
  return Ok();
}

std::string ChannelAccountAddress::ToReadable(bool with_channel_id) const {
  std::string out = fields::ToReadable(Address);
  if (with_channel_id && ChannelId.Bytes.size() == fields::Bytes16::kWidth) {
    out += "_" + ChannelId.ToHex();
  }
  out += "_" + ServicerName.Value();
  return out;
}

bool ChannelAccountAddress::CompareServiceName(std::string_view name) const {
  return LowerUnicode(ServicerName.Value()) == LowerUnicode(name);
}

Result<ChannelAccountAddress> ParseChannelAccountAddress(std::string_view text) {
  ChannelAccountAddress record;
  if (Error err = record.Parse(text)) return err;
  return record;
}

std::pair<std::string, bool> IsQDNSaddress(std::string_view text) {
  std::string_view first = text.substr(0, text.find('_'));
  if (w31kz::IsDiamondValueString(first)) return {std::string(first), true};
  std::string_view digits = first;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {"", false};
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {"", false};
    // Capping at 2^32 keeps a long run of digits from wrapping round into the valid range: the
    // product stays near 10 * 2^32, well inside 64 bits, and the capped value still fails the
    // check below. Leading zeros are accepted, so "007" counts as 7 and comes back as "007".
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 32);
  }
  if (negative || value < 1 || value > 16777215) return {"", false};
  return {std::string(first), true};
}

}  // namespace varkel::protocol
