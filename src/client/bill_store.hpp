#pragma once
// The bill file: one per channel, "bill_<id hex>.dat" in the bill folder,
// holding the bill's type byte and encoding.

#include <string>
#include <string_view>

#include "channel/bill.hpp"
#include "client/settings.hpp"
#include "fields/fields.hpp"
#include "protocol/rpc_data.hpp"

namespace varkel::client {

inline constexpr const char* kBillIsNil = "bill is nil";

// The bill folder, resolved against the program's directory.
std::string BillDirectory(const ClientSettings& settings);
// The channel's bill file; creates the bill folder when it is missing.
std::string billfilepath(const ClientSettings& settings, const fields::Bytes16& channel_id);

// The channel's bill, or none when the file is missing, unreadable, empty or
// does not parse. Bytes behind the bill are ignored.
channel::ReconciliationBalanceBillPtr LoadBillFromDisk(const ClientSettings& settings,
                                                       const fields::Bytes16& channel_id);
// Replaces the channel's bill file crash-safely; first takes group and
// other bits off the bill folder. `replaced` (when given) tells whether the
// file holds the new bill, also when a later step of the write failed.
Error SaveBillToDisk(const ClientSettings& settings, const fields::Bytes16& channel_id,
                     const channel::ReconciliationBalanceBill& bill, bool* replaced = nullptr);

// Whether a bill may stand as this channel's current bill: the channel's id,
// its two ends and its reuse version, both ends among the signers, every
// signature valid, and a simple-payment bill's body covered by its signed
// transfer.
Error CheckBillOfChannel(const channel::ReconciliationBalanceBill& bill, const protocol::RpcDataChannelInfo& info);
// The same but for the reuse version: a bill of the channel that verifies,
// though perhaps of an earlier use of it.
Error CheckBillSignedForChannel(const channel::ReconciliationBalanceBill& bill,
                                const protocol::RpcDataChannelInfo& info);

// Keeps bytes of the channel's bill file beside it as
// "bill_<id hex>.kept-<n>.dat" (mode 0600, the first free n), before a write
// or removal would lose them; a copy of the same bytes already there is
// reused. Kept copies are never removed. Returns the copy's path.
Result<std::string> KeepBillBytesAside(const ClientSettings& settings, const fields::Bytes16& channel_id,
                                       ByteView bytes);

// Lower-case hex of the bill's type byte and encoding; empty when it cannot
// be written.
std::string BillHexText(const channel::ReconciliationBalanceBill& bill);

// What the "Export bill" tab's result box shows for the typed channel id:
// success only for a bill that verifies as the typed channel's, else the
// bytes with the reason they do not verify.
std::string ExportBillText(const ClientSettings& settings, std::string_view channel_id_text);

}  // namespace varkel::client
