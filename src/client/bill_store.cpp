#include "client/bill_store.hpp"

#include <algorithm>

#include "channel/simple_payment_bill.hpp"
#include "platform/core/bytes.hpp"
#include "platform/files/files.hpp"
#include "sys/sys.hpp"

namespace varkel::client {

std::string BillDirectory(const ClientSettings& settings) { return sys::AbsDir(settings.bill_directory); }

std::string billfilepath(const ClientSettings& settings, const fields::Bytes16& channel_id) {
  std::string dir = BillDirectory(settings);
  // A failure shows up in the read or write that follows.
  (void)platform::MakeDirectories(dir);
  return dir + "/bill_" + ToHex(channel_id.Bytes) + ".dat";
}

channel::ReconciliationBalanceBillPtr LoadBillFromDisk(const ClientSettings& settings,
                                                       const fields::Bytes16& channel_id) {
  Result<Buffer> bytes = platform::ReadWholeFile(billfilepath(settings, channel_id));
  if (bytes.Failed() || bytes->empty()) return nullptr;
  auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(*bytes, 0);
  if (parsed.Failed()) return nullptr;
  return parsed->Bill;
}

Error SaveBillToDisk(const ClientSettings& settings, const fields::Bytes16& channel_id,
                     const channel::ReconciliationBalanceBill& bill, bool* replaced) {
  if (replaced) *replaced = false;
  Result<Buffer> bytes = bill.SerializeWithTypeCode();
  if (bytes.Failed()) return bytes.Err();
  const std::string path = billfilepath(settings, channel_id);
  // An older build made the folder open to everyone; nobody else may swap
  // the bill under us.
  if (Error err = platform::RestrictFolderToOwner(BillDirectory(settings))) return err;
  return platform::WriteWholeFile(path, *bytes, replaced);
}

namespace {

Error CheckBillAgainst(const channel::ReconciliationBalanceBill& bill, const protocol::RpcDataChannelInfo& info,
                       bool reuse_version_counts) {
  if (bill.GetChannelId().Bytes != info.ChannelId.Bytes)
    return Error::Format("bill channel id {} is not the channel {}", ToHex(bill.GetChannelId().Bytes),
                         ToHex(info.ChannelId.Bytes));
  if (bill.GetLeftAddress().Bytes != info.LeftAddress.Bytes || bill.GetRightAddress().Bytes != info.RightAddress.Bytes)
    return Error("bill addresses are not the channel's two ends");
  if (reuse_version_counts && bill.GetReuseVersion() != info.ReuseVersion.V)
    return Error::Format("bill reuse version {} is not the channel's {}", bill.GetReuseVersion(),
                         info.ReuseVersion.V);
  if (const auto* simple = dynamic_cast<const channel::OffChainCrossNodeSimplePaymentReconciliationBill*>(&bill)) {
    const auto& signers = simple->ChannelChainTransferData.MustSignAddresses;
    for (const auto* end : {&info.LeftAddress, &info.RightAddress}) {
      bool listed = false;
      for (const auto& a : signers) listed = listed || a.Bytes == end->Bytes;
      if (!listed) return Error("bill transfer is not signed by both ends of the channel");
    }
  }
  if (Error err = bill.VerifySignature()) return err;
  return bill.CheckValidity();
}

}  // namespace

Error CheckBillOfChannel(const channel::ReconciliationBalanceBill& bill, const protocol::RpcDataChannelInfo& info) {
  return CheckBillAgainst(bill, info, true);
}

Error CheckBillSignedForChannel(const channel::ReconciliationBalanceBill& bill,
                                const protocol::RpcDataChannelInfo& info) {
  return CheckBillAgainst(bill, info, false);
}

Result<std::string> KeepBillBytesAside(const ClientSettings& settings, const fields::Bytes16& channel_id,
                                       ByteView bytes) {
  const std::string dir = BillDirectory(settings);
  const std::string stem = dir + "/bill_" + ToHex(channel_id.Bytes) + ".kept-";
  Error last;
  // Bounded: a folder that fills up with copies is a fault to report, not
  // to loop on.
  for (int n = 1; n <= 1000; ++n) {
    const std::string path = stem + std::to_string(n) + ".dat";
    Result<Buffer> there = platform::ReadWholeFile(path);
    if (there.Ok()) {
      if (std::equal(there->begin(), there->end(), bytes.begin(), bytes.end())) return path;
      continue;
    }
    last = platform::WriteNewFile(path, bytes);
    if (!last) return path;
    // Taken meanwhile or not a plain file: try the next name.
  }
  return Error::Format("keep bill file aside in {}: {}", dir, last ? last.Text() : "no free name");
}

std::string BillHexText(const channel::ReconciliationBalanceBill& bill) {
  Result<Buffer> bytes = bill.SerializeWithTypeCode();
  if (bytes.Failed()) return "";
  return ToHex(*bytes);
}

std::string ExportBillText(const ClientSettings& settings, std::string_view channel_id_text) {
  Result<Buffer> id = FromHex(channel_id_text);
  if (id.Failed() || id->size() != 16) return "Channel ID error.";
  const fields::Bytes16 channel_id(*id);
  auto bill = LoadBillFromDisk(settings, channel_id);
  if (!bill) return "Not find this channel.";
  const std::string hex_block = "---- bill hex data start ----\n" + BillHexText(*bill) + "\n---- bill hex data end ----";
  // Without a login there is no channel record: the bill must be of the
  // typed channel and signed by the two ends it names. Its bytes are shown
  // either way; they may be all that is left of the channel's state.
  protocol::RpcDataChannelInfo own;
  own.ChannelId = channel_id;
  own.LeftAddress = bill->GetLeftAddress();
  own.RightAddress = bill->GetRightAddress();
  if (Error err = CheckBillSignedForChannel(*bill, own))
    return "This bill does not verify as this channel's bill: " + err.Text() + "\n" + hex_block;
  return "Bill exported successfully!\n" + hex_block;
}

}  // namespace varkel::client
