#pragma once
// The state of one payment on one node of its path: the documents under
// assembly, the signing decision, the statements exchanged with the
// neighbours, and the payment's one outcome (success, error or time-out).
//
// Set-up order (the creator's): NewDurnquistActionInstance, SubscribeLogs
// (and drain that queue until the end record), SetUpstreamSide /
// SetDownstreamSide, SetSignatureMachine, SetMustSignAddresses,
// StartOneSideMessageSubscription, SetSuccessedBackCall, and last
// InitCreateEmptyBillDocumentsByInitPayMsg. When a step fails, call Destroy.
//
// Every task of the instance co-owns it; Destroy never waits for a task.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel/documents.hpp"
#include "channel/simple_payment_bill.hpp"
#include "event/feed.hpp"
#include "fields/fields.hpp"
#include "payroutes/relay_node.hpp"
#include "platform/core/error.hpp"
#include "platform/tasks/chan.hpp"
#include "platform/tasks/clock.hpp"
#include "protocol/message.hpp"
#include "protocol/message_payment.hpp"
#include "skolvid/channel_side.hpp"
#include "skolvid/customer.hpp"
#include "skolvid/pay_action_log.hpp"
#include "skolvid/relay_noder.hpp"
#include "skolvid/signature_machine.hpp"

namespace varkel::skolvid {

using SimplePaymentBillPtr =
    std::shared_ptr<const channel::OffChainCrossNodeSimplePaymentReconciliationBill>;
// The busy flags of a payment that has succeeded, handed on to its success
// callbacks: they go back when the last copy is dropped. A callback with a
// step of the payment still to run (the reconciliation) keeps a copy until
// that step is done, so no other payment takes the channel in between.
using BusyFlagsHold = std::shared_ptr<const void>;
using SuccessedBackCall = std::function<void(const SimplePaymentBillPtr&)>;
using SuccessedBackCallWithHold = std::function<void(const SimplePaymentBillPtr&, const BusyFlagsHold&)>;
using PayActionLogQueue = platform::Chan<PayActionLogPtr>;

// How long a payment may take from its creation.
inline constexpr std::chrono::seconds kPaymentTimeout{20};

struct ActionInstanceOptions {
  platform::Duration Timeout = kPaymentTimeout;
  std::shared_ptr<platform::Clock> Clock;  // none: the default clock
};

class DurnquistActionInstance : public std::enable_shared_from_this<DurnquistActionInstance> {
 public:
  DurnquistActionInstance(const DurnquistActionInstance&) = delete;
  DurnquistActionInstance& operator=(const DurnquistActionInstance&) = delete;

  // Set-up; these take the lock.
  void SetUpstreamSide(RelayPaySettleNoderPtr side);
  void SetDownstreamSide(RelayPaySettleNoderPtr side);
  void SetPayCustomer(CustomerPtr customer);
  void SetCollectCustomer(CustomerPtr customer);
  Error SubscribeLogs(std::shared_ptr<PayActionLogQueue> queue);
  Error StartOneSideMessageSubscription(bool isUpstream, const ChannelSidePtr& side);

  // Set-up before any statement is handled; these take no lock.
  void SetLocalServicerNode(std::shared_ptr<const payroutes::PayRelayNode> node);
  void SetSuccessedBackCall(SuccessedBackCall callback);
  void SetSuccessedBackCall(SuccessedBackCallWithHold callback);
  void SetSignatureMachine(SignatureMachinePtr machine);
  void SetMustSignAddresses(std::vector<fields::Bytes21> addresses);
  PayActionInstanceType GetPayActionInstanceType() const;

  // Builds the empty documents and runs this node's prove-body step; on the
  // collector that already announces its body (sent once the lock is let
  // go). Takes the lock.
  Error InitCreateEmptyBillDocumentsByInitPayMsg(const protocol::MsgRequestInitiatePayment& msg);

  // Ends the instance; later calls do nothing. Takes the lock; what the
  // instance still has to send goes out after it is let go.
  void Destroy();

  bool IsDestroyed();

 private:
  friend std::shared_ptr<DurnquistActionInstance> NewDurnquistActionInstance(ActionInstanceOptions);
  explicit DurnquistActionInstance(ActionInstanceOptions options);

  using Conn = ConnectionPtr;
  enum class Outcome { kNone, kSuccess };

  // Links and sides (lock held or set-up done).
  Conn upstreamLink() const;
  Conn downstreamLink() const;
  ChannelSideConn* upstreamChannelSide() const;
  ChannelSideConn* downstreamChannelSide() const;
  Conn getUpOrDownStreamNegativeDirection(bool isUpstream) const;
  std::string roleName() const;

