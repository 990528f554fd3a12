#include "client/client.hpp"

#include <ctime>

#include <fmt/format.h>

#include "client/bill_store.hpp"
#include "platform/tasks/tasks.hpp"

namespace varkel::client {

namespace {

constexpr const char* kNetworkLogoutTip = "Network exception. You have logged out";
constexpr const char* kDisplacedTip = "You have login at another place and this connection has been exited";

}  // namespace

DurnquistClient::DurnquistClient(Key, std::shared_ptr<GuiHandle> app_, std::shared_ptr<GuiHandle> loginWindow_,
                                 DurnquistUserPtr user_)
    : app(std::move(app_)), loginWindow(std::move(loginWindow_)), user(std::move(user_)) {}

DurnquistClientPtr CreateDurnquistClient(std::shared_ptr<GuiHandle> app, std::shared_ptr<GuiHandle> loginWindow,
                                         DurnquistUserPtr user) {
  return std::make_shared<DurnquistClient>(DurnquistClient::Key{}, std::move(app), std::move(loginWindow),
                                           std::move(user));
}

std::string LogTimeText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ms_total = floor<milliseconds>(when.time_since_epoch());
  auto secs = floor<seconds>(ms_total);
  int ms = static_cast<int>((ms_total - secs).count());
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (ms != 0) {
    std::string frac = fmt::format("{:03}", ms);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    text += '.';
    text += frac;
  }
  return text;
}

void DurnquistClient::SetPayui(std::shared_ptr<PaymentPage> page) {
  std::lock_guard lock(payuiMux);
  payui = std::move(page);
}

std::shared_ptr<PaymentPage> DurnquistClient::Payui() const {
  std::lock_guard lock(payuiMux);
  return payui;
}

void DurnquistClient::evaluate(const std::string& script) {
  // The page may not be open yet, or closed already: then nothing happens.
  if (auto page = Payui()) page->Evaluate(script);
}

// ---- session ----

void DurnquistClient::startMsgHandler() {
  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side) return;
  auto queue = std::make_shared<platform::Chan<protocol::MessagePtr>>(1);
  auto sub = side->SubscribeMessage(queue);
  if (sub.Failed()) return;
  std::shared_ptr<event::Subscription> subscription = *sub;
  user->SetMsgSubObj(subscription);
  platform::Go([self = shared_from_this(), queue, subscription] {
    // Handlers run on a few workers, started as they are needed. Messages
    // are handed over in arrival order; a handler held in the page holds
    // only its own worker. With every worker busy the next message waits
    // here, and so does the reader behind the feed: a flooding servicer
    // costs a bounded number of tasks and messages in memory.
    auto work = std::make_shared<platform::Chan<protocol::MessagePtr>>(0);
    size_t workers = 0;
    for (;;) {
      std::optional<protocol::MessagePtr> msg;
      std::optional<Error> err;
      platform::Case cases[] = {platform::Case::Recv(queue, msg), platform::Case::Recv(subscription->Err(), err)};
      if (platform::Select(cases) != 0 || !msg) break;
      self->noteDisplacement(*msg);
      if (work->TrySend(*msg)) continue;  // an idle worker took it
      if (workers < kDispatchWorkers) {
        ++workers;
        platform::Go([self, work, first = std::move(*msg)] {
          self->dealMsg(first);
          while (std::optional<protocol::MessagePtr> next = work->Recv()) self->dealMsg(*next);
        });
        continue;
      }
      platform::Case handover[] = {platform::Case::Send(work, std::move(*msg)),
                                   platform::Case::Recv(subscription->Err(), err)};
      if (platform::Select(handover) != 0) break;
    }
    work->Close();  // idle workers end now, busy ones after their message
    // A displacement is followed at once by the end of the link; the
    // message may still wait in the queue when the end is seen.
    while (std::optional<protocol::MessagePtr> left = queue->TryRecv()) self->noteDisplacement(*left);
    self->logoutConnectWindowShow(kNetworkLogoutTip);
  });
}

void DurnquistClient::dealMsg(const protocol::MessagePtr& msg) {
  if (!msg) return;
  const protocol::Message* m = msg.get();
  switch (m->Type()) {
    case protocol::MsgDisplacementOffline::kType:
      displaced.store(true);
      logoutConnectWindowShow(kDisplacedTip);
      break;
    case protocol::MsgResponsePrequeryPayment::kType: {
      auto* reply = protocol::MessageCast<protocol::MsgResponsePrequeryPayment>(m);
      if (reply->ErrCode.V != 0)
        ShowPaymentErrorString("Prequery payment error: " + reply->ErrTip.Value());
      else
        dealPrequeryPaymentResult(*reply);
      break;
    }
    case protocol::MsgRequestInitiatePayment::kType:
      dealInitiatePayment(*protocol::MessageCast<protocol::MsgRequestInitiatePayment>(m));
      break;
    case protocol::MsgServicerRespondReconciliation::kType:
      DealServicerRespondReconciliation(*protocol::MessageCast<protocol::MsgServicerRespondReconciliation>(m));
      break;
    default:
      break;
  }
}

void DurnquistClient::noteDisplacement(const protocol::MessagePtr& msg) {
  if (msg && msg->Type() == protocol::MsgDisplacementOffline::kType) displaced.store(true);
}

void DurnquistClient::logoutConnectWindowShow(std::string_view tip) {
  user->Logout();
  // The page's logout box closes the window once answered, so it gets one
  // tip per session. A displacement ends the link too; the user is told
  // why, not that the link went.
  if (logoutShown.exchange(true)) return;
  evaluate(ScriptLogout(displaced.load() ? std::string_view(kDisplacedTip) : tip));
}

// ---- display ----

void DurnquistClient::UpdateBalanceShow() {
  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side) return;
  BillPtr bill = side->GetReconciliationBill();
  std::string bill_hex = bill ? BillHexText(*bill) : std::string();
  std::string balance = side->GetChannelCapacityAmount("our").ToFinString();
  std::string capacity = side->GetChannelCapacityAmount("remote").ToFinString();
  uint32_t reuse = side->GetAvailableReuseVersion();
  uint64_t serial = side->GetAvailableAutoNumber();
  evaluate(ScriptUpdateBalance(balance, capacity, reuse, serial, bill_hex));
}

void DurnquistClient::ShowLogString(std::string_view text, bool success, bool error) {
  evaluate(ScriptShowLogOnPrint(text, success, error));
}

void DurnquistClient::ShowStatusLog(std::string_view text) { evaluate(ScriptShowStatusLog(text)); }

void DurnquistClient::ShowPaymentErrorString(std::string_view text) { evaluate(ScriptShowPaymentError(text)); }

void DurnquistClient::BindFuncChangeAutoCollection(int64_t flag) {
  skolvid::ChannelSidePtr side = user->ChannelSide();
  if (!side) return;
  if (flag != 0)
    side->ClearCloseAutoCollectionStatus();
  else
    (void)side->StartCloseAutoCollectionStatus();
}

std::optional<pendingPayment> DurnquistClient::PendingPayment() const {
  std::lock_guard lock(statusMutex);
  return pendingPaymentObj;
}

}  // namespace varkel::client
