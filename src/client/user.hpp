#pragma once
// The logged-in user: key material, readable channel address, channel
// record, the stored bill and the link to the servicer.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "channel/bill.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "client/session_lock.hpp"
#include "client/settings.hpp"
#include "event/feed.hpp"
#include "platform/core/error.hpp"
#include "protocol/address.hpp"
#include "protocol/rpc_data.hpp"
#include "skolvid/relay_noder.hpp"

namespace varkel::client {

using AccountPtr = std::shared_ptr<const account::Account>;
using BillPtr = channel::ReconciliationBalanceBillPtr;

// The protocol version this client speaks.
inline constexpr uint16_t kClientProtocolVersion = 1;

class DurnquistUser : public std::enable_shared_from_this<DurnquistUser> {
  struct Key {
    explicit Key() = default;
  };

 public:
  DurnquistUser(Key, AccountPtr acc, protocol::ChannelAccountAddress addr, protocol::RpcDataChannelInfo info,
                ClientSettingsPtr settings);
  DurnquistUser(const DurnquistUser&) = delete;
  DurnquistUser& operator=(const DurnquistUser&) = delete;

  // Takes the channel for this session (ChannelSessionLock) until Logout;
  // taking it again is no error. ConnectServicer takes it first, so no road
  // to a session goes around it; a login takes it earlier, before it reads
  // or changes the bill file.
  Error TakeChannel();
  // Dials the URL, logs in and starts the heartbeat task. On failure the
  // connection (if any) is closed, the user has no servicer link and the
  // channel is let go.
  Error ConnectServicer(const std::string& url);
  // The heartbeat task's body; returns once the user is closed.
  void StartHeartbeat();
  // Ends the login once; later calls do nothing and return at once, also
  // while the first is still saying goodbye. Waits at most the write
  // deadline, holding no lock of the user meanwhile.
  void Logout();
  bool IsClosed() const { return isClosed.load(); }

  // The servicer link's busy flag; they need a servicer link.
  bool IsInBusinessExclusive() const;
  bool StartBusinessExclusive();
  void ClearBusinessExclusive();
  // The servicer link's latest bill; none without a link.
  BillPtr GetReconciliationBalanceBillAfterLoginFromRemote() const;

  // Bill file of the own channel. The stored bill is the one last loaded or
  // written, and only ever a bill that may stand as the channel's current
  // bill; the callers keep the uses from overlapping.
  // Returns the file's bill as it stands; it becomes the stored bill only
  // when it is the channel's current bill, else `unusable` (when given)
  // says why not.
  BillPtr LoadLastBillFromDisk(Error* unusable = nullptr);
  // A file that holds the bill makes it the stored bill, also when the write
  // reports a later failure (the folder's fsync). The writes and the removal
  // below first keep a file that does not verify as the channel's bill
  // beside it; `kept` (when given) gets that copy's path, else stays as it
  // is. A copy that cannot be made stops the write or removal.
  Error SaveLastBillToDisk(const BillPtr& bill, std::string* kept = nullptr);
  // A checked new bill of the channel after a payment or a countersignature:
  // it becomes the stored bill whatever the write does, since the channel
  // goes on from it; the write's error is returned. A bill that is not the
  // channel's current bill changes nothing.
  Error KeepNewLatestBill(const BillPtr& bill);
  // The removal the user agreed to for a bill of an earlier reuse version:
  // a file of such a bill that verifies goes, any other is kept aside first.
  Error DeleteLastBillOnDisk(std::string* kept = nullptr);
  BillPtr LocalLatestBill() const;

  // Read-only after construction.
  const AccountPtr& SelfAcc() const { return selfAcc; }
  const protocol::ChannelAccountAddress& SelfAddr() const { return selfAddr; }
  const protocol::RpcDataChannelInfo& ChanInfo() const { return chanInfo; }
  const ClientSettingsPtr& Settings() const { return settings_; }

  // The servicer link; none until ConnectServicer has succeeded. Set once,
  // before any other task of the login reads it.
  skolvid::RelayPaySettleNoderPtr ServicerStreamSide() const;
  skolvid::ChannelSidePtr ChannelSide() const;
  // Adopts a link built elsewhere (an in-memory pair in tests); starts no
  // heartbeat.
  void SetServicerStreamSide(skolvid::RelayPaySettleNoderPtr link);

  // The user's change lock: guards isClosed and the reconciliations waiting
  // for the servicer's countersignature.
  std::mutex changeMux;
  // Guarded by changeMux. The reconciliations signed and sent whose
  // countersignature has not come, oldest first: a payment may complete
  // before the answer to the one before it.
  std::vector<channel::OffChainFormPaymentChannelRealtimeReconciliation> waitRealtimeReconciliation;

  // Set by startMsgHandler before the reader task starts; cleared by Logout.
  void SetMsgSubObj(std::shared_ptr<event::Subscription> sub);

 private:
  Error connectServicer(const std::string& url);
  void releaseChannel();
  // Keeps the bill file aside unless it holds the stored bill or a bill
  // that passes the channel check (without the reuse version when
  // `reuse_version_counts` is false).
  Error KeepUnverifiedFileAside(bool reuse_version_counts, std::string* kept);

  friend std::shared_ptr<DurnquistUser> CreateDurnquistUser(AccountPtr, protocol::ChannelAccountAddress,
                                                             protocol::RpcDataChannelInfo, ClientSettingsPtr);

  AccountPtr selfAcc;
  protocol::ChannelAccountAddress selfAddr;
  protocol::RpcDataChannelInfo chanInfo;
  mutable std::mutex billMux;  // guards the stored bill pointer itself
  BillPtr localLatestReconciliationBalanceBill;
  mutable std::mutex linkMux;  // guards the two handles below
  skolvid::RelayPaySettleNoderPtr servicerStreamSide;
  std::shared_ptr<event::Subscription> msgSubObj;
  std::atomic<bool> isClosed{false};
  std::mutex sessionMux;  // guards sessionLock
  std::unique_ptr<ChannelSessionLock> sessionLock;
  std::stop_source heartbeatStop;  // wakes the heartbeat's sleep at logout
  ClientSettingsPtr settings_;
};

using DurnquistUserPtr = std::shared_ptr<DurnquistUser>;

DurnquistUserPtr CreateDurnquistUser(AccountPtr acc, protocol::ChannelAccountAddress addr,
                                     protocol::RpcDataChannelInfo info,
                                     ClientSettingsPtr settings = DefaultClientSettings());

// Which end of the channel record the own address is: true for the left.
// An address that is neither end is an error.
Result<bool> OwnAddressIsLeft(const protocol::RpcDataChannelInfo& info, const fields::Bytes21& own);

// Whether a servicer last heard at `last` has been silent too long at `now`,
// compared in whole Unix seconds.
bool ServicerSilentTooLong(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now,
                           std::chrono::seconds limit);

}  // namespace varkel::client
