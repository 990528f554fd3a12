#pragma once
// The client's signing service for its payment engine instances: signs a
// payment's transfer for the user's own address only.

#include "client/user.hpp"
#include "skolvid/signature_machine.hpp"

namespace varkel::client {

class SignatureMachine final : public skolvid::DataSourceOfSignatureMachine {
 public:
  explicit SignatureMachine(AccountPtr acc) : acc(std::move(acc)) {}

  Result<fields::SignListMax255> CheckPaydocumentAndFillNeedSignature(
      const channel::DurnquistCompleteDocuments& documents,
      const std::vector<fields::Bytes21>& addresses) override;
  Result<fields::Sign> CheckReconciliationFillNeedSignature(
      const channel::OffChainFormPaymentChannelRealtimeReconciliation& bill, const fields::Sign& remote) override;
  void CleanAllPrivateKey() override {}
  Error Init() override { return Ok(); }
  void RemovePrivateKey(const fields::Bytes21&) override {}
  void TemporaryStoragePrivateKeyForSign(std::string_view) override {}

 private:
  AccountPtr acc;
};

}  // namespace varkel::client
