/*
 * Encodes, decodes, sizes, signs and checks the papers of one payment. A prove body is hashed down
 * to a half-checker, and the transfer carries a list of such half-checkers together with the
 * must-sign addresses and signatures. Signers sign the hash of the transfer without its
 * signatures, so it can be hashed once the half-checkers are present and before anyone has signed.
 * The list encoders refuse counts that disagree with their vectors and cut the buffer back to its
 * old length on failure. The decoders overwrite the object in place, so a failed parse can leave
 * it partly filled.
 */
#include "channel/documents.hpp"

#include <algorithm>

#include "channel/codec.hpp"

namespace varkel::channel {

using detail::ParseAll;
using detail::SerializeAll;

namespace {

// The smallest prove body: empty amounts and absent satoshi counts.
constexpr size_t kMinProveBodySize = 80;

// Guards the unsigned subtraction: with a 10-byte buffer and a position of 12 the result is 0,
// where plain subtraction would wrap to a huge number and defeat the reserve limits in the
// parsers.
size_t Remaining(ByteView buf, uint32_t at) { return at < buf.size() ? buf.size() - at : 0; }

}  // namespace

// ---- prove body ----

uint32_t ChannelChainTransferProveBodyInfo::GetReuseVersion() const { return ReuseVersion.V; }
uint64_t ChannelChainTransferProveBodyInfo::GetAutoNumber() const { return BillAutoNumber.V; }
// The field stays a SatoshiVariation on the wire; callers get the VarUint8 that GetRealSatoshi
// derives from it.
fields::VarUint8 ChannelChainTransferProveBodyInfo::GetLeftSatoshi() const {
  return LeftSatoshi.GetRealSatoshi();
}
fields::VarUint8 ChannelChainTransferProveBodyInfo::GetRightSatoshi() const {
  return RightSatoshi.GetRealSatoshi();
}

// Has to add up the same twelve fields that SerializeTo writes; a field added to one belongs in
// the other and in Parse too.
uint32_t ChannelChainTransferProveBodyInfo::Size() const {
  return ChannelId.Size() + ReuseVersion.Size() + BillAutoNumber.Size() + PayDirection.Size() +
         PayAmount.Size() + PaySatoshi.Size() + LeftBalance.Size() + RightBalance.Size() +
         LeftSatoshi.Size() + RightSatoshi.Size() + LeftAddress.Size() + RightAddress.Size();
}

// The field order is the wire format. Parse must read in the same order, and because the
// half-checker is hashed over these bytes, reordering them would also change every half-checker.
Error ChannelChainTransferProveBodyInfo::SerializeTo(Buffer& out) const {
  return SerializeAll(out, ChannelId, ReuseVersion, BillAutoNumber, PayDirection, PayAmount,
                      PaySatoshi, LeftBalance, RightBalance, LeftSatoshi, RightSatoshi, LeftAddress,
                      RightAddress);
}

Result<Buffer> ChannelChainTransferProveBodyInfo::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

Result<uint32_t> ChannelChainTransferProveBodyInfo::Parse(ByteView buf, uint32_t seek) {
  return ParseAll(buf, seek, ChannelId, ReuseVersion, BillAutoNumber, PayDirection, PayAmount,
                  PaySatoshi, LeftBalance, RightBalance, LeftSatoshi, RightSatoshi, LeftAddress,
                  RightAddress);
}

Result<Buffer> ChannelChainTransferProveBodyInfo::GetSignStuff() const { return Serialize(); }

// Hashes the full encoding and shortens the result to 16 bytes. Balances, addresses and the bill
// number all feed the hash, so a half-checker must be taken again after a field is edited.
Result<fields::Bytes16> ChannelChainTransferProveBodyInfo::GetSignStuffHashHalfChecker() const {
  auto stuff = GetSignStuff();
  if (stuff.Failed()) return stuff.Err();
  return detail::HalfChecker(detail::Hash(*stuff));
}

Error ChannelChainTransferProveBodyInfo::CheckAddressAndSign(const fields::Bytes21&,
                                                             const fields::Bytes21&) const {
  return Ok();
}

// PayDirection starts at 1, left pays right, rather than zero. The two addresses are not assigned
// here, so the caller has to fill them in along with the amounts.
ChannelChainTransferProveBodyInfo CreateEmptyProveBody(const fields::Bytes16& channelId) {
  ChannelChainTransferProveBodyInfo body;
  body.ChannelId = channelId;
  body.ReuseVersion.V = 1;
  body.BillAutoNumber.V = 0;
  body.PayDirection.V = 1;
  body.PayAmount = fields::NewEmptyAmount();
  body.PaySatoshi = fields::NewEmptySatoshiVariation();
  body.LeftBalance = fields::NewEmptyAmount();
  body.RightBalance = fields::NewEmptyAmount();
  body.LeftSatoshi = fields::NewEmptySatoshiVariation();
  body.RightSatoshi = fields::NewEmptySatoshiVariation();
  return body;
}

// ---- prove-body list ----

uint32_t DurnquistProveBodyList::Size() const {
  uint32_t size = Count.Size();
  // Stays within the vector when the count and the list disagree: a count of 3 over 2 slots visits
  // 2. SerializeTo refuses such a list, so the size matches an encoding only once both agree and
  // no slot is absent.
  const size_t n = std::min<size_t>(Count.V, ProveBodys.size());
  for (size_t i = 0; i < n; ++i)
    if (ProveBodys[i]) size += ProveBodys[i]->Size();
  return size;
}

Error DurnquistProveBodyList::SerializeTo(Buffer& out) const {
  // A count that disagrees with the list would write bytes that read back as
  // another list.
  if (ProveBodys.size() != Count.V)
    return Error::Format("prove body list count {} does not match its {} entries", Count.V,
                         ProveBodys.size());
  // Looks for gaps before the first byte is written, so the error can name the slot and the write
  // loop below may dereference each one.
  for (size_t i = 0; i < ProveBodys.size(); ++i)
    if (!ProveBodys[i]) return Error::Format("prove body {} of the list is missing", i);
  // The buffer may already hold the caller's earlier output, so a failure cuts back to this mark
  // instead of clearing it.
  const size_t mark = out.size();
  Error err = Count.SerializeTo(out);
  for (size_t i = 0; err.Ok() && i < ProveBodys.size(); ++i) err = ProveBodys[i]->SerializeTo(out);
  if (err) out.resize(mark);
  return err;
}

Result<Buffer> DurnquistProveBodyList::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

// Returns the position just past the last body. On failure Count and the bodies read so far
// remain, including the one that broke off, so the object should not be used then.
Result<uint32_t> DurnquistProveBodyList::Parse(ByteView buf, uint32_t seek) {
  auto pos = Count.Parse(buf, seek);
  if (pos.Failed()) return pos.Err();
  uint32_t at = *pos;
  // Without this, parsing into a used object would append to its old bodies and the list would no
  // longer match Count.
  ProveBodys.clear();
  // Reserve no more than the bytes left could hold.
  ProveBodys.reserve(std::min<size_t>(Count.V, Remaining(buf, at) / kMinProveBodySize));
  for (uint32_t i = 0; i < Count.V; ++i) {
    // The slot is given a value first because Parse runs through the optional. The reference lasts
    // until the next emplace_back, which may move the vector's storage.
    auto& body = ProveBodys.emplace_back(ChannelChainTransferProveBodyInfo{});
    auto next = body->Parse(buf, at);
    if (next.Failed()) return next.Err();
    at = *next;
  }
  return at;
}

// ---- transfer ----

namespace {

constexpr size_t kMaxListEntries = 255;

// The size limit is tested before the count, so 300 entries are reported as too many whatever the
// count says. The last argument only names the list in the message.
Error CheckListCount(const fields::VarUint1& count, size_t entries, const char* what) {
  if (entries > kMaxListEntries)
    return Error::Format("{} holds {} entries, more than {}", what, entries, kMaxListEntries);
  if (entries != count.V)
    return Error::Format("{} holds {} entries but its count is {}", what, entries, count.V);
  return Ok();
}

}  // namespace

uint32_t OffChainFormPaymentChannelTransfer::Size() const {
  // Works from the vectors, not from MustSignCount or ChannelCount, so it does not show whether
  // the transfer can be encoded.
  uint32_t size = Timestamp.Size() + OrderNoteHashHalfChecker.Size() + MustSignCount.Size() +
                  ChannelCount.Size();
  for (const auto& address : MustSignAddresses) size += address.Size();
  for (const auto& checker : ChannelTransferProveHashHalfCheckers)
    if (checker) size += checker->Size();
  for (const auto& entry : MustSigns) size += entry.Size();
  return size;
}

namespace {

// Both counts are checked before anything is written. The signature list is deliberately left out
// of the checks, since the prefix and the signed bytes are needed while signatures are still being
// collected.
Error AppendPrefix(const OffChainFormPaymentChannelTransfer& t, Buffer& out) {
  if (auto err = CheckListCount(t.MustSignCount, t.MustSignAddresses.size(), "must-sign address list"))
    return err;
  if (auto err = CheckListCount(t.ChannelCount, t.ChannelTransferProveHashHalfCheckers.size(),
                                "half-checker list"))
    return err;
  const size_t mark = out.size();
  Error err = SerializeAll(out, t.Timestamp, t.OrderNoteHashHalfChecker, t.MustSignCount);
  for (size_t i = 0; err.Ok() && i < t.MustSignAddresses.size(); ++i)
    err = t.MustSignAddresses[i].SerializeTo(out);
  if (err.Ok()) err = t.ChannelCount.SerializeTo(out);
  if (err) out.resize(mark);
  return err;
}

// Absent half-checkers are refused here and not in AppendPrefix, so the prefix can be produced
// while some are still awaited, as long as the slots themselves exist.
Error AppendNoSign(const OffChainFormPaymentChannelTransfer& t, Buffer& out) {
  const auto& checkers = t.ChannelTransferProveHashHalfCheckers;
  for (size_t i = 0; i < checkers.size(); ++i)
    if (!checkers[i]) return Error::Format("half-checker {} of the transfer is missing", i);
  // AppendPrefix undoes only its own failure. If a half-checker fails after it has succeeded, the
  // finished prefix must go as well, hence a second mark.
  const size_t mark = out.size();
  Error err = AppendPrefix(t, out);
  for (size_t i = 0; err.Ok() && i < checkers.size(); ++i) err = checkers[i]->SerializeTo(out);
  if (err) out.resize(mark);
  return err;
}

}  // namespace

Result<Buffer> OffChainFormPaymentChannelTransfer::SerializeForPrefixSignStuff() const {
  Buffer out;
  if (auto err = AppendPrefix(*this, out)) return err;
  return out;
}

Result<Buffer> OffChainFormPaymentChannelTransfer::SerializeNoSign() const {
  Buffer out;
  if (auto err = AppendNoSign(*this, out)) return err;
  return out;
}

// The signatures have no count of their own on the wire; the reader takes MustSignCount for them.
// A list of another length would make the bytes that follow read wrongly, so it is refused up
// front.
Error OffChainFormPaymentChannelTransfer::SerializeTo(Buffer& out) const {
  if (MustSigns.size() != MustSignCount.V)
    return Error::Format("signature list holds {} entries but its count is {}", MustSigns.size(),
                         MustSignCount.V);
  const size_t mark = out.size();
  Error err = AppendNoSign(*this, out);
  for (size_t i = 0; err.Ok() && i < MustSigns.size(); ++i) err = MustSigns[i].SerializeTo(out);
  if (err) out.resize(mark);
  return err;
}

Result<Buffer> OffChainFormPaymentChannelTransfer::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

Result<uint32_t> OffChainFormPaymentChannelTransfer::Parse(ByteView buf, uint32_t seek) {
  auto pos = ParseAll(buf, seek, Timestamp, OrderNoteHashHalfChecker, MustSignCount);
  if (pos.Failed()) return pos.Err();
  uint32_t at = *pos;
  // Used twice, for the addresses and again for the signatures at the end.
  const uint32_t a = MustSignCount.V;

  MustSignAddresses.clear();
  // Limits the reservation to the whole addresses the remaining bytes could hold, so a large count
  // on a short buffer costs little memory before the loop fails.
  MustSignAddresses.reserve(std::min<size_t>(a, Remaining(buf, at) / fields::Bytes21::kWidth));
  for (uint32_t i = 0; i < a; ++i) {
    auto next = MustSignAddresses.emplace_back().Parse(buf, at);
    if (next.Failed()) return next.Err();
    at = *next;
  }

  auto next = ChannelCount.Parse(buf, at);
  if (next.Failed()) return next.Err();
  at = *next;
  ChannelTransferProveHashHalfCheckers.clear();
  ChannelTransferProveHashHalfCheckers.reserve(
      std::min<size_t>(ChannelCount.V, Remaining(buf, at) / fields::Bytes16::kWidth));
  for (uint32_t i = 0; i < ChannelCount.V; ++i) {
    // An optional holding a value is added so that Parse has an object to fill; after a successful
    // parse no half-checker is absent.
    auto& checker = ChannelTransferProveHashHalfCheckers.emplace_back(fields::Bytes16{});
    auto after = checker->Parse(buf, at);
    if (after.Failed()) return after.Err();
    at = *after;
  }

  MustSigns.clear();
  MustSigns.reserve(std::min<size_t>(a, Remaining(buf, at) / fields::Sign::kWireSize));
  // One signature per address, in the same order: entry i belongs to address i, which
  // CheckMustAddressAndSigns relies on.
  for (uint32_t i = 0; i < a; ++i) {
    auto after = MustSigns.emplace_back(fields::CreateEmptySign()).Parse(buf, at);
    if (after.Failed()) return after.Err();
    at = *after;
  }
  return at;
}

// Signatures are not part of the hash, so signers may sign in any order and filling one entry
// leaves the others valid. Changing the timestamp, an address or a half-checker invalidates them
// all.
Result<fields::Bytes32> OffChainFormPaymentChannelTransfer::GetSignStuffHash() const {
  auto stuff = SerializeNoSign();
  if (stuff.Failed()) return stuff.Err();
  return detail::Hash(*stuff);
}

Error OffChainFormPaymentChannelTransfer::CheckValidity() const { return Ok(); }

Error OffChainFormPaymentChannelTransfer::VerifySignature() const {
  return CheckMustAddressAndSigns();
}

Error OffChainFormPaymentChannelTransfer::CheckMustAddressAndSigns() const {
  const uint32_t a = MustSignCount.V;
  // Both limits are inclusive: 2 and 200 pass, 1 and 201 fail. The range applies to verification,
  // not to encoding or parsing.
  if (a < kMinMustSignCount || a > kMaxMustSignCount) return Error("MustSignCount error.");
  if (MustSignAddresses.size() != a || MustSigns.size() != a)
    return Error("Addresses or Signs length error.");
  // Hashed after the counts are known to agree, so those two texts win over
  // the encoder's refusal.
  auto hash = GetSignStuffHash();
  if (hash.Failed()) return hash.Err();
  for (uint32_t i = 0; i < a; ++i) {
    // Two tests per slot: the address ties the entry to its position, and the verification ties it
    // to the contents. Valid signatures placed in the wrong order therefore fail on the address.
    const fields::Bytes21 derived = detail::AddressOf(MustSigns[i]);
    if (!detail::SameBytes(MustSignAddresses[i], derived))
      return Error::Format("Address not match, need {} nut got {}.",
                           detail::Readable(MustSignAddresses[i]), detail::Readable(derived));
    if (!detail::Verifies(*hash, MustSigns[i]))
      return Error::Format("account {} verify signature fail.",
                           detail::Readable(MustSignAddresses[i]));
  }
  return Ok();
}

Error OffChainFormPaymentChannelTransfer::CheckOneAddressSign(const fields::Bytes21& address) const {
  auto hash = GetSignStuffHash();
  if (hash.Failed()) return hash.Err();
  for (const auto& entry : MustSigns) {
    // The first entry with this address decides the outcome; a later one with the same address is
    // not tried. Position and the must-sign list play no part here.
    if (!detail::SameBytes(detail::AddressOf(entry), address)) continue;
    if (detail::Verifies(*hash, entry)) return Ok();
    return Error::Format("address {} verify signature fail.", detail::Readable(address));
  }
  return Error::Format("address {} signature not find.", detail::Readable(address));
}

Error OffChainFormPaymentChannelTransfer::FillSignByPosition(const fields::Sign& entry) {
  const fields::Bytes21 derived = detail::AddressOf(entry);
  // Only slots that exist in both lists can be filled.
  const size_t slots = std::min<size_t>(
      {size_t{MustSignCount.V}, MustSignAddresses.size(), MustSigns.size()});
  bool filled = false;
  // There is no early exit because an address may be listed twice, and verification expects a
  // matching signature in each of its slots.
  for (size_t i = 0; i < slots; ++i) {
    if (!detail::SameBytes(MustSignAddresses[i], derived)) continue;
    MustSigns[i] = entry;
    filled = true;
  }
  if (!filled)
    return Error::Format(" sign address {} not find in must list.", detail::Readable(derived));
  return Ok();
}

// Hashes, signs, then places the entry. An account whose address has no slot gets the error from
// FillSignByPosition, and the transfer stays as it was.
Result<fields::Sign> OffChainFormPaymentChannelTransfer::DoSignFillPosition(
    const account::Account& acc) {
  auto hash = GetSignStuffHash();
  if (hash.Failed()) return hash.Err();
  auto signature = detail::SignHash(acc, *hash);
  if (signature.Failed())
    return Error("Private Key '" + detail::Readable(detail::AccountAddress(acc)) + "' do sign error");
  fields::Sign entry = detail::MakeSign(acc, *signature);
  if (auto err = FillSignByPosition(entry)) return err;
  return entry;
}

// ---- documents ----

uint32_t DurnquistCompleteDocuments::Size() const { return ProveBodys.Size() + ChainPayment.Size(); }

// The transfer follows the last prove body directly, with no length or offset between them, so a
// reader can find it only by parsing the bodies first.
Error DurnquistCompleteDocuments::SerializeTo(Buffer& out) const {
  return SerializeAll(out, ProveBodys, ChainPayment);
}

Result<Buffer> DurnquistCompleteDocuments::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

Result<uint32_t> DurnquistCompleteDocuments::Parse(ByteView buf, uint32_t seek) {
  // Both parts start from fresh objects, so nothing from an earlier document survives a parse that
  // fails midway.
  ProveBodys = DurnquistProveBodyList{};
  ChainPayment = OffChainFormPaymentChannelTransfer{};
  return ParseAll(buf, seek, ProveBodys, ChainPayment);
}

}  // namespace varkel::channel
