#pragma once
// An in-process payment path for the engine tests and benchmarks: nodes
// with real keys, real channel sides with their reader tasks, and between
// neighbours a proxy that can rewrite, drop or add statements.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "fields/address.hpp"
#include "fields/fields.hpp"
#include "payroutes/relay_node.hpp"
#include "platform/tasks/tasks.hpp"
#include "protocol/messages.hpp"
#include "protocol/rpc_data.hpp"
#include "skolvid/action_instance.hpp"
#include "skolvid/channel_side.hpp"
#include "skolvid/connection.hpp"
#include "skolvid/customer.hpp"
#include "skolvid/relay_noder.hpp"

namespace varkel::skolvid::enginetest {

// Only a hang reaches it.
inline constexpr std::chrono::seconds kWatchdog{30};

// numeral:unit exactly as written (not normalised), as a peer may send it.
inline fields::Amount Fin(uint64_t numeral, uint8_t unit) {
  Buffer digits;
  for (; numeral != 0; numeral >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(numeral & 0xFF));
  return fields::Amount(unit, 1, digits);
}

// Who signed, in order, across all nodes of a path.
struct SignOrder {
  std::mutex mu;
  std::vector<std::string> names;
  void Add(const std::string& name) {
    std::lock_guard lock(mu);
    names.push_back(name);
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return names;
  }
};

// Signs with the node's own account; records who signed and how long it took.
class AccountSigner final : public DataSourceOfSignatureMachine {
 public:
  AccountSigner(std::string name, std::shared_ptr<const account::Account> acc, std::shared_ptr<SignOrder> order)
      : name_(std::move(name)), acc_(std::move(acc)), order_(std::move(order)) {}

  Result<fields::SignListMax255> CheckPaydocumentAndFillNeedSignature(
      const channel::DurnquistCompleteDocuments& documents,
      const std::vector<fields::Bytes21>& addresses) override {
    const auto start = std::chrono::steady_clock::now();
    std::function<void()> h;
    {
      std::lock_guard lock(hookMu_);
      h = hook_;
    }
    if (h) h();
    {
      std::lock_guard lock(hookMu_);
      if (!fail_.empty()) return Error(fail_);
    }
    fields::SignListMax255 out;
    for (const auto& address : addresses) {
      if (address.Bytes != acc_->Address) return Error("no private key for " + fields::ToReadable(address));
      auto transfer = documents.ChainPayment;
      auto entry = transfer.DoSignFillPosition(*acc_);
      if (entry.Failed()) return entry.Err();
      if (Error err = out.Append(*entry)) return err;
    }
    if (order_) order_->Add(name_);
    signNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                     .count();
    return out;
  }
  Result<fields::Sign> CheckReconciliationFillNeedSignature(
      const channel::OffChainFormPaymentChannelRealtimeReconciliation&, const fields::Sign&) override {
    return Error("not used");
  }
  void CleanAllPrivateKey() override {}
  Error Init() override { return Ok(); }
  void RemovePrivateKey(const fields::Bytes21&) override {}
  void TemporaryStoragePrivateKeyForSign(std::string_view) override {}

  // Runs inside the engine's lock, at the start of each signing.
  void SetHook(std::function<void()> hook) {
    std::lock_guard lock(hookMu_);
    hook_ = std::move(hook);
  }
  // Makes every later signing fail with this text.
  void SetFailure(std::string text) {
    std::lock_guard lock(hookMu_);
    fail_ = std::move(text);
  }
  std::atomic<int64_t> signNanos{0};

