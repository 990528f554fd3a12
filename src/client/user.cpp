#include "client/user.hpp"

#include <fmt/format.h>

#include "account/account.hpp"
#include "client/bill_store.hpp"
#include "platform/core/bytes.hpp"
#include "platform/files/files.hpp"
#include "platform/net/websocket.hpp"
#include "platform/tasks/tasks.hpp"
#include "protocol/message_session.hpp"
#include "protocol/transport.hpp"
#include "skolvid/ws_connection.hpp"

namespace varkel::client {

namespace {

std::shared_ptr<platform::Clock> ClockOf(const ClientSettings& settings) {
  return settings.clock ? settings.clock : platform::DefaultClock();
}

}  // namespace

DurnquistUser::DurnquistUser(Key, AccountPtr acc, protocol::ChannelAccountAddress addr,
                             protocol::RpcDataChannelInfo info, ClientSettingsPtr settings)
    : selfAcc(std::move(acc)),
      selfAddr(std::move(addr)),
      chanInfo(std::move(info)),
      settings_(settings ? std::move(settings) : DefaultClientSettings()) {}

DurnquistUserPtr CreateDurnquistUser(AccountPtr acc, protocol::ChannelAccountAddress addr,
                                     protocol::RpcDataChannelInfo info, ClientSettingsPtr settings) {
  return std::make_shared<DurnquistUser>(DurnquistUser::Key{}, std::move(acc), std::move(addr), std::move(info),
                                         std::move(settings));
}

bool ServicerSilentTooLong(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now,
                           std::chrono::seconds limit) {
  using std::chrono::floor;
  using std::chrono::seconds;
  int64_t last_s = floor<seconds>(last.time_since_epoch()).count();
  int64_t now_s = floor<seconds>(now.time_since_epoch()).count();
  return last_s < now_s - limit.count();
}

Result<bool> OwnAddressIsLeft(const protocol::RpcDataChannelInfo& info, const fields::Bytes21& own) {
  if (own.Bytes == info.LeftAddress.Bytes) return true;
  if (own.Bytes == info.RightAddress.Bytes) return false;
  return Error::Format("channel {} has no account {}", ToHex(info.ChannelId.Bytes),
                       account::Base58CheckEncode(own.Bytes));
}

Error DurnquistUser::TakeChannel() {
  std::lock_guard lock(sessionMux);
  if (sessionLock) return Ok();
  if (isClosed.load()) return Error("the session has ended");
  auto taken = ChannelSessionLock::Take(*settings_, selfAddr.ChannelId);
  if (taken.Failed()) return taken.Err();
  sessionLock = std::move(*taken);
  return Ok();
}

void DurnquistUser::releaseChannel() {
  std::lock_guard lock(sessionMux);
  sessionLock.reset();
}

Error DurnquistUser::ConnectServicer(const std::string& url) {
  // Before the dial: a second login at the servicer would displace the
  // session that holds the channel.
  if (Error err = TakeChannel()) return err;
  Error err = connectServicer(url);
  if (err) releaseChannel();
  return err;
}

Error DurnquistUser::connectServicer(const std::string& url) {
  // Taking the other end for ours would show and spend the servicer's side.
  Result<bool> ourIsLeft = OwnAddressIsLeft(chanInfo, selfAddr.Address);
  if (ourIsLeft.Failed()) return ourIsLeft.Err();

  platform::WsDialOptions dial;
  dial.origin = settings_->websocket_origin;
  dial.ca_file = settings_->ca_file;
  dial.conn.write_timeout = settings_->servicer_write_deadline;
  dial.conn.clock = ClockOf(*settings_);
  auto ws = platform::DialWebSocket(url, dial);
  if (ws.Failed()) return Error::Format("Connect servicer {} error: {}", url, ws.Err().Text());
  std::shared_ptr<skolvid::WsConnection> conn = std::make_shared<skolvid::WsConnection>(std::move(*ws));

  protocol::MsgLogin login;
  login.ProtocolVersion = fields::VarUint2(kClientProtocolVersion);
  login.ChannelId = selfAddr.ChannelId;
  login.CustomerAddress = selfAddr.Address;
  login.LanguageSet = fields::StringMax255("US");
  auto reply = protocol::SendMsgForResponseTimeout(conn, login, settings_->login_reply_wait.count(),
                                                   ClockOf(*settings_));
  if (reply.Failed()) {
    conn->Close();
    return Error::Format("Send login msg error: {}", reply.Err().Text());
  }
  const protocol::Message* msg = reply->get();
  const protocol::MsgLoginCheckLastestBill* check = nullptr;
  if (auto* err = protocol::MessageCast<protocol::MsgError>(msg)) {
    conn->Close();
    return Error::Format("Do login error: {}", err->ErrTip.Value());
  } else if ((check = protocol::MessageCast<protocol::MsgLoginCheckLastestBill>(msg)) != nullptr) {
    unsigned version = check->ProtocolVersion.V;
    if (version > kClientProtocolVersion) {
      conn->Close();
      return Error::Format("You need to upgrade your client software, version {} => {}", kClientProtocolVersion,
                           version);
    }
    if (version < kClientProtocolVersion) {
      conn->Close();
      return Error::Format("Your servicer does not support the protocol version {} of your client software",
                           kClientProtocolVersion);
    }
  } else {
    conn->Close();
    return Error::Format("Unsupported message reply type = {}", msg->Type());
  }

  // The servicer's bill is offered, stored and shown only once it is this
  // channel's current bill, signed by both ends.
  BillPtr remote = check->BillIsExistent.V != 0 ? check->LastBill : nullptr;
  if (remote) {
    if (Error err = CheckBillOfChannel(*remote, chanInfo)) {
      conn->Close();
      return Error::Format("servicer bill check error: {}", err.Text());
    }
  }

  skolvid::ChannelSidePtr side = skolvid::NewChannelSideByConn(conn);
  side->SetClock(ClockOf(*settings_));
  side->SetChannelId(selfAddr.ChannelId);
  side->SetChannelInfo(std::make_shared<const protocol::RpcDataChannelInfo>(chanInfo));
  side->SetAddresses(selfAddr.Address, *ourIsLeft ? chanInfo.RightAddress : chanInfo.LeftAddress);
  side->SetReconciliationBill(remote);

  auto link = skolvid::NewRelayPayNodeConnect(selfAddr.ServicerName.Value(), selfAddr.ChannelId, *ourIsLeft, side);
  {
    std::lock_guard lock(linkMux);
    servicerStreamSide = std::move(link);
  }
  platform::Go([self = shared_from_this()] { self->StartHeartbeat(); });
  return Ok();
}

void DurnquistUser::StartHeartbeat() {
  auto clock = ClockOf(*settings_);
  std::stop_token stop = heartbeatStop.get_token();
  for (;;) {
    // Logout wakes the sleep early; the closed test below then ends the task.
    (void)platform::Sleep(settings_->heartbeat_period, stop, clock);
    {
      std::lock_guard lock(changeMux);
      if (isClosed.load()) return;
    }
    skolvid::ChannelSidePtr side = ChannelSide();
    if (!side) return;
    (void)protocol::SendMsg(*side->GetConn(), protocol::MsgHeartbeat{});
    // The servicer's answers are read only once the reader runs: a login
    // that waits in a bill dialog is not a silent servicer.
    if (side->ListenStarted() &&
        ServicerSilentTooLong(side->GetLastestHeartbeatTime(), clock->WallNow(), settings_->servicer_silence_limit))
      Logout();
  }
}

void DurnquistUser::Logout() {
  skolvid::RelayPaySettleNoderPtr link;
  std::shared_ptr<event::Subscription> sub;
  {
    // Only the closed flag and the handles are taken under the lock: the
    // goodbye below may wait up to the write deadline on a servicer that
    // does not read, and nothing else may wait for the lock meanwhile.
    std::lock_guard lock(changeMux);
    if (isClosed.load()) return;
    isClosed.store(true);
    heartbeatStop.request_stop();
    std::lock_guard links(linkMux);
    link = servicerStreamSide;
    sub = std::move(msgSubObj);
    msgSubObj = nullptr;
  }
  if (link && link->ChannelSide) {
    const auto& conn = link->ChannelSide->GetConn();
    protocol::MsgCustomerLogout bye;
    bye.PostBack = fields::StringMax255("");
    (void)protocol::SendMsg(*conn, bye);
    conn->Close();
  }
  if (sub) sub->Unsubscribe();
  // The connection is closed: this session signs nothing more.
  releaseChannel();
}

void DurnquistUser::SetMsgSubObj(std::shared_ptr<event::Subscription> sub) {
  std::lock_guard lock(linkMux);
  msgSubObj = std::move(sub);
}

skolvid::RelayPaySettleNoderPtr DurnquistUser::ServicerStreamSide() const {
  std::lock_guard lock(linkMux);
  return servicerStreamSide;
}

void DurnquistUser::SetServicerStreamSide(skolvid::RelayPaySettleNoderPtr link) {
  std::lock_guard lock(linkMux);
  servicerStreamSide = std::move(link);
}

skolvid::ChannelSidePtr DurnquistUser::ChannelSide() const {
  std::lock_guard lock(linkMux);
  return servicerStreamSide ? servicerStreamSide->ChannelSide : nullptr;
}

bool DurnquistUser::IsInBusinessExclusive() const {
  auto side = ChannelSide();
  return side && side->IsInBusinessExclusive();
}

bool DurnquistUser::StartBusinessExclusive() {
  auto side = ChannelSide();
  return side && side->StartBusinessExclusive();
}

void DurnquistUser::ClearBusinessExclusive() {
  if (auto side = ChannelSide()) side->ClearBusinessExclusive();
}

BillPtr DurnquistUser::GetReconciliationBalanceBillAfterLoginFromRemote() const {
  auto side = ChannelSide();
  return side ? side->GetReconciliationBill() : nullptr;
}

BillPtr DurnquistUser::LoadLastBillFromDisk(Error* unusable) {
  BillPtr bill = LoadBillFromDisk(*settings_, selfAddr.ChannelId);
  // A file changed by hand, or a bill of an earlier reuse version, is not
  // what the channel stands on; a new bill is not checked against it.
  Error why = bill ? CheckBillOfChannel(*bill, chanInfo) : Ok();
  {
    std::lock_guard lock(billMux);
    localLatestReconciliationBalanceBill = why ? nullptr : bill;
  }
  if (unusable) *unusable = std::move(why);
  return bill;
}

Error DurnquistUser::KeepUnverifiedFileAside(bool reuse_version_counts, std::string* kept) {
  const std::string path = billfilepath(*settings_, selfAddr.ChannelId);
  Result<Buffer> bytes = platform::ReadWholeFile(path);
  // Nothing readable to lose; the write or removal reports what is wrong.
  if (bytes.Failed() || bytes->empty()) return Ok();
  if (BillPtr stored = LocalLatestBill()) {
    Result<Buffer> known = stored->SerializeWithTypeCode();
    if (known.Ok() && *known == *bytes) return Ok();
  }
  auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(*bytes, 0);
  if (parsed.Ok()) {
    const auto& bill = *parsed->Bill;
    Error why = reuse_version_counts ? CheckBillOfChannel(bill, chanInfo) : CheckBillSignedForChannel(bill, chanInfo);
    if (!why) return Ok();
  }
  Result<std::string> copy = KeepBillBytesAside(*settings_, selfAddr.ChannelId, *bytes);
  if (copy.Failed()) return copy.Err();
  if (kept) *kept = *copy;
  return Ok();
}

Error DurnquistUser::SaveLastBillToDisk(const BillPtr& bill, std::string* kept) {
  if (!bill) return Error(kBillIsNil);
  // Only this channel's current bill, signed by both its ends, goes into
  // the file.
  if (Error err = CheckBillOfChannel(*bill, chanInfo)) return err;
  if (Error err = KeepUnverifiedFileAside(true, kept)) return err;
  bool replaced = false;
  Error err = SaveBillToDisk(*settings_, selfAddr.ChannelId, *bill, &replaced);
  if (replaced) {
    std::lock_guard lock(billMux);
    localLatestReconciliationBalanceBill = bill;
  }
  return err;
}

Error DurnquistUser::KeepNewLatestBill(const BillPtr& bill) {
  if (!bill) return Error(kBillIsNil);
  if (Error err = CheckBillOfChannel(*bill, chanInfo)) return err;
  // Looked at before the new bill stands: a file that holds the bill before
  // it needs no copy.
  Error aside = KeepUnverifiedFileAside(true, nullptr);
  {
    std::lock_guard lock(billMux);
    localLatestReconciliationBalanceBill = bill;
  }
  if (aside) return aside;
  // Each write holds the whole bill, so the next one that succeeds brings
  // the file up to date.
  return SaveBillToDisk(*settings_, selfAddr.ChannelId, *bill);
}

Error DurnquistUser::DeleteLastBillOnDisk(std::string* kept) {
  std::string path = billfilepath(*settings_, selfAddr.ChannelId);
  Error aside = KeepUnverifiedFileAside(false, kept);
  {
    std::lock_guard lock(billMux);
    localLatestReconciliationBalanceBill = nullptr;
  }
  if (aside) return aside;
  return platform::DeleteFile(path);
}

BillPtr DurnquistUser::LocalLatestBill() const {
  std::lock_guard lock(billMux);
  return localLatestReconciliationBalanceBill;
}

}  // namespace varkel::client
