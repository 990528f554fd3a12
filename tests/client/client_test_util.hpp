#pragma once
// Shared pieces of the client tests: test accounts, a channel record, signed
// bills, a page that records every script, and a private bill folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "channel/simple_payment_bill.hpp"
#include "client/page.hpp"
#include "client/settings.hpp"
#include "fields/fields.hpp"
#include "protocol/address.hpp"
#include "protocol/rpc_data.hpp"

namespace varkel::client::testing {

inline constexpr std::chrono::seconds kWatchdog{20};

// Polls cond until it holds or the time is up; returns its last value.
inline bool Eventually(const std::function<bool()>& cond, std::chrono::seconds within = kWatchdog) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

inline fields::Bytes16 Cid(uint8_t fill) { return fields::Bytes16(Buffer(16, fill)); }
inline fields::Amount Units248(uint8_t n) { return fields::Amount(248, 1, Buffer{n}); }

inline const account::Account& CustomerAccount() {
  static const account::Account acc = account::CreateAccountByPassword("client core test customer");
  return acc;
}
// The test servicer's own account (its default password).
inline const account::Account& ServicerAccount() {
  static const account::Account acc = account::CreateAccountByPassword("test servicer");
  return acc;
}
inline const account::Account& ThirdAccount() {
  static const account::Account acc = account::CreateAccountByPassword("client core third party");
  return acc;
}
inline std::shared_ptr<const account::Account> CustomerAccountPtr() {
  static const auto acc =
      std::make_shared<const account::Account>(account::CreateAccountByPassword("client core test customer"));
  return acc;
}

inline const fields::Bytes16 kChannel = Cid(0xD7);

// Customer on the left with 100 units, servicer on the right with 50.
inline protocol::RpcDataChannelInfo ChannelRecord(uint32_t reuse = 1) {
  protocol::RpcDataChannelInfo info;
  info.ChannelId = kChannel;
  info.LeftAddress = fields::Bytes21(CustomerAccount().Address);
  info.LeftAmount = Units248(100);
  info.RightAddress = fields::Bytes21(ServicerAccount().Address);
  info.RightAmount = Units248(50);
  info.ReuseVersion = reuse;
  return info;
}

inline protocol::ChannelAccountAddress CustomerAddress() {
  protocol::ChannelAccountAddress addr;
  addr.Address = fields::Bytes21(CustomerAccount().Address);
  addr.ChannelId = kChannel;
  addr.ServicerName = fields::StringMax255("testsrv");
  return addr;
}

// A realtime reconciliation of the channel, signed by both ends when asked.
inline std::shared_ptr<channel::OffChainFormPaymentChannelRealtimeReconciliation> MakeReconciliation(
    uint32_t reuse, uint64_t serial, uint8_t left, uint8_t right, bool sign = true) {
  auto bill = std::make_shared<channel::OffChainFormPaymentChannelRealtimeReconciliation>();
  bill->ChannelId = kChannel;
  bill->ReuseVersion = reuse;
  bill->BillAutoNumber = serial;
  bill->LeftBalance = Units248(left);
  bill->RightBalance = Units248(right);
  bill->LeftAddress = fields::Bytes21(CustomerAccount().Address);
  bill->RightAddress = fields::Bytes21(ServicerAccount().Address);
  if (sign) {
    for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) {
      auto made = bill->FillTargetSignature(*acc);
      EXPECT_FALSE(made.Err) << made.Err.Text();
    }
  }
  return bill;
}

// A reconciliation of another channel (every id byte 0x11) between the same
// two ends, signed by both.
inline std::shared_ptr<channel::OffChainFormPaymentChannelRealtimeReconciliation> MakeForeignReconciliation(
    uint8_t left, uint8_t right) {
  auto bill = MakeReconciliation(1, 4, left, right, false);
  bill->ChannelId = Cid(0x11);
  for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) {
    auto made = bill->FillTargetSignature(*acc);
    EXPECT_FALSE(made.Err) << made.Err.Text();
  }
  return bill;
}