 private:
  std::string fail_;
  std::mutex hookMu_;
  std::function<void()> hook_;
  std::string name_;
  std::shared_ptr<const account::Account> acc_;
  std::shared_ptr<SignOrder> order_;
};

// What a proxy does with one frame: forward it (possibly changed), drop
// it, or add more. `down` is true for frames travelling towards the
// collector. Return the frames to forward.
using Tamper = std::function<std::vector<protocol::MessagePtr>(bool down, const protocol::MessagePtr& msg)>;

// Two memory pairs joined by a proxy: `upEnd` belongs to the node nearer
// the payer, `downEnd` to the node nearer the collector.
class ProxyLink {
 public:
  ProxyLink() {
    auto [a, b] = NewMemoryConnPair();
    auto [c, d] = NewMemoryConnPair();
    upEnd = a;
    upInner_ = b;
    downInner_ = c;
    downEnd = d;
    threads_.emplace_back([this] { pump(upInner_, downInner_, true); });
    threads_.emplace_back([this] { pump(downInner_, upInner_, false); });
  }
  ~ProxyLink() {
    upEnd->Close();
    downEnd->Close();
    upInner_->Close();
    downInner_->Close();
    for (auto& t : threads_) t.join();
  }
  void SetTamper(Tamper t) {
    std::lock_guard lock(mu_);
    tamper_ = std::move(t);
  }
  // Types of the frames forwarded in each direction, in order.
  std::vector<uint8_t> Seen(bool down) {
    std::lock_guard lock(mu_);
    return down ? seenDown_ : seenUp_;
  }
  // Sends a message as if the proxy's neighbour had sent it.
  void Inject(bool down, const protocol::Message& msg) { (void)protocol::SendMsg(down ? *downInner_ : *upInner_, msg); }

  ConnectionPtr upEnd;
  ConnectionPtr downEnd;

 private:
  void pump(const ConnectionPtr& from, const ConnectionPtr& to, bool down) {
    for (;;) {
      auto frame = from->ReadFrame();
      if (frame.Failed()) break;
      auto msg = protocol::ParseMessage(*frame);
      if (msg.Failed()) break;
      Tamper t;
      {
        std::lock_guard lock(mu_);
        t = tamper_;
      }
      std::vector<protocol::MessagePtr> out = t ? t(down, *msg) : std::vector<protocol::MessagePtr>{*msg};
      for (const auto& m : out) {
        {
          std::lock_guard lock(mu_);
          (down ? seenDown_ : seenUp_).push_back(m->Type());
        }
        (void)protocol::SendMsg(*to, *m);
      }
    }
    to->Close();
  }

  ConnectionPtr upInner_;
  ConnectionPtr downInner_;
  std::mutex mu_;
  Tamper tamper_;
  std::vector<uint8_t> seenDown_;
  std::vector<uint8_t> seenUp_;
  std::vector<std::thread> threads_;
};

// Collects one instance's progress log until its end record.
class LogPump {
 public:
  explicit LogPump(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) : delay_(delay) {}
  ~LogPump() {
    if (thread_.joinable()) thread_.join();
  }
  std::shared_ptr<PayActionLogQueue> Queue() { return queue_; }
  void Start() {
    thread_ = std::thread([this] {
      for (;;) {
        auto rec = queue_->RecvFor(kWatchdog);
        if (!rec) break;
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        std::lock_guard lock(mu_);
        records_.push_back(*rec);
        if ((*rec)->IsEnd) {
          ended_ = true;
          cv_.notify_all();
          break;
        }
      }
    });
  }
  bool WaitEnd() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWatchdog, [this] { return ended_; });
  }
  // Texts of every record but the end record; "<END>" for the end record.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r->IsEnd ? "<END>" : r->Content);
    return out;
  }
  std::vector<PayActionLogPtr> Records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<PayActionLogQueue> queue_ = std::make_shared<PayActionLogQueue>(2);
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PayActionLogPtr> records_;
  bool ended_ = false;
};

struct Node {
  std::string name;
  std::shared_ptr<const account::Account> acc;
  fields::Bytes21 address;
  std::string readable;
  ChannelSidePtr up;    // towards the payer
  ChannelSidePtr down;  // towards the collector
};

struct Channel {
  std::shared_ptr<protocol::RpcDataChannelInfo> info;
  std::unique_ptr<ProxyLink> link;
};

// What one node saw of one payment.
struct NodeRun {
  DurnquistActionInstancePtr inst;
  std::unique_ptr<LogPump> pump;
  std::shared_ptr<AccountSigner> signer;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SimplePaymentBillPtr> bills;   // in the order the callback got them
  std::vector<bool> flagsHeldInCallback;     // busy flag still taken during each call
  std::chrono::steady_clock::time_point firstBillAt;
  Error initError;
};

inline bool WaitBills(NodeRun& r, size_t count) {
  std::unique_lock lock(r.mu);
  return r.cv.wait_for(lock, kWatchdog, [&] { return r.bills.size() >= count; });
}

inline size_t BillCount(NodeRun& r) {
  std::lock_guard lock(r.mu);
  return r.bills.size();
}

