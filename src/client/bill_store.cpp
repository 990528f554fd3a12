#include "client/bill_store.hpp"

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
                     const channel::ReconciliationBalanceBill& bill) {
  Result<Buffer> bytes = bill.SerializeWithTypeCode();
  if (bytes.Failed()) return bytes.Err();
  return platform::WriteWholeFile(billfilepath(settings, channel_id), *bytes);
}

std::string BillHexText(const channel::ReconciliationBalanceBill& bill) {
  Result<Buffer> bytes = bill.SerializeWithTypeCode();
  if (bytes.Failed()) return "";
  return ToHex(*bytes);
}

std::string ExportBillText(const ClientSettings& settings, std::string_view channel_id_text) {
  Result<Buffer> id = FromHex(channel_id_text);
  if (id.Failed() || id->size() != 16) return "Channel ID error.";
  auto bill = LoadBillFromDisk(settings, fields::Bytes16(*id));
  if (!bill) return "Not find this channel.";
  return "Bill exported successfully!\n---- bill hex data start ----\n" + BillHexText(*bill) +
         "\n---- bill hex data end ----";
}

}  // namespace varkel::client
