#pragma once
// The logged-in client: the user, the payment page, the payment waiting for
// its path, and every handler of page calls and servicer messages that is
// not a window. One per login.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/page.hpp"
#include "client/pending_payment.hpp"
#include "client/user.hpp"
#include "protocol/message_payment.hpp"
#include "protocol/message_session.hpp"
#include "skolvid/action_instance.hpp"

namespace varkel::client {

// A GUI object the core only carries (the toolkit application, the login
// window); the GUI layer derives from it and casts back.
class GuiHandle {
 public:
  virtual ~GuiHandle() = default;
};

// Most servicer messages handled at one time; more wait for a free worker.
inline constexpr size_t kDispatchWorkers = 16;

class DurnquistClient : public std::enable_shared_from_this<DurnquistClient> {
  struct Key {
    explicit Key() = default;
  };

 public:
  DurnquistClient(Key, std::shared_ptr<GuiHandle> app, std::shared_ptr<GuiHandle> loginWindow, DurnquistUserPtr user);
  DurnquistClient(const DurnquistClient&) = delete;
  DurnquistClient& operator=(const DurnquistClient&) = delete;

  const std::shared_ptr<GuiHandle> app;
  const std::shared_ptr<GuiHandle> loginWindow;  // may be none
  const DurnquistUserPtr user;

  // The payment page; none until the window is open.
  void SetPayui(std::shared_ptr<PaymentPage> page);
  std::shared_ptr<PaymentPage> Payui() const;

  // Session (servicer messages).
  void startMsgHandler();
  void dealMsg(const protocol::MessagePtr& msg);
  void logoutConnectWindowShow(std::string_view tip);

  // Display-only page calls.
  void UpdateBalanceShow();
  void ShowLogString(std::string_view text, bool success, bool error);
  void ShowStatusLog(std::string_view text);
  void ShowPaymentErrorString(std::string_view text);

  // Page-bound host functions; each returns the page's result text (empty
  // is success) where it has one.
  void BindFuncChangeAutoCollection(int64_t flag);
  std::string BindFuncPrequeryPayment(std::string_view address, std::string_view amount);
  std::string BindFuncConfirmPayment(int64_t n);
  void BindFuncCancelPayment();

  // Servicer message handlers.
  void dealPrequeryPaymentResult(const protocol::MsgResponsePrequeryPayment& msg);
  void dealInitiatePayment(const protocol::MsgRequestInitiatePayment& msg);
  void DealServicerRespondReconciliation(const protocol::MsgServicerRespondReconciliation& msg);

  // The payment engine's success callback, and the bill road behind it.
  // `hold` is the payment's busy flag, kept by the task that reconciles its
  // bill until that is done; without one the reconciliation takes the flag
  // when it is free.
  void callbackPaymentSuccessed(const skolvid::SimplePaymentBillPtr& bill, const skolvid::BusyFlagsHold& hold = {});
  void InitiateReconciliation(const skolvid::SimplePaymentBillPtr& bill);

  // A copy of the pending payment, for inspection.
  std::optional<pendingPayment> PendingPayment() const;

 private:
  friend std::shared_ptr<DurnquistClient> CreateDurnquistClient(std::shared_ptr<GuiHandle>, std::shared_ptr<GuiHandle>,
                                                                 DurnquistUserPtr);

  void evaluate(const std::string& script);
  // Marks the session as displaced when `msg` says so.
  void noteDisplacement(const protocol::MessagePtr& msg);
  // Caller holds billStoreMux. True when the bill became the channel's latest.
  bool updateReconciliationBalanceBill(const BillPtr& bill);
  void refuseCollecting(const std::string& tip, const skolvid::DurnquistActionInstancePtr& instance);
  std::shared_ptr<skolvid::PayActionLogQueue> startLogPump();
  skolvid::ActionInstanceOptions instanceOptions() const;

  mutable std::mutex payuiMux;  // guards the page handle only, never held while evaluating
  std::shared_ptr<PaymentPage> payui;
  mutable std::mutex statusMutex;  // guards pendingPaymentObj; held through each success callback
  std::optional<pendingPayment> pendingPaymentObj;
  // Keeps the page's path lists in the order their replies were recorded;
  // taken before statusMutex, held while the page is given the paths.
  std::mutex pathsShowMux;
  // Serialises the two roads into the bill store (success callback,
  // countersignature); taken inside statusMutex or changeMux, never both.
  std::mutex billStoreMux;
  std::atomic<bool> displaced{false};    // the servicer said another login took over
  std::atomic<bool> logoutShown{false};  // the page has had its logout tip
};

using DurnquistClientPtr = std::shared_ptr<DurnquistClient>;

DurnquistClientPtr CreateDurnquistClient(std::shared_ptr<GuiHandle> app, std::shared_ptr<GuiHandle> loginWindow,
                                         DurnquistUserPtr user);

// "2024-05-06 07:08:09.25": local date and time, milliseconds without
// trailing zeros, no point when they are zero.
std::string LogTimeText(std::chrono::system_clock::time_point when);

}  // namespace varkel::client