// A one-channel simple-payment bill (left pays right one unit), its
// transfer signed by every account in `signers` (both ends by default).
inline std::shared_ptr<channel::OffChainCrossNodeSimplePaymentReconciliationBill> MakeSimpleBill(
    uint32_t reuse, uint64_t serial, const fields::Bytes16& channel_id = kChannel,
    std::vector<const account::Account*> signers = {}) {
  if (signers.empty()) signers = {&CustomerAccount(), &ServicerAccount()};
  auto bill = std::make_shared<channel::OffChainCrossNodeSimplePaymentReconciliationBill>();
  auto& body = bill->ChannelChainTransferTargetProveBody;
  body.ChannelId = channel_id;
  body.ReuseVersion = reuse;
  body.BillAutoNumber = serial;
  body.PayDirection = 1;
  body.PayAmount = Units248(1);
  body.LeftBalance = Units248(99);
  body.RightBalance = Units248(51);
  body.LeftAddress = fields::Bytes21(CustomerAccount().Address);
  body.RightAddress = fields::Bytes21(ServicerAccount().Address);
  auto& t = bill->ChannelChainTransferData;
  t.Timestamp = uint64_t{1700000000};
  t.OrderNoteHashHalfChecker = fields::Bytes16(Buffer(16, 0x5A));
  std::vector<fields::Bytes21> addrs = {fields::Bytes21(CustomerAccount().Address),
                                        fields::Bytes21(ServicerAccount().Address)};
  std::sort(addrs.begin(), addrs.end(), [](const auto& a, const auto& b) { return a.Bytes < b.Bytes; });
  t.MustSignCount = static_cast<uint8_t>(addrs.size());
  t.MustSignAddresses = addrs;
  t.ChannelCount = 1;
  auto checker = body.GetSignStuffHashHalfChecker();
  EXPECT_TRUE(checker.Ok());
  t.ChannelTransferProveHashHalfCheckers = {*checker};
  t.MustSigns.assign(addrs.size(), fields::CreateEmptySign());
  for (const auto* acc : signers) {
    auto entry = t.DoSignFillPosition(*acc);
    EXPECT_TRUE(entry.Ok()) << entry.Err().Text();
  }
  return bill;
}

// Records every script; tests wait on what arrived.
class FakePage final : public PaymentPage {
 public:
  void Evaluate(const std::string& script) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(script);
    cv_.notify_all();
  }
  std::vector<std::string> Scripts() const {
    std::lock_guard lock(mu_);
    return scripts_;
  }
  // Waits (under the watchdog) for a script that satisfies `pred`; the first
  // such one, or "" when none came.
  std::string WaitFor(const std::function<bool(const std::string&)>& pred) {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, kWatchdog, [&] {
      for (const auto& s : scripts_)
        if (pred(s)) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  std::string WaitPrefix(const std::string& prefix) {
    return WaitFor([&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }
  size_t CountPrefix(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(
        std::count_if(scripts_.begin(), scripts_.end(), [&](const auto& s) { return s.rfind(prefix, 0) == 0; }));
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> scripts_;
};

// A gate that a task under test waits at until the test opens it.
class Gate {
 public:
  // Waits until Open; the test opens it on every way out.
  void Hold() {
    std::unique_lock lock(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Waits until a task has come to the gate.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWatchdog, [&] { return held_; });
  }
  bool Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  bool StillHeld() {
    std::lock_guard lock(mu_);
    return held_ && !open_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
};

// A private folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varkel-client-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::shared_ptr<ClientSettings> SettingsIn(const std::string& bill_dir) {
  auto s = std::make_shared<ClientSettings>(*DefaultClientSettings());
  s->bill_directory = bill_dir;
  return s;
}

}  // namespace varkel::client::testing
