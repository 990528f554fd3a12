#pragma once
// The interface through which every part of the program holds a channel's
// bill, and the reader and writer of a bill in its type-byte form.

#include <cstdint>
#include <memory>
#include <utility>

#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::channel {

inline constexpr uint8_t kBillTypeSimplePayment = 1;
inline constexpr uint8_t kBillTypeRealtimeReconciliation = 2;

// A channel's latest agreed balance state. Bills are immutable once built:
// hold them through ReconciliationBalanceBillPtr and change copies.
class ReconciliationBalanceBill {
 public:
  virtual ~ReconciliationBalanceBill() = default;

  virtual Error CheckValidity() const = 0;
  virtual uint64_t GetAutoNumber() const = 0;
  virtual const fields::Bytes16& GetChannelId() const = 0;
  virtual const fields::Bytes21& GetLeftAddress() const = 0;
  virtual const fields::Amount& GetLeftBalance() const = 0;
  // 0 when the count is absent.
  virtual fields::VarUint8 GetLeftSatoshi() const = 0;
  virtual uint32_t GetReuseVersion() const = 0;
  // (reuse version, bill serial number).
  virtual std::pair<uint32_t, uint64_t> GetReuseVersionAndAutoNumber() const = 0;
  virtual const fields::Bytes21& GetRightAddress() const = 0;
  virtual const fields::Amount& GetRightBalance() const = 0;
  virtual fields::VarUint8 GetRightSatoshi() const = 0;
  virtual uint64_t GetTimestamp() const = 0;
  // Decodes the encoding without type byte; returns the seek after the bill.
  virtual Result<uint32_t> Parse(ByteView buf, uint32_t seek) = 0;
  // The encoding without type byte.
  virtual Result<Buffer> Serialize() const = 0;
  // Appends the encoding without type byte; on failure `out` is unchanged.
  virtual Error SerializeTo(Buffer& out) const = 0;
  virtual Result<Buffer> SerializeWithTypeCode() const = 0;
  // Appends the type byte and the encoding; on failure `out` is unchanged.
  virtual Error SerializeWithTypeCodeTo(Buffer& out) const = 0;
  // Length of the encoding without type byte.
  virtual uint32_t Size() const = 0;
  virtual uint8_t TypeCode() const = 0;
  virtual Error VerifySignature() const = 0;

 protected:
  ReconciliationBalanceBill() = default;
  ReconciliationBalanceBill(const ReconciliationBalanceBill&) = default;
  ReconciliationBalanceBill& operator=(const ReconciliationBalanceBill&) = default;
};

using ReconciliationBalanceBillPtr = std::shared_ptr<const ReconciliationBalanceBill>;

// The bill's SerializeWithTypeCode bytes, or no bytes when that fails.
Buffer SerializeReconciliationBalanceBillWithPrefixTypeCode(const ReconciliationBalanceBill& bill);

struct ParsedReconciliationBalanceBill {
  ReconciliationBalanceBillPtr Bill;
  uint32_t Seek = 0;  // the position behind the bill's last byte
};

// Reads a bill of either kind, type byte first, at `seek`. Bytes behind the
// bill are left for the caller.
Result<ParsedReconciliationBalanceBill> ParseReconciliationBalanceBillByPrefixTypeCode(
    ByteView buf, uint32_t seek);

}  // namespace varkel::channel
