#pragma once
// The signing service a payment engine calls, and a node's role in a payment.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "fields/fields.hpp"
#include "platform/core/error.hpp"

namespace varkel::skolvid {

using PayActionInstanceType = uint8_t;
inline constexpr PayActionInstanceType PayActionTypePay = 1;      // no upstream link
inline constexpr PayActionInstanceType PayActionTypeRelay = 2;    // both links
inline constexpr PayActionInstanceType PayActionTypeCollect = 3;  // upstream link only

class DataSourceOfSignatureMachine {
 public:
  virtual ~DataSourceOfSignatureMachine() = default;

  // One entry per address given: that address's public key and its signature
  // of the transfer's sign hash.
  virtual Result<fields::SignListMax255> CheckPaydocumentAndFillNeedSignature(
      const channel::DurnquistCompleteDocuments& documents,
      const std::vector<fields::Bytes21>& addresses) = 0;
  virtual Result<fields::Sign> CheckReconciliationFillNeedSignature(
      const channel::OffChainFormPaymentChannelRealtimeReconciliation& bill,
      const fields::Sign& remote) = 0;
  virtual void CleanAllPrivateKey() = 0;
  virtual Error Init() = 0;
  virtual void RemovePrivateKey(const fields::Bytes21& address) = 0;
  virtual void TemporaryStoragePrivateKeyForSign(std::string_view key) = 0;
};

using SignatureMachinePtr = std::shared_ptr<DataSourceOfSignatureMachine>;

}  // namespace varkel::skolvid
