/*
 * Builds filled-in messages from fixed values, so the same call gives the same bytes each time.
 * Small builders for byte patterns, signatures, amounts and node paths feed larger ones for bills
 * and whole messages, and AllSamples gathers the results into a named list. The message tests hold
 * known wire forms and sizes against these values, so changing one here means changing the
 * matching entry there. No state is kept between calls.
 */
#pragma once
// Sample messages of every kind, shared by the message tests, the
// benchmarks and the fuzz seeds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "fields/fields.hpp"
#include "protocol/messages.hpp"

namespace varkel::protocol::samples {

// n bytes counting up from `first`: recognisable in a hex dump.
inline Buffer Pattern(size_t n, uint8_t first) {
  Buffer out(n);
  // The cast wraps past 0xFF: Pattern(64, 0xE0) reaches 0xFF at index 31 and goes on with 0x00.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// Seed 0x21 gives 33 bytes from 0x21 to 0x41 and 64 bytes from 0x61 to 0xA0. The offset 0x40 is
// larger than 33, so the two parts start with values that tell them apart in a dump.
inline fields::Sign SampleSign(uint8_t seed) {
  return fields::Sign(fields::Bytes33(Pattern(33, seed)), fields::Bytes64(Pattern(64, seed + 0x40)));
}

// 5 Quvo: F8 01 05.
inline fields::Amount FiveQuvo() { return fields::Amount(248, 1, Buffer{0x05}); }
// -1,234 at unit 246: F6 FE 04 D2.
inline fields::Amount NegativeAmount() { return fields::Amount(246, -2, Buffer{0x04, 0xD2}); }

// The order of ids is kept. An empty list is allowed and gives a path whose wire form is the
// single count byte 00.
inline NodeIdPath Path(std::vector<uint32_t> ids) {
  NodeIdPath path;
  for (uint32_t id : ids) path.NodeIds.emplace_back(id);
  return path;
}

// KnownSizes counts this record as 92 bytes. A longer numeral or another satoshi count would shift
// the sizes expected for "prove_body" (9 + 92) and "login_reply_simple_bill" (371).
inline channel::ChannelChainTransferProveBodyInfo SampleProveBody() {
  channel::ChannelChainTransferProveBodyInfo body;
  body.ChannelId = Pattern(16, 0xC0);
  body.ReuseVersion = 1;
  body.BillAutoNumber = 7;
  body.PayDirection = 1;
  body.PayAmount = fields::Amount(240, 1, Buffer{0x64});
  body.LeftBalance = fields::Amount(248, 1, Buffer{0x03});
  // The second argument is the byte length of the numeral, negative for a negative amount: here 2,
  // for the bytes 01 00, which make 256 units.
  body.RightBalance = fields::Amount(248, 2, Buffer{0x01, 0x00});
  // Only the right side is marked as holding a satoshi count, so one record covers both the absent
  // and the present form.
  body.RightSatoshi.NotEmpty = fields::Bool(true);
  body.RightSatoshi.ValueSAT = 5;
  body.LeftAddress = Pattern(21, 0x10);
  body.RightAddress = Pattern(21, 0x30);
  return body;
}

// One-byte numerals and unset satoshi counts give the 277 bytes on which the size of
// "login_reply_reconciliation" rests. The LoginReply test reads the auto number 9 back from the
// parsed bill.
inline std::shared_ptr<channel::OffChainFormPaymentChannelRealtimeReconciliation> SampleReconciliation() {
  auto bill = std::make_shared<channel::OffChainFormPaymentChannelRealtimeReconciliation>();
  bill->ChannelId = Pattern(16, 0xC0);
  bill->ReuseVersion = 2;
  bill->BillAutoNumber = 9;
  bill->LeftBalance = fields::Amount(248, 1, Buffer{0x03});
  bill->RightBalance = fields::Amount(248, 1, Buffer{0x04});
  bill->LeftAddress = Pattern(21, 0x10);
  bill->RightAddress = Pattern(21, 0x30);
  bill->Timestamp = 1700000000;
  bill->LeftSign = SampleSign(0x01);
  bill->RightSign = SampleSign(0x02);
  return bill;
}

// A simple-payment bill whose transfer has `signers` must-sign slots.
inline std::shared_ptr<channel::OffChainCrossNodeSimplePaymentReconciliationBill> SampleSimpleBill(
    uint32_t signers) {
  auto bill = std::make_shared<channel::OffChainCrossNodeSimplePaymentReconciliationBill>();
  bill->ChannelChainTransferTargetProveBody = SampleProveBody();
  auto& transfer = bill->ChannelChainTransferData;
  transfer.Timestamp = 1700000000;
  transfer.OrderNoteHashHalfChecker = Pattern(16, 0xA0);
  // The count is a field of its own and has to equal the number of entries pushed below. It holds
  // one byte, so signers must not exceed 255: 256 would be announced as 0.
  transfer.MustSignCount = static_cast<uint8_t>(signers);
  for (uint32_t i = 0; i < signers; ++i) {
    transfer.MustSignAddresses.emplace_back(Pattern(21, static_cast<uint8_t>(i)));
    transfer.MustSigns.push_back(SampleSign(static_cast<uint8_t>(i)));
  }
  // Matches the single half-checker pushed next. With two signers the transfer takes 5 + 16 + 1 +
  // 2 x 21 + 2 x 97 + 1 + 16 = 275 bytes.
  transfer.ChannelCount = 1;
  transfer.ChannelTransferProveHashHalfCheckers.emplace_back(fields::Bytes16(Pattern(16, 0x50)));
  return bill;
}

inline std::shared_ptr<MsgLogin> SampleLogin() {
  auto m = std::make_shared<MsgLogin>();
  m->ProtocolVersion = 1;
  m->ChannelId = Pattern(16, 0xC0);
  m->CustomerAddress = Pattern(21, 0x10);
  m->LanguageSet = fields::CreateStringMax255("US");
  return m;
}

inline std::shared_ptr<MsgLoginCheckLastestBill> SampleLoginReply(channel::ReconciliationBalanceBillPtr bill) {
  auto m = std::make_shared<MsgLoginCheckLastestBill>();
  m->ProtocolVersion = 1;
  // Sets the presence flag together with the bill: null gives the presence byte 00, a bill gives
  // 01.
  m->SetLastBill(std::move(bill));
  return m;
}

inline PayPathDescribe SamplePath(std::vector<uint32_t> ids, std::string describe) {
  PayPathDescribe path;
  path.NodeIdPath = Path(std::move(ids));
  path.PredictPathFee = fields::Amount(240, 1, Buffer{0x0A});
  path.Describe = fields::CreateStringMax65535(describe);
  return path;
}

inline std::shared_ptr<MsgResponsePrequeryPayment> SamplePrequeryReply(uint32_t paths) {
  auto m = std::make_shared<MsgResponsePrequeryPayment>();
  // Zero selects the tail with notes and paths; with a code such as 3 the message carries ErrTip
  // instead.
  m->ErrCode = 0;
  m->Notes = fields::CreateStringMax65535("notes");
  for (uint32_t i = 0; i < paths; ++i) {
    // Gives each path its own ids and text: i = 1 yields 101, 201, 301 and "path 2".
    m->PathForms.PayPaths.push_back(SamplePath({100 + i, 200 + i, 300 + i}, "path " + std::to_string(i + 1)));
  }
  return m;
}

inline std::shared_ptr<MsgRequestInitiatePayment> SampleInitiate() {
  auto m = std::make_shared<MsgRequestInitiatePayment>();
  // Eight different bytes, so a wrong byte order shows in the wire form.
  m->TransactionDistinguishId = 0x0102030405060708ULL;
  m->Timestamp = 1700000000;
  m->OrderNoteHashHalfChecker = Pattern(16, 0xA0);
  m->HighestAcceptanceFee = fields::Amount(240, 1, Buffer{0x14});
  m->PayAmount = FiveQuvo();
  m->PayeeChannelAddr = fields::CreateStringMax255("addr_payee");
  m->TargetPath = Path({11, 22, 33});
  return m;
}

inline std::shared_ptr<MsgBroadcastChannelStatementProveBody> SampleProveBodyStatement() {
  auto m = std::make_shared<MsgBroadcastChannelStatementProveBody>();
  m->TransactionDistinguishId = 42;
  m->ProveBodyIndex = 1;
  m->ProveBodyInfo = SampleProveBody();
  return m;
}

inline std::shared_ptr<MsgBroadcastChannelStatementSignature> SampleSignatureStatement(uint32_t signs) {
  auto m = std::make_shared<MsgBroadcastChannelStatementSignature>();
  m->TransactionDistinguishId = 42;
  // The seed follows the index, so the entries differ and a changed order would show.
  for (uint32_t i = 0; i < signs; ++i) (void)m->Signs.Append(SampleSign(static_cast<uint8_t>(i)));
  return m;
}

struct Sample {
  // Key into KnownWireForms and KnownSizes, and also the gtest parameter name: it must be unique
  // and hold only letters, digits and underscores.
  std::string name;
  std::shared_ptr<const Message> msg;
};

// At least one sample of every kind, several for kinds with a selected tail
// or an optional part.
inline std::vector<Sample> AllSamples() {
  // A new message kind needs an entry here, or the test that looks for all type bytes fails.
  std::vector<Sample> out;
  {
    auto m = std::make_shared<MsgError>();
    // 513 is 0x0201: two different bytes, so swapped byte order cannot go unnoticed.
    m->ErrCode = 513;
    m->ErrTip = fields::CreateStringMax65535("login refused");
    out.push_back({"error", m});
  }
  out.push_back({"displacement", std::make_shared<MsgDisplacementOffline>()});
  out.push_back({"login_reply_no_bill", SampleLoginReply(nullptr)});
  out.push_back({"login_reply_reconciliation", SampleLoginReply(SampleReconciliation())});
  out.push_back({"login_reply_simple_bill", SampleLoginReply(SampleSimpleBill(2))});
  {
    auto m = std::make_shared<MsgResponsePrequeryPayment>();
    m->ErrCode = 3;
    m->ErrTip = fields::CreateStringMax65535("no path");
    out.push_back({"prequery_reply_error", m});
  }
  out.push_back({"prequery_reply_no_paths", SamplePrequeryReply(0)});
  out.push_back({"prequery_reply_paths", SamplePrequeryReply(3)});
  out.push_back({"login", SampleLogin()});
  out.push_back({"logout", std::make_shared<MsgCustomerLogout>()});
  {
    auto m = std::make_shared<MsgRequestPrequeryPayment>();
    m->PayAmount = NegativeAmount();
    m->PayeeChannelAddr = fields::CreateStringMax255("payee_address");
    out.push_back({"prequery", m});
  }
  out.push_back({"initiate", SampleInitiate()});
  {
    // Works on a copy of the initiation sample, so that only the node list differs from
    // "initiate".
    auto m = std::make_shared<MsgRequestInitiatePayment>(*SampleInitiate());
    m->TargetPath = Path({});
    out.push_back({"initiate_direct", m});
  }
  {
    auto m = std::make_shared<MsgRequestRelayInitiatePayment>();
    m->InitPayMsg = *SampleInitiate();
    m->IdentificationName = fields::CreateStringMax255("relay1");
    m->ChannelId = Pattern(16, 0xE0);
    out.push_back({"relay_initiate", m});
  }
  out.push_back({"prove_body", SampleProveBodyStatement()});
  out.push_back({"signature_empty", SampleSignatureStatement(0)});
  out.push_back({"signature_two", SampleSignatureStatement(2)});
  {
    auto m = std::make_shared<MsgBroadcastChannelStatementError>();
    m->ErrCode = 1;
    m->ErrTip = fields::CreateStringMax65535("(pay side) do payment got error: x");
    out.push_back({"statement_error", m});
  }
  out.push_back({"statement_success", std::make_shared<MsgBroadcastChannelStatementSuccessed>()});
  {
    auto m = std::make_shared<MsgClientInitiateReconciliation>();
    m->SelfSign = SampleSign(0x21);
    out.push_back({"client_reconciliation", m});
  }
  {
    auto m = std::make_shared<MsgServicerRespondReconciliation>();
    m->SelfSign = SampleSign(0x22);
    out.push_back({"servicer_reconciliation", m});
  }
  out.push_back({"heartbeat", std::make_shared<MsgHeartbeat>()});
  out.push_back({"route_end_close", std::make_shared<MsgPayRouteEndClose>()});
  {
    auto m = std::make_shared<MsgPayRouteResponseUpdates>();
    m->DataStatus = 2;
    m->AllUpdatesOfJsonBytes = fields::StringMax16777215(R"({"updates":[]})");
    out.push_back({"route_updates", m});
  }
  {
    auto m = std::make_shared<MsgPayRouteRequestUpdates>();
    m->QueryPageNum = 1;
    out.push_back({"route_request_updates", m});
  }
  {
    auto m = std::make_shared<MsgPayRouteResponseNodeRelationship>();
    m->AllRelationships = fields::StringMax16777215("1-2,2-3");
    out.push_back({"route_relationships", m});
  }
  out.push_back({"route_request_relationships", std::make_shared<MsgPayRouteRequestNodeRelationship>()});
  {
    auto m = std::make_shared<MsgPayRouteResponseServiceNodes>();
    m->LastestUpdatePageNum = 7;
    out.push_back({"route_service_nodes", m});
  }
  out.push_back({"route_request_service_nodes", std::make_shared<MsgPayRouteRequestServiceNodes>()});
  return out;
}

}  // namespace varkel::protocol::samples
