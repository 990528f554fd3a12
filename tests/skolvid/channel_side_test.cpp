/*
 * Tests one end of a payment channel over pairs of in-memory connections. Frames written to the
 * peer are taken up by the side's reader once StartMessageListen has run, parsed, and published to
 * the queue of each subscriber; a bad frame or a close ends the reader and the subscriptions it
 * serves. Most tests subscribe before they start the reader, so that no message is missed. The
 * remaining tests cover the state that threads share through the side: balances, the two exclusive
 * flags and the latest bill. Relay nodes and customers are checked as views on that same side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/documents.hpp"
#include "skolvid/channel_side.hpp"
#include "skolvid/customer.hpp"
#include "skolvid/relay_noder.hpp"
#include "side_test_util.hpp"

namespace varkel::skolvid {
namespace {

using namespace testing;

// The side under test and the far end of its connection, through which a test speaks as the remote
// party.
struct Linked {
  ChannelSidePtr side;
  ConnectionPtr peer;
};

// SetAddresses takes our address first and the remote one second. The reader is not started here,
// so a test can subscribe or set a clock beforehand.
Linked MakeSide(bool remoteIsLeft = false) {
  auto [ours, peer] = NewMemoryConnPair();
  auto side = NewChannelSideByConn(ours);
  side->SetChannelId(Cid(0xC1));
  side->SetChannelInfo(MakeInfo());
  if (remoteIsLeft) {
    side->SetAddresses(kRight, kLeft);
  } else {
    side->SetAddresses(kLeft, kRight);
  }
  return {side, peer};
}

TEST(ChannelSideReader, HeartbeatRefreshesTheTimeAndIsPublished) {
  auto [side, peer] = MakeSide();
  auto clock = std::make_shared<platform::ManualClock>();
  side->SetClock(clock);
  auto l = Listener::On(*side);
  // Nothing the peer sends is read before the reader starts: its silence
  // counts from the start, not from the side's making.
  clock->Advance(std::chrono::seconds(70));
  EXPECT_FALSE(side->ListenStarted());
  side->StartMessageListen();
  EXPECT_TRUE(side->ListenStarted());
  // The manual clock stands still between advances, so times can be compared for equality.
  const WallTime started = clock->WallNow();
  EXPECT_EQ(side->GetLastestHeartbeatTime(), started);

  clock->Advance(std::chrono::seconds(5));
  ASSERT_TRUE(peer->WriteFrame(ErrorFrame(3, "not a heartbeat")).Ok());
  // Receiving the message proves that the reader has dealt with the frame. Checking the time
  // before that could pass merely because nothing had been read yet.
  auto first = l.Next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Type(), protocol::MsgError::kType);
  EXPECT_EQ(side->GetLastestHeartbeatTime(), started);

  ASSERT_TRUE(peer->WriteFrame(Frame(protocol::MsgHeartbeat{})).Ok());
  auto beat = l.Next();
  ASSERT_NE(beat, nullptr);
  EXPECT_EQ(beat->Type(), protocol::MsgHeartbeat::kType);
  // The time is set before the message is published.
  EXPECT_EQ(side->GetLastestHeartbeatTime(), started + std::chrono::seconds(5));
  peer->Close();
  EXPECT_TRUE(l.WaitEnded());
}

struct BadFrameCase {
  std::string name;
  Buffer frame;  // empty name of "end": the peer closes instead
  // Tells the end of the stream from an empty frame, as both cases carry an empty buffer: when
  // set, no frame is sent and the peer closes.
  bool close = false;
};

class ChannelSideReaderEnd : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(ChannelSideReaderEnd, EndsEverySubscriptionAfterDeliveringWhatCameBefore) {
  auto [side, peer] = MakeSide();
  auto a = Listener::On(*side);
  // A queue of one is enough for the single message expected, and shows that a small queue is
  // ended in the same way as a larger one.
  auto b = Listener::On(*side, 1);
  side->StartMessageListen();

  ASSERT_TRUE(peer->WriteFrame(ErrorFrame(7, "before")).Ok());
  if (GetParam().close) {
    peer->Close();
  } else {
    ASSERT_TRUE(peer->WriteFrame(GetParam().frame).Ok());
    // Nothing after the bad frame is read.
    ASSERT_TRUE(peer->WriteFrame(ErrorFrame(8, "after")).Ok());
  }
  for (const Listener* l : {&a, &b}) {
    auto m = l->Next();
    ASSERT_NE(m, nullptr);
    auto err = protocol::MessageCast<protocol::MsgError>(m);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->ErrTip.Value(), "before");
    // The end is awaited before the queue is looked at again. In the other order a message still
    // on its way could be missed.
    EXPECT_TRUE(l->WaitEnded());
    EXPECT_FALSE(l->queue->TryRecv().has_value());
  }
  // On its way out the reader drops the subscriptions that it has ended.
  EXPECT_EQ(side->KeptSubscriptionCount(), 0u);

  // A subscription made after the reader has ended is its owner's to end.
  auto late = Listener::On(*side);
  // No reader is left to end this one, so it stays open until its owner unsubscribes.
  EXPECT_FALSE(late.sub->Err().IsClosed());
  late.sub->Unsubscribe();
  peer->Close();
}

// Takes the last byte off a good frame, so the body stops short of its own text and parsing must
// fail.
Buffer Truncated() {
  Buffer f = ErrorFrame(1, "cut short");
  f.pop_back();
  return f;
}

// The case name becomes part of the test name, so it must be unique and keep to letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelSideReaderEnd,
    ::testing::Values(BadFrameCase{"UnknownTypeByte16", Buffer{16}},
                      BadFrameCase{"UnknownTypeByte248", Buffer{248, 0, 0}},
                      BadFrameCase{"EmptyFrame", Buffer{}},
                      BadFrameCase{"TruncatedBody", Truncated()},
                      BadFrameCase{"EndOfStream", Buffer{}, true}),
    [](const auto& info) { return info.param.name; });

TEST(ChannelSideReader, RouteTableMessagesArePublishedLikeAnyOther) {
  auto [side, peer] = MakeSide();
  auto l = Listener::On(*side);
  side->StartMessageListen();
  // These type bytes are accepted with no body behind them, unlike 16 and 248, which end the
  // reader.
  const std::vector<uint8_t> types = {249, 253, 255};
  for (uint8_t t : types) ASSERT_TRUE(peer->WriteFrame(Buffer{t}).Ok());
  for (uint8_t t : types) {
    auto m = l.Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Type(), t);
  }
  peer->Close();
  EXPECT_TRUE(l.WaitEnded());
}

TEST(ChannelSideReader, StalledSubscriberStallsTheReaderAndNothingIsLost) {
  auto [side, peer] = MakeSide();
  // The queue sizes make the test: one place stalls the reader at the second message, while 64
  // places hold all ten, so the fast subscriber cannot be the cause of a stall.
  auto slow = Listener::On(*side, 1);
  auto fast = Listener::On(*side, 64);
  side->StartMessageListen();
  constexpr int kMessages = 10;
  // All ten frames are written before a queue is emptied, so these writes must not depend on the
  // reader's progress.
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(peer->WriteFrame(ErrorFrame(i, "m")).Ok());

  // Message 0 fills the slow queue; message 1 waits on it, so the fast
  // subscriber sees 0 and 1 and then nothing while the slow one sleeps.
  for (int i = 0; i < 2; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(fast.Next());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ErrCode.V, i);
  }
  // A silence of 200 ms shows that the reader is held at message 1 and does not run ahead for the
  // subscriber that has room.
  EXPECT_FALSE(fast.queue->RecvFor(std::chrono::milliseconds(200)).has_value());

  // Each message taken here makes room for the next one, so the reader moves on and the fast queue
  // fills with 2 to 9 in the meantime.
  for (int i = 0; i < kMessages; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(slow.Next());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ErrCode.V, i);
  }
  for (int i = 2; i < kMessages; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(fast.Next());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ErrCode.V, i);
  }
  peer->Close();
  EXPECT_TRUE(slow.WaitEnded());
  EXPECT_TRUE(fast.WaitEnded());
}

TEST(ChannelSideReader, UnsubscribingWhileTheReaderWaitsFreesIt) {
  auto [side, peer] = MakeSide();
  auto stuck = Listener::On(*side, 1);
  auto other = Listener::On(*side, 8);
  side->StartMessageListen();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer->WriteFrame(ErrorFrame(i, "m")).Ok());
  // Message 0 has filled the queue of one by now or soon will, and message 1 has to wait on it,
  // since nobody reads that queue.
  ASSERT_NE(other.Next(), nullptr);
  // Must release a reader that is waiting on this very queue. If it did not, messages 1 and 2
  // would not reach the other subscriber.
  stuck.sub->Unsubscribe();
  for (int i = 1; i < 3; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(other.Next());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ErrCode.V, i);
  }
  peer->Close();
  EXPECT_TRUE(other.WaitEnded());
}

// Passes every call to the connection beneath and keeps account of the
// reads: how many are under way at once, at most, and how many saw the end.
class ReadWatchingConn final : public Connection {
 public:
  // Kept apart from the connection and shared with the test, because the destructor still writes
  // to it and the test reads it after the connection is gone.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int reading = 0;
    int most_reading = 0;
    int ends = 0;
    bool gone = false;
  };
  ReadWatchingConn(ConnectionPtr inner, std::shared_ptr<Seen> seen) : inner_(std::move(inner)), seen_(std::move(seen)) {}
  // Tells the test, which waits on the condition variable, that the last owner has let go.
  ~ReadWatchingConn() override {
    std::lock_guard lock(seen_->mu);
    seen_->gone = true;
    seen_->cv.notify_all();
  }
  Error WriteFrame(ByteView payload) override { return inner_->WriteFrame(payload); }
  // The lock is released during the read beneath. Holding it there would keep a second reader out,
  // and `most_reading` could not rise above 1 even with two of them.
  Result<Buffer> ReadFrame() override {
    {
      std::lock_guard lock(seen_->mu);
      seen_->most_reading = std::max(seen_->most_reading, ++seen_->reading);
    }
    auto got = inner_->ReadFrame();
    std::lock_guard lock(seen_->mu);
    --seen_->reading;
    // A failed read is the end for a reader, so this counts the readers that have finished.
    if (got.Failed()) ++seen_->ends;
    return got;
  }
  void Close() override { inner_->Close(); }

 private:
  ConnectionPtr inner_;
  std::shared_ptr<Seen> seen_;
};

TEST(ChannelSideReader, StartingTwiceRunsOneReader) {
  auto [ours, peer] = NewMemoryConnPair();
  auto seen = std::make_shared<ReadWatchingConn::Seen>();
  auto side = NewChannelSideByConn(std::make_shared<ReadWatchingConn>(ours, seen));
  side->SetChannelId(Cid(0xC1));
  side->SetChannelInfo(MakeInfo());
  side->SetAddresses(kLeft, kRight);
  // Room for all 200 messages, so the reader is not slowed down and a second one would have every
  // chance to overtake it.
  auto l = Listener::On(*side, 256);
  side->StartMessageListen();
  side->StartMessageListen();
  constexpr int kMessages = 200;
  std::vector<int> sent, got;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(peer->WriteFrame(ErrorFrame(i, "m")).Ok());
    sent.push_back(i);
  }
  for (int i = 0; i < kMessages; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(l.Next());
    ASSERT_NE(m, nullptr);
    got.push_back(m->ErrCode.V);
  }
  // A second reader would race the first and could publish out of order.
  EXPECT_EQ(got, sent);
  peer->Close();
  EXPECT_TRUE(l.WaitEnded());
  // Every reader holds the side, and so the connection, until it has read
  // the end: once the connection is gone, every reader there was has ended.
  side.reset();
  ours.reset();
  std::unique_lock lock(seen->mu);
  // `gone` is set under the same lock, so the wake-up cannot be lost. Both counts are then final
  // and can be read while the lock is held.
  ASSERT_TRUE(seen->cv.wait_for(lock, kWatchdog, [&] { return seen->gone; }));
  EXPECT_EQ(seen->most_reading, 1);
  EXPECT_EQ(seen->ends, 1);
}

// Ended subscriptions must leave the side's list, or a long-lived connection would gather them. Of
// the 52 made here, 50 are ended, and `keep` and `last` remain.
TEST(ChannelSideSubscriptions, EndedSubscriptionsAreNotKept) {
  auto [side, peer] = MakeSide();
  side->StartMessageListen();
  auto keep = Listener::On(*side);
  for (int i = 0; i < 50; ++i) {
    auto l = Listener::On(*side);
    l.sub->Unsubscribe();
  }
  auto last = Listener::On(*side);
  EXPECT_EQ(side->KeptSubscriptionCount(), 2u);
  peer->Close();
  EXPECT_TRUE(keep.WaitEnded());
  EXPECT_TRUE(last.WaitEnded());
}

TEST(ChannelSideSubscriptions, ChurnWhileTheReaderPublishesAndEnds) {
  auto [side, peer] = MakeSide();
  // With four places for 400 messages the reader often has to wait for this thread, which widens
  // the window in which subscriptions come and go.
  auto keeper = Listener::On(*side, 4);
  side->StartMessageListen();
  constexpr int kMessages = 400;
  // Writing on a thread of its own lets this one drain the keeper's queue at the same time.
  std::thread writer([p = peer] {
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(p->WriteFrame(ErrorFrame(i % 60000, "m")).Ok());
    p->Close();
  });
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t) {
    churn.emplace_back([s = side] {
      for (int k = 0; k < 50; ++k) {
        // A queue of one can stall the reader for a moment, and the Unsubscribe that follows must
        // free it. Each pass therefore may meet the reader in the middle of a delivery.
        auto l = Listener::On(*s, 1);
        (void)l.queue->TryRecv();
        l.sub->Unsubscribe();
        EXPECT_TRUE(l.sub->Err().IsClosed());
      }
    });
  }
  for (int i = 0; i < kMessages; ++i) {
    auto m = protocol::MessageCast<protocol::MsgError>(keeper.Next());
    ASSERT_NE(m, nullptr);
    // Whatever the other threads do, the keeper must get each message once and in order.
    ASSERT_EQ(m->ErrCode.V, i);
  }
  EXPECT_TRUE(keeper.WaitEnded());
  for (auto& t : churn) t.join();
  writer.join();
}

// `our` and `remote` are the expected balances in whole units. The record or the bill states them
// as left and right, and `remoteIsLeft` decides which is whose.
struct CapacityCase {
  std::string name;
  bool withBill;
  bool remoteIsLeft;
  uint8_t our;
  uint8_t remote;
};

class ChannelSideCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(ChannelSideCapacity, PicksTheBalanceOfEachEnd) {
  const auto& c = GetParam();
  auto [side, peer] = MakeSide(c.remoteIsLeft);
  // Record: left 10, right 20. Bill: left 7, right 23.
  if (c.withBill) side->SetReconciliationBill(MakeReconciliation(4, 9, 7, 23));
  EXPECT_EQ(side->RemoteAddressIsLeft(), c.remoteIsLeft);
  EXPECT_EQ(side->GetChannelCapacityAmount("our"), Units248(c.our));
  EXPECT_EQ(side->GetChannelCapacityAmount("remote"), Units248(c.remote));
  EXPECT_EQ(side->GetChannelCapacityAmountOfOur(), Units248(c.our));
  EXPECT_EQ(side->GetChannelCapacityAmountOfRemote(), Units248(c.remote));

  // The relay node is told whether our own address is the left one, which is the opposite of
  // `remoteIsLeft`.
  auto noder = NewRelayPayNodeConnect("servicer", Cid(0xC1), !c.remoteIsLeft, side);
  // The remote end can collect what our side holds, hence our balance and not its own.
  EXPECT_EQ(noder->GetChannelCapacityAmountForRemoteCollect(), Units248(c.our));
  Customer customer(side);
  // Paying draws on the payer's balance, so the amount that the remote end can pay is its own.
  EXPECT_EQ(customer.GetChannelCapacityAmountForRemotePay(), Units248(c.remote));
  EXPECT_EQ(customer.GetChannelCapacityAmountForRemoteCollect(), Units248(c.our));
  EXPECT_EQ(customer.CustomerAddressIsLeft(), c.remoteIsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, ChannelSideCapacity,
    ::testing::Values(CapacityCase{"RecordRemoteRight", false, false, 10, 20},
                      CapacityCase{"RecordRemoteLeft", false, true, 20, 10},
                      CapacityCase{"BillRemoteRight", true, false, 7, 23},
                      CapacityCase{"BillRemoteLeft", true, true, 23, 7}),
    [](const auto& info) { return info.param.name; });

TEST(ChannelSideState, ReuseVersionAndNumberComeFromTheBillOrTheRecord) {
  auto [side, peer] = MakeSide();
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
  // Without a bill the version comes from the channel record and the number is 0, so the first
  // bill will be number 1.
  EXPECT_EQ(side->GetAvailableReuseVersion(), 4u);
  EXPECT_EQ(side->GetAvailableAutoNumber(), 0u);
  // The arguments are reuse version, serial number, left balance and right balance. Version 5
  // differs from the record's 4, so the two sources can be told apart.
  auto bill = MakeReconciliation(5, 41, 1, 2);
  side->SetReconciliationBill(bill);
  EXPECT_EQ(side->GetReconciliationBill(), bill);
  EXPECT_EQ(side->GetAvailableReuseVersion(), 5u);
  EXPECT_EQ(side->GetAvailableAutoNumber(), 41u);
}

// Member pointers let the same tests run on both flags, which have to behave alike.
struct FlagOps {
  std::string name;
  bool (ChannelSideConn::*is)() const;
  bool (ChannelSideConn::*start)();
  void (ChannelSideConn::*clear)();
};

class ChannelSideFlags : public ::testing::TestWithParam<FlagOps> {};

TEST_P(ChannelSideFlags, TakeIsCompareAndSwapFromZeroToOne) {
  const auto& f = GetParam();
  auto [side, peer] = MakeSide();
  ChannelSideConn& s = *side;
  EXPECT_FALSE((s.*f.is)());
  (s.*f.clear)();  // at 0: nothing happens
  EXPECT_FALSE((s.*f.is)());
  EXPECT_TRUE((s.*f.start)());
  EXPECT_TRUE((s.*f.is)());
  // A second take fails and leaves the flag set, so the loser must not clear it: that would
  // release the winner's hold.
  EXPECT_FALSE((s.*f.start)());
  EXPECT_TRUE((s.*f.is)());
  (s.*f.clear)();
  EXPECT_FALSE((s.*f.is)());
  EXPECT_TRUE((s.*f.start)());
}

TEST_P(ChannelSideFlags, EightThreadsRaceAndExactlyOneWins) {
  const auto& f = GetParam();
  auto [side, peer] = MakeSide();
  constexpr int kThreads = 8;
  for (int round = 0; round < 100; ++round) {
    // Holds the threads until all eight have arrived, so that their attempts fall as close
    // together as possible.
    std::latch go(kThreads);
    // A vector of int, not of bool: each thread writes its own element, while the packed bits of
    // vector<bool> would share a byte between threads.
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        won[t] = ((*side).*f.start)() ? 1 : 0;
      });
    }
    for (auto& th : threads) th.join();
    int winners = 0;
    for (int w : won) winners += w;
    // No winner would mean a flag left over from the round before; more than one, that testing and
    // setting are separate steps.
    ASSERT_EQ(winners, 1) << "round " << round;
    ((*side).*f.clear)();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ChannelSideFlags,
    ::testing::Values(FlagOps{"Busy", &ChannelSideConn::IsInBusinessExclusive,
                              &ChannelSideConn::StartBusinessExclusive,
                              &ChannelSideConn::ClearBusinessExclusive},
                      FlagOps{"CollectionClosed", &ChannelSideConn::IsInCloseAutoCollectionStatus,
                              &ChannelSideConn::StartCloseAutoCollectionStatus,
                              &ChannelSideConn::ClearCloseAutoCollectionStatus}),
    [](const auto& info) { return info.param.name; });

TEST(RelayPaySettleNoder, SharesTheBusyFlagOfItsSide) {
  auto [side, peer] = MakeSide();
  auto noder = NewRelayPayNodeConnect("servicer", Cid(0xC1), true, side);
  EXPECT_EQ(noder->IdentificationName, "servicer");
  EXPECT_TRUE(noder->OurAddressIsLeft);
  // The node keeps no flag of its own. Taken through the node, the flag is also taken for callers
  // who go through the side.
  EXPECT_TRUE(noder->StartBusinessExclusive());
  EXPECT_TRUE(side->IsInBusinessExclusive());
  EXPECT_FALSE(side->StartBusinessExclusive());
  EXPECT_TRUE(noder->IsInBusinessExclusive());
  // Clearing does not ask who took the flag: the side releases here what the node took.
  side->ClearBusinessExclusive();
  EXPECT_FALSE(noder->IsInBusinessExclusive());
}

// Documents of a two-channel payment; channel 0xC1 is the second.
channel::DurnquistCompleteDocuments TwoChannelDocuments(uint32_t reuse, uint64_t number) {
  channel::DurnquistCompleteDocuments docs;
  // The other channel's body comes first and has number 77. Code that took the first body, and did
  // not look for its channel, would be caught by the number.
  auto other = channel::CreateEmptyProveBody(Cid(0xB0));
  other.BillAutoNumber = 77;
  auto ours = channel::CreateEmptyProveBody(Cid(0xC1));
  ours.ReuseVersion = reuse;
  ours.BillAutoNumber = number;
  // The figures agree with a left balance of 10 and a right one of 20: a payment of 3 from left to
  // right leaves 7 and 23.
  ours.PayAmount = Units248(3);
  ours.LeftBalance = Units248(7);
  ours.RightBalance = Units248(23);
  ours.LeftAddress = kLeft;
  ours.RightAddress = kRight;
  // The count is kept apart from the list and has to match it by hand, as does the channel count
  // below.
  docs.ProveBodys.Count = 2;
  docs.ProveBodys.ProveBodys = {other, ours};
  docs.ChainPayment.Timestamp = 1700000000;
  docs.ChainPayment.ChannelCount = 2;
  docs.ChainPayment.ChannelTransferProveHashHalfCheckers = {std::nullopt, std::nullopt};
  return docs;
}

struct AcceptCase {
  std::string name;
  // Without a value the side has no bill, and the number needed is 1.
  std::optional<uint64_t> latest;  // serial number of the side's latest bill
  uint32_t reuse;
  uint64_t number;
  std::string error;  // empty: accepted
};

class UncheckSignSaveBill : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(UncheckSignSaveBill, AcceptsOnlyTheNextBillOfThisChannel) {
  const auto& c = GetParam();
  auto [side, peer] = MakeSide();
  BillPtr before;
  if (c.latest) {
    // Has reuse version 4, the version of the channel record too, so the needed version is 4 with
    // or without an earlier bill.
    before = MakeReconciliation(4, *c.latest, 10, 20);
    side->SetReconciliationBill(before);
  }
  Error err = side->UncheckSignSaveBillByCompleteDocuments(TwoChannelDocuments(c.reuse, c.number));
  // A successful call has an empty error text, so this one line covers acceptance and refusal.
  EXPECT_EQ(err.Text(), c.error);
  if (c.error.empty()) {
    auto bill = side->GetReconciliationBill();
    ASSERT_NE(bill, nullptr);
    // The accepted documents are stored as a simple-payment bill, with balances from this
    // channel's body and the timestamp from the chain payment.
    EXPECT_EQ(bill->TypeCode(), channel::kBillTypeSimplePayment);
    EXPECT_EQ(bill->GetChannelId(), Cid(0xC1));
    EXPECT_EQ(bill->GetAutoNumber(), c.number);
    EXPECT_EQ(bill->GetLeftBalance(), Units248(7));
    EXPECT_EQ(bill->GetRightBalance(), Units248(23));
    EXPECT_EQ(bill->GetTimestamp(), 1700000000u);
  } else {
    // A refusal must leave the very same bill in place, or still none if there was none.
    EXPECT_EQ(side->GetReconciliationBill(), before);
  }
}

// The needed number is the latest plus one. After bill 9 it is 10, so a repeated 9 and a skipping
// 11 are both refused. In the last case the number is right and the reuse version alone is at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Bills, UncheckSignSaveBill,
    ::testing::Values(
        AcceptCase{"FirstBill", std::nullopt, 4, 1, ""},
        AcceptCase{"FirstBillNeedsOne", std::nullopt, 4, 2, "BillAutoNumber not match need 1 but got 2"},
        AcceptCase{"NextBill", 9, 4, 10, ""},
        AcceptCase{"SameNumberAgain", 9, 4, 9, "BillAutoNumber not match need 10 but got 9"},
        AcceptCase{"SkippedNumber", 9, 4, 11, "BillAutoNumber not match need 10 but got 11"},
        AcceptCase{"OtherReuseVersion", 9, 3, 10, "ReuseVersion not match need 4 but got 3"}),
    [](const auto& info) { return info.param.name; });

TEST(UncheckSignSaveBillRace, OnlyOneOfConcurrentAcceptancesOfTheSameNumberWins) {
  auto [side, peer] = MakeSide();
  const auto docs = TwoChannelDocuments(4, 1);
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    // Takes the side back to having no bill, so number 1 is due again in every round.
    side->SetReconciliationBill(nullptr);
    std::latch go(kThreads);
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        // Comparing the number and storing the bill have to be one step. Apart, two threads could
        // both find that 1 is due, and both would store.
        won[t] = side->UncheckSignSaveBillByCompleteDocuments(docs).Ok() ? 1 : 0;
      });
    }
    for (auto& th : threads) th.join();
    int winners = 0;
    for (int w : won) winners += w;
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(side->GetAvailableAutoNumber(), 1u);
  }
}

TEST(UncheckSignSaveBillNoBody, NamesTheChannelInHex) {
  auto [side, peer] = MakeSide();
  // The documents hold bodies for 0xB0 and 0xC1 alone, so a search for this id comes up empty.
  side->SetChannelId(Cid(0xAB));
  Error err = side->UncheckSignSaveBillByCompleteDocuments(TwoChannelDocuments(4, 1));
  EXPECT_EQ(err.Text(), "proveBody of channel id abababababababababababababababab not find");
  EXPECT_EQ(side->GetReconciliationBill(), nullptr);
}

TEST(Customer, RegistersAndEchoesHeartbeats) {
  auto [ours, peer] = NewMemoryConnPair();
  auto customer = std::make_shared<Customer>(NewChannelSideByConn(ours));
  // Our own address is known from the start. The remote one is a filler until DoRegister puts the
  // customer's address in its place.
  customer->GetChannelSide()->SetAddresses(kRight, Addr(0));
  customer->DoRegister(Cid(0xC1), kLeft);
  EXPECT_EQ(customer->GetChannelSide()->GetChannelId(), Cid(0xC1));
  EXPECT_EQ(customer->GetCustomerAddress(), kLeft);
  EXPECT_EQ(customer->GetServicerAddress(), kRight);

  // No clock was set on this side, so its times are compared with the system clock, and only as
  // not earlier.
  const WallTime before = std::chrono::system_clock::now();
  customer->UpdateLastestHeartbeatTime();
  EXPECT_GE(customer->GetLastestHeartbeatTime(), before);
  auto echo = peer->ReadFrame();
  ASSERT_TRUE(echo.Ok());
  // A heartbeat has no body, so its frame is the type byte alone.
  EXPECT_EQ(*echo, Buffer{protocol::MsgHeartbeat::kType});

  // A dead link is not the heartbeat's business.
  peer->Close();
  // The echo cannot be sent now. The call has to come back all the same, and there is no error for
  // the caller to look at.
  customer->UpdateLastestHeartbeatTime();
}

// The newer customer is not registered on purpose: its address and bill can then have come from
// nowhere but the older one.
TEST(Customer, DisplacementHandsOverAndClosesTheOldConnection) {
  auto [oldConn, oldPeer] = NewMemoryConnPair();
  auto [newConn, newPeer] = NewMemoryConnPair();
  Customer older(NewChannelSideByConn(oldConn));
  Customer newer(NewChannelSideByConn(newConn));
  older.DoRegister(Cid(0xC1), kLeft);
  auto bill = MakeReconciliation(4, 3, 10, 20);
  older.GetChannelSide()->SetReconciliationBill(bill);

  older.DoDisplacementOffline(newer);
  EXPECT_EQ(newer.GetChannelSide()->GetReconciliationBill(), bill);
  EXPECT_EQ(newer.GetCustomerAddress(), kLeft);
  // The notice can still be read from the old connection, so it was sent before the close. Closing
  // first would leave the old client without a reason.
  auto sent = oldPeer->ReadFrame();
  ASSERT_TRUE(sent.Ok());
  EXPECT_EQ(*sent, Buffer{protocol::MsgDisplacementOffline::kType});
  EXPECT_TRUE(oldPeer->ReadFrame().Failed());
  // Only the displaced connection is closed; the one that takes over must go on working.
  EXPECT_TRUE(newConn->WriteFrame(ToBuffer("still open")).Ok());
}

}  // namespace
}  // namespace varkel::skolvid