struct PayOptions {
  fields::Amount amount = Fin(10, 248);
  // Two relays each add 1:244 to 10:248.
  fields::Amount highestFee = Fin(2, 244);
  uint64_t txid = 0x1122334455667788ULL;
  ActionInstanceOptions instance;
  std::chrono::milliseconds pumpDelay{0};
  // Stores each new bill on the node's sides from the callback, as a client does.
  bool storeBills = true;
  // The last node pays the first one instead.
  bool reverse = false;
  // Relay nodes reach their neighbours as servicer customers.
  bool relayViaCustomers = false;
  // Runs for each node (by index) after its callback is registered and
  // before the documents are built.
  std::function<void(size_t, NodeRun&)> beforeInit;
};

// A path of channels: node 0 pays through nodes 1..n-1 to node n.
class Path {
 public:
  // Channel k joins node k and node k+1; node k is its left end for even k.
  explicit Path(size_t channels, uint32_t reuse = 3, fields::Amount left = Fin(1234, 248),
                fields::Amount right = Fin(4321, 248)) {
    for (size_t i = 0; i <= channels; ++i) {
      Node n;
      n.name = i == 0 ? "payer" : i == channels ? "collector" : "relay" + std::to_string(i);
      auto acc = account::CreateAccountByPassword("engine test key " + std::to_string(i));
      n.acc = std::make_shared<const account::Account>(std::move(acc));
      n.address = fields::Bytes21(n.acc->Address);
      n.readable = fields::ToReadable(n.address);
      nodes.push_back(std::move(n));
    }
    for (size_t k = 0; k < channels; ++k) {
      Channel c;
      c.info = std::make_shared<protocol::RpcDataChannelInfo>();
      c.info->ChannelId = fields::Bytes16(Buffer(16, static_cast<uint8_t>(0xC0 + k)));
      const bool leftIsUp = k % 2 == 0;
      c.info->LeftAddress = leftIsUp ? nodes[k].address : nodes[k + 1].address;
      c.info->RightAddress = leftIsUp ? nodes[k + 1].address : nodes[k].address;
      c.info->LeftAmount = left;
      c.info->RightAmount = right;
      c.info->ReuseVersion = reuse;
      c.link = std::make_unique<ProxyLink>();
      auto makeSide = [&](const ConnectionPtr& conn, const Node& our, const Node& remote) {
        auto side = NewChannelSideByConn(conn);
        side->SetChannelId(c.info->ChannelId);
        side->SetChannelInfo(c.info);
        side->SetAddresses(our.address, remote.address);
        side->StartMessageListen();
        return side;
      };
      nodes[k].down = makeSide(c.link->upEnd, nodes[k], nodes[k + 1]);
      nodes[k + 1].up = makeSide(c.link->downEnd, nodes[k + 1], nodes[k]);
      this->channels.push_back(std::move(c));
    }
    relayRecord = std::make_shared<payroutes::PayRelayNode>();
    relayRecord->IdentificationName = fields::StringMax255("hop");
    relayRecord->FeeRatio = 1000;
  }

  size_t ChannelCount() const { return channels.size(); }

  protocol::MsgRequestInitiatePayment InitMsg(const PayOptions& o) const {
    const Node& payee = o.reverse ? nodes.front() : nodes.back();
    const Channel& last = o.reverse ? channels.front() : channels.back();
    protocol::MsgRequestInitiatePayment m;
    m.TransactionDistinguishId = o.txid;
    m.Timestamp = 1767139200;
    m.OrderNoteHashHalfChecker = fields::Bytes16(Buffer(16, 0x5A));
    m.HighestAcceptanceFee = o.highestFee;
    m.PayAmount = o.amount;
    m.PayeeChannelAddr = fields::StringMax255(payee.readable + "_" + last.info->ChannelId.ToHex() + "_collector");
    for (size_t i = 1; i + 1 < nodes.size(); ++i) m.TargetPath.NodeIds.push_back(static_cast<uint32_t>(100 + i));
    return m;
  }

