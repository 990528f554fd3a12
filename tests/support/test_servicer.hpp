#pragma once
// A scripted servicer for tests: a wss peer on 127.0.0.1 that speaks the
// client's protocol with the project's own codec and channel side. What it
// does is listed in test_servicer.md beside this file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"
#include "protocol/messages.hpp"
#include "skolvid/channel_side.hpp"
#include "skolvid/customer.hpp"
#include "support/wss_server.hpp"

namespace varkel::testsupport {

struct ServicerScript {
  enum class Login {
    kReply,      // MsgLoginCheckLastestBill with the servicer's bill, when it holds one
    kReplyNoBill,
    kError,      // MsgError with loginErrTip
    kOtherType,  // a heartbeat instead of the reply
    kSilent,     // nothing at all
  };
  Login login = Login::kReply;
  uint16_t protocolVersion = 1;
  std::string loginErrTip = "customer not registered";
  bool answerHeartbeats = true;
  // A second login of the same customer displaces the first connection.
  bool displaceOnRelogin = true;

  // Prequery reply: a non-zero code sends prequeryErrTip alone.
  uint16_t prequeryErrCode = 0;
  std::string prequeryErrTip = "no path found";
  std::string prequeryNotes;
  std::vector<protocol::PayPathDescribe> paths = {DefaultPath()};

  // The servicer as the paying client's downstream neighbour.
  enum class Payer {
    kSucceed,           // every prove body, every other signature, then success
    kErrorStatement,    // an error statement instead of the prove bodies
    kSilent,            // takes the initiation and does nothing
    kBadSignature,      // the collector's signature has one byte flipped
    kWithholdSuccess,   // everything but the final success statement
    kCloseAfterSignature,  // takes the customer's signature, then closes the connection
    // Hostile documents: a servicer that forges every prove body but the customer's.
    kPayeeReplaced,     // the last body pays a made-up collector, not the payee
    kPayeePaidLess,     // the last body pays one base unit less than the amount
    kSatoshiMoved,      // body 0 states satoshi counts, one of the customer's moved to us
    kPaySatoshi,        // body 0 pays one satoshi besides the amount
    kPayDirection3,     // body 0 has pay direction 3
    kNoSatoshiCounts,   // body 0 states no satoshi counts, whatever the bill holds
    kSatoshiCountsStated,  // body 0 states both counts, 0 where the bill has none
    kOurChannelTwice,   // body 1 also carries the customer's channel id
  };
  Payer payer = Payer::kSucceed;
  std::string payerErrTip = "relay node refused the payment";
  // What each relay hop adds to the amount; empty means nothing.
  fields::Amount relayFee;
  // Added to body 0 on top of the fees: what we keep besides; empty means nothing.
  fields::Amount bodyZeroExtra;
  // When not empty, a second prequery reply with these paths follows the first.
  std::vector<protocol::PayPathDescribe> secondPaths;

  // The servicer as the collecting client's upstream neighbour.
  enum class Collector {
    kSucceed,         // body 0 for the customer's body, then its signatures
    kErrorStatement,  // an error statement for the customer's body
    kOurChannelInBodyZero,  // body 0 carries the customer's channel id
  };
  Collector collector = Collector::kSucceed;
  std::string collectorErrTip = "payer side gave up";

  // The answer to a reconciliation.
  enum class Reconciliation {
    kCountersign,
    kFlippedSignature,  // its own entry with one signature byte flipped
    kThirdKey,          // a valid signature by a key that is neither end's
    kSilent,
    // Countersigns as kCountersign, but holds the answer to the first
    // reconciliation until the second comes, then sends it before the
    // second's answer; later ones are answered at once.
    kHoldFirst,
  };
  Reconciliation reconciliation = Reconciliation::kCountersign;

