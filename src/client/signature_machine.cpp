/*
 * Signs a payment's chain transfer with the account's key once the request is found to ask for
 * this account's signature alone; the reconciliation hook hands back an empty signature.
 */
#include "client/signature_machine.hpp"

#include <fmt/format.h>

#include "channel/codec.hpp"

namespace varkel::client {

Result<fields::SignListMax255> SignatureMachine::CheckPaydocumentAndFillNeedSignature(
    const channel::DurnquistCompleteDocuments& documents, const std::vector<fields::Bytes21>& addresses) {
  // Exactly one address may be asked for: an empty list fails, and so does a list of two that
  // includes our own.
  if (addresses.size() != 1) return Error("mustaddrs length error");
  if (addresses[0].Bytes != acc->Address)
    return Error::Format("mustaddrs error, need address {} but got {}", acc->AddressReadable,
                         account::Base58CheckEncode(addresses[0].Bytes));
  // Reached only after both address checks, so a refused request is never signed.
  auto hash = documents.ChainPayment.GetSignStuffHash();
  if (hash.Failed()) return Error::Format("do sign error: {}", hash.Err().Text());
  auto signature = channel::detail::SignHash(*acc, *hash);
  if (signature.Failed()) return Error::Format("do sign error: {}", signature.Err().Text());
  fields::SignListMax255 list;
  if (Error err = list.Append(channel::detail::MakeSign(*acc, *signature))) return err;
  return list;
}

Result<fields::Sign> SignatureMachine::CheckReconciliationFillNeedSignature(
    const channel::OffChainFormPaymentChannelRealtimeReconciliation&, const fields::Sign&) {
  // Not used by the client: no entry to give.
  return fields::CreateEmptySign();
}

}  // namespace varkel::client