  // Sets every node up as a creator would and builds the documents from
  // the payer's end to the collector's. Returns one record per node.
  std::vector<std::shared_ptr<NodeRun>> Start(const PayOptions& o) {
    const auto msg = InitMsg(o);
    signOrder = std::make_shared<SignOrder>();
    std::vector<std::shared_ptr<NodeRun>> runs(nodes.size());
    const size_t last = nodes.size() - 1;
    for (size_t j = 0; j <= last; ++j) {  // j: place on the path from the payer
      const size_t i = o.reverse ? last - j : j;
      Node& node = nodes[i];
      ChannelSidePtr up = o.reverse ? node.down : node.up;
      ChannelSidePtr down = o.reverse ? node.up : node.down;
      const Node* upPeer = j > 0 ? &nodes[o.reverse ? i + 1 : i - 1] : nullptr;
      const Node* downPeer = j < last ? &nodes[o.reverse ? i - 1 : i + 1] : nullptr;
      auto run = std::make_shared<NodeRun>();
      run->inst = NewDurnquistActionInstance(o.instance);
      run->pump = std::make_unique<LogPump>(o.pumpDelay);
      (void)run->inst->SubscribeLogs(run->pump->Queue());
      run->pump->Start();
      const bool relay = up && down;
      if (up) {
        (void)up->StartBusinessExclusive();
        if (relay && o.relayViaCustomers) {
          run->inst->SetPayCustomer(std::make_shared<Customer>(up));
        } else {
          run->inst->SetUpstreamSide(NewRelayPayNodeConnect(
              upPeer->name, up->GetChannelId(), up->GetChannelInfo()->LeftAddress == node.address, up));
        }
      }
      if (down) {
        (void)down->StartBusinessExclusive();
        if (relay && o.relayViaCustomers) {
          run->inst->SetCollectCustomer(std::make_shared<Customer>(down));
        } else {
          run->inst->SetDownstreamSide(NewRelayPayNodeConnect(
              downPeer->name, down->GetChannelId(), down->GetChannelInfo()->LeftAddress == node.address, down));
        }
      }
      if (relay) run->inst->SetLocalServicerNode(relayRecord);
      run->signer = std::make_shared<AccountSigner>(node.name, node.acc, signOrder);
      run->inst->SetSignatureMachine(run->signer);
      run->inst->SetMustSignAddresses({node.address});
      if (down) (void)run->inst->StartOneSideMessageSubscription(false, down);
      if (up) (void)run->inst->StartOneSideMessageSubscription(true, up);
      std::weak_ptr<NodeRun> weak = run;
      const bool store = o.storeBills;
      run->inst->SetSuccessedBackCall([weak, up, down, store](const SimplePaymentBillPtr& bill) {
        auto r = weak.lock();
        if (!r) return;
        bool held = true;
        for (const auto& side : {up, down}) {
          if (!side) continue;
          if (!side->IsInBusinessExclusive()) held = false;
          if (store && side->GetChannelId().Bytes == bill->GetChannelId().Bytes) side->SetReconciliationBill(bill);
        }
        std::lock_guard lock(r->mu);
        if (r->bills.empty()) r->firstBillAt = std::chrono::steady_clock::now();
        r->bills.push_back(bill);
        r->flagsHeldInCallback.push_back(held);
        r->cv.notify_all();
      });
      runs[i] = run;
      if (o.beforeInit) o.beforeInit(i, *run);
    }
    // Payer first, collector last: the collector announces its body at once.
    for (size_t j = 0; j <= last; ++j) {
      const size_t i = o.reverse ? last - j : j;
      runs[i]->initError = runs[i]->inst->InitCreateEmptyBillDocumentsByInitPayMsg(msg);
    }
    return runs;
  }

  // Waits until every node's log has ended.
  static bool WaitAllEnded(const std::vector<std::shared_ptr<NodeRun>>& runs) {
    for (const auto& r : runs) {
      if (!r->pump->WaitEnd()) return false;
    }
    return true;
  }

  // Waits until no side of any node holds its busy flag.
  bool WaitFlagsFree() {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    for (;;) {
      bool busy = false;
      for (const auto& n : nodes) {
        if (n.up && n.up->IsInBusinessExclusive()) busy = true;
        if (n.down && n.down->IsInBusinessExclusive()) busy = true;
      }
      if (!busy) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  std::vector<Node> nodes;
  std::vector<Channel> channels;
  std::shared_ptr<payroutes::PayRelayNode> relayRecord;
  std::shared_ptr<SignOrder> signOrder;
};

}  // namespace varkel::skolvid::enginetest