  static protocol::PayPathDescribe DefaultPath();
};

struct ServicerSetup {
  // Password of the servicer's own account (a test key, never a real one).
  std::string servicerPassword = "test servicer";
  // The customer's channel as the servicer knows it; the servicer's address
  // must be one of its two ends.
  skolvid::ChannelInfoPtr channel;
  // The servicer's latest bill of that channel, if any.
  channel::ReconciliationBalanceBillPtr latestBill;
  // Payees the servicer plays as the collector (it signs for them); a payment
  // to any other payee ends at a made-up collector.
  std::vector<account::Account> payees;
};

// One connection as the servicer saw it.
struct SessionRecord {
  std::string target;
  std::vector<std::string> origins;
  std::vector<std::string> subprotocols;
  std::vector<std::string> refusals;  // why the servicer ended the connection early
  std::vector<protocol::MessagePtr> received;
  bool loggedOut = false;
  bool ended = false;
};

// How the last payment the servicer took part in ended.
struct PaymentRecord {
  bool started = false;
  bool succeeded = false;
  std::string error;  // an error statement's text, or the servicer's own complaint
  std::optional<channel::DurnquistCompleteDocuments> documents;
};

// Empty documents of n channels for an initiation, as every node starts them.
channel::DurnquistCompleteDocuments EmptyPaymentDocuments(const protocol::MsgRequestInitiatePayment& init,
                                                          size_t n);
// Files prove body i as every node of a payment does (must-sign list merged
// and re-sorted, every signature slot emptied), so that peers that file the
// same bodies in the same order sign the same transfer.
Error FileProveBody(channel::DurnquistCompleteDocuments& docs, size_t i,
                    const channel::ChannelChainTransferProveBodyInfo& body);

class TestServicer {
 public:
  static Result<std::unique_ptr<TestServicer>> Start(ServicerSetup setup,
                                                     ServicerScript script = {});
  ~TestServicer();
  TestServicer(const TestServicer&) = delete;
  TestServicer& operator=(const TestServicer&) = delete;

  std::string Url() const;      // wss://127.0.0.1:<port>/customer/connect
  std::string Gateway() const;  // 127.0.0.1:<port>
  const account::Account& Account() const { return servicer_; }
  void SetScript(ServicerScript script);

  // Waits (under a watchdog) until `count` customers have logged in; the
  // latest one, or nullptr when none came.
  skolvid::CustomerPtr WaitCustomer(size_t count = 1);
  // Waits until `count` connections have ended; false when none did in time.
  bool WaitSessionsEnded(size_t count);
  std::vector<SessionRecord> Sessions() const;
  // Waits until a message of `type` has come on connection `session`.
  protocol::MessagePtr WaitReceived(size_t session, uint8_t type);
  channel::ReconciliationBalanceBillPtr LatestBill() const;
  PaymentRecord LastPayment() const;
  // Waits until the last payment has ended (succeeded or failed).
  PaymentRecord WaitPaymentEnded();

  // On the latest customer's connection: any frame as it stands (route-table
  // messages, unknown type bytes, an empty or truncated frame), a header that
  // promises more than 32 MiB, a close, a reset, a displacement.
  Error Inject(ByteView frame);
  // Many frames back to back in one write, so they arrive as one burst.
  Error InjectBurst(const std::vector<Buffer>& frames);
  Error InjectOversize();
  void CloseCustomer();
  void ResetCustomer();
  void Displace();
  // Stops taking messages from every connection, so that what the client
  // sends piles up in the sockets until its writes stall; Resume takes
  // them again.
  void StopReading();
  void ResumeReading();

  // The servicer pays the latest customer `amount` along a path through
  // itself: it sends the initiation and plays the payer's end.
  Error StartPayToCustomer(const fields::Amount& amount);

  struct Session;
  struct Payment;

 private:
  TestServicer() = default;
  void Serve(std::shared_ptr<ScriptedConn> conn);
  void Dispatch(const std::shared_ptr<Session>& session, const protocol::MessagePtr& msg);
  void OnInitiate(const std::shared_ptr<Session>& session, const protocol::MsgRequestInitiatePayment& msg);
  void OnProveBody(const std::shared_ptr<Session>& session,
                   const protocol::MsgBroadcastChannelStatementProveBody& msg);
  void OnSignature(const std::shared_ptr<Session>& session,
                   const protocol::MsgBroadcastChannelStatementSignature& msg);
  void OnSuccess(const std::shared_ptr<Session>& session);
  void OnError(const protocol::MsgBroadcastChannelStatementError& msg);
  void OnReconciliation(const std::shared_ptr<Session>& session,
                        const protocol::MsgClientInitiateReconciliation& msg);
  void EndPayment(bool succeeded, std::string error);
  std::shared_ptr<Session> Latest() const;

  std::unique_ptr<ScriptedWssServer> server_;
  account::Account servicer_;
  skolvid::ChannelInfoPtr channel_;
  std::vector<account::Account> payees_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  ServicerScript script_;
  channel::ReconciliationBalanceBillPtr latestBill_;
  std::vector<std::shared_ptr<Session>> sessions_;
  size_t loggedIn_ = 0;
  size_t ended_ = 0;
  std::shared_ptr<Payment> payment_;
  PaymentRecord lastPayment_;
  bool readingStopped_ = false;
  bool stopping_ = false;
  // kHoldFirst: the first answer, until the second reconciliation comes.
  std::optional<protocol::MsgServicerRespondReconciliation> heldAnswer_;
  bool heldOnce_ = false;
};

}  // namespace varkel::testsupport
