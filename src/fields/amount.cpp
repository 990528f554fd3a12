#include "fields/amount.hpp"

namespace varkel::fields {

namespace {
Error NotYet() { return Error("not implemented yet"); }
}  // namespace

Result<Buffer> Amount::Serialize() const {
  Buffer out;
  (void)SerializeTo(out);
  return out;
}
Error Amount::SerializeTo(Buffer& out) const {
  out.push_back(Unit);
  out.push_back(static_cast<uint8_t>(Dist));
  out.insert(out.end(), Numeral.begin(), Numeral.end());
  return Ok();
}
Result<uint32_t> Amount::Parse(ByteView, uint32_t) { return NotYet(); }
mpz_class Amount::GetValue() const { return 0; }
bool Amount::IsEmpty() const { return Unit == 0 || Dist == 0 || Numeral.empty(); }
bool Amount::IsPositive() const { return false; }
bool Amount::IsNegative() const { return false; }
bool Amount::Equal(const Amount& o) const { return Unit == o.Unit && Dist == o.Dist && Numeral == o.Numeral; }
bool Amount::LessThan(const Amount&) const { return false; }
bool Amount::MoreThan(const Amount&) const { return false; }
Result<Amount> Amount::Add(const Amount&) const { return NotYet(); }
Result<Amount> Amount::Sub(const Amount&) const { return NotYet(); }
std::string Amount::ToFinStringWithMark(std::string_view) const { return {}; }
std::string Amount::ToFinString() const { return {}; }
mpf_class Amount::ToQuvoBigFloat() const { return 0; }
double Amount::ToQuvo() const { return 0; }
std::string Amount::ToQuvoString() const { return {}; }
std::string Amount::ToFinStringWithMarkBySegmentSplit(std::string_view) const { return {}; }
Result<std::pair<Amount, bool>> Amount::CompressForMainNumLen(uint32_t, bool) const { return NotYet(); }
Result<std::pair<Amount, bool>> Amount::EllipsisDecimalFor11SizeStore() const { return NotYet(); }

Result<Amount> NewAmountByBigInt(const mpz_class&) { return NotYet(); }
Result<Amount> NewAmountByBigIntWithUnit(const mpz_class&, uint8_t) { return NotYet(); }
Amount NewEmptyAmount() { return Amount(); }
Result<Amount> NewAmountFromString(std::string_view) { return NotYet(); }
Result<Amount> NewAmountFromFinString(std::string_view) { return NotYet(); }
Result<Amount> NewAmountFromQuvoStringUnsafe(std::string_view) { return NotYet(); }
Result<Amount> NewAmountFromQuvoUnsafe(double) { return NotYet(); }

}  // namespace varkel::fields
