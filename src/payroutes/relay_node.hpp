#pragma once
// A relay node: a servicer node that passes payments on along a path, with
// its fee terms, and the fee rule for what it takes.

#include <cstdint>

#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::payroutes {

// Base units per step of FeeRatio.
inline constexpr uint32_t kFeeRatioBase = 100000000;
// Decimal digits a predicted fee keeps.
inline constexpr uint32_t kFeeDigits = 4;

// Fields in byte order; the byte form has no type byte or length of its own.
class PayRelayNode {
 public:
  // Key names of the record's JSON form.
  static constexpr const char* kKeyId = "id";
  static constexpr const char* kKeyCountryCode = "country_code";
  static constexpr const char* kKeyIdentificationName = "identification_name";
  static constexpr const char* kKeyFeeMin = "fee_min";
  static constexpr const char* kKeyFeeRatio = "fee_ratio";
  static constexpr const char* kKeyFeeMax = "fee_max";
  static constexpr const char* kKeyGateway1 = "gateway_1";
  static constexpr const char* kKeyGateway2 = "gateway_2";
  static constexpr const char* kKeyOverdueTime = "overdue_time";
  static constexpr const char* kKeyRegisterTime = "register_time";

  fields::VarUint4 ID;
  fields::Bytes2 CountryCode;
  fields::StringMax255 IdentificationName;
  fields::Amount FeeMin;    // no minimum when empty
  fields::VarUint4 FeeRatio;  // fee per 100000000 base units
  fields::Amount FeeMax;    // no maximum when empty
  fields::StringMax255 Gateway1;
  fields::StringMax255 Gateway2;
  fields::VarUint5 OverdueTime;
  fields::VarUint5 RegisterTime;

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  // Appends the record; appends nothing on error.
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);
  // An equal record whose country code is exactly two bytes.
  PayRelayNode Copy() const;

  // The fee for passing `amount` on: floor(amount / 100000000) x FeeRatio,
  // raised to FeeMin or else lowered to FeeMax, cut to 4 decimal digits
  // (dropped digits move into the unit). The empty amount when it cannot be
  // computed.
  fields::Amount PredictFeeForPay(const fields::Amount& amount) const;

  friend bool operator==(const PayRelayNode&, const PayRelayNode&) = default;
};

}  // namespace varkel::payroutes