  // Lock held.
  Error initCreateEmptyBillDocuments(const protocol::MsgRequestInitiatePayment& msg);
  bool checkOurAddress(const fields::Bytes21& address) const;
  // Queue the message for after the lock is let go (see runDeferred).
  void BroadcastMessage(const protocol::Message& msg);
  void sendLater(const Conn& conn, const protocol::Message& msg);
  void defer(std::function<void()> job);
  Error checkMaybeReportMyProveBody(const protocol::MsgRequestInitiatePayment* msg);
  Error announceMyProveBody(size_t index, const channel::ChannelChainTransferProveBodyInfo& body);
  Result<channel::ChannelChainTransferProveBodyInfo> createMyProveBodyByRemotePay(
      const fields::Amount& amount);
  void fillBillDocumentsUseProveBody(size_t index, const channel::ChannelChainTransferProveBodyInfo& body);
  Error checkMaybeCanDoSign();
  Error checkPayerOwnProveBody(const channel::ChannelChainTransferProveBodyInfo& body);
  Error checkPayerDocuments() const;
  // Our signature is in and the transfer holds every signature: the payment
  // binds us whatever the neighbours say or leave unsaid.
  bool signedTransferComplete() const;
  // Ends the payment as done from a transfer complete without a success
  // statement; returns false when the transfer is not.
  bool keepSignedTransfer();

  Error durnquistProveBodyArrive(bool isUpstream, const protocol::MsgBroadcastChannelStatementProveBody& msg);
  Error durnquistSignatureArrive(bool isUpstream, const protocol::MsgBroadcastChannelStatementSignature& msg,
                                 Outcome& outcome);
  void durnquistErrorArrive(bool isUpstream, const protocol::MsgBroadcastChannelStatementError& msg);
  void durnquistSuccessArrive(const protocol::MsgBroadcastChannelStatementSuccessed& msg, Outcome& outcome);

  // Runs one message through its handler and ends the payment on an error,
  // all under one hold of the lock.
  void handleMessage(bool isUpstream, const protocol::MessagePtr& msg);
  void handleMessageUnsafe(bool isUpstream, const protocol::MessagePtr& msg);
  // Lock not held: sends, closes and success tasks that the handlers made,
  // in the order they made them. Nobody waits on the network under the
  // lock, so the time-out, Destroy and later statements always get it.
  void runDeferred();
  // Runs f under the lock, then runDeferred once the lock is let go;
  // returns what f returns.
  template <class F>
  auto lockedThenFlush(F&& f) {
    struct Flush {
      DurnquistActionInstance* self;
      ~Flush() { self->runDeferred(); }
    } flush{this};  // destroyed after the lock below
    std::lock_guard lock(statusUpdateMux);
    return f();
  }
  // The message subscription has ended (the link is gone or we ended).
  void linkEnded();
  // With releaseFlags false the busy flags are left to the success task.
  void destroyUnsafe(bool releaseFlags);
  void releaseBusyFlags();
  // Gives the busy flags back when it goes: the object behind a BusyFlagsHold.
  class FlagsBack {
   public:
    explicit FlagsBack(std::shared_ptr<DurnquistActionInstance> instance) : self(std::move(instance)) {}
    FlagsBack(const FlagsBack&) = delete;
    FlagsBack& operator=(const FlagsBack&) = delete;
    ~FlagsBack() { self->releaseBusyFlags(); }

   private:
    std::shared_ptr<DurnquistActionInstance> self;
  };

  void log(std::string text);
  void logError(const std::string& text);
  void logSuccess(const std::string& text);

  void startTimeoutControl();
  void doCallbackOfSuccessed();
  static void messageLoop(std::shared_ptr<DurnquistActionInstance> self,
                          std::shared_ptr<platform::Chan<protocol::MessagePtr>> queue, bool isUpstream,
                          std::shared_ptr<event::Subscription> sub);

  bool isBeDestroyed = false;
  std::mutex statusUpdateMux;
  std::shared_ptr<const payroutes::PayRelayNode> localServicerNode;
  RelayPaySettleNoderPtr upstreamSide;
  RelayPaySettleNoderPtr downstreamSide;
  CustomerPtr payCustomer;
  CustomerPtr collectCustomer;
  int64_t channelLength = 0;
  int64_t ourProveBodyIndex = 0;
  bool ourProveBodyCompleted = false;
  bool downstreamSubmitProveBodyCheckOK = false;
  std::optional<protocol::MsgRequestInitiatePayment> payInitMsg;
  std::optional<channel::DurnquistCompleteDocuments> billDocuments;
  fields::VarUint8 transactionDistinguishId;
  SignatureMachinePtr signMachine;
  std::vector<fields::Bytes21> ourMustSignAddresses;
  bool ourSignCompleted = false;
  std::vector<std::shared_ptr<event::Subscription>> msgFeedObjs;
  event::Feed<PayActionLogPtr> logFeeds;
  std::vector<std::shared_ptr<event::Subscription>> logFeedObjs;
  std::vector<SuccessedBackCallWithHold> successedBackCall;
  std::shared_ptr<platform::Chan<bool>> clearTimeout = std::make_shared<platform::Chan<bool>>(1);
  std::mutex deferredMux;  // taken after the instance lock, never held across a job
  std::deque<std::function<void()>> deferred;
  bool deferredRunning = false;

  ActionInstanceOptions options_;
};

using DurnquistActionInstancePtr = std::shared_ptr<DurnquistActionInstance>;

// A new instance whose time-out runs from now.
DurnquistActionInstancePtr NewDurnquistActionInstance(ActionInstanceOptions options = {});

}  // namespace varkel::skolvid
