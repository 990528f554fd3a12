// A servicer that stops reading or floods the client, over real TLS on
// 127.0.0.1: sends come back by their deadline, the session ends, and a
// flood costs a bounded number of tasks. Times run on a manual clock.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "client/client.hpp"
#include "client/client_test_util.hpp"
#include "platform/net/websocket.hpp"
#include "protocol/messages.hpp"
#include "protocol/transport.hpp"
#include "support/pki.hpp"
#include "support/stalled_pipe.hpp"
#include "support/test_servicer.hpp"

namespace varkel::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testsupport::PipeFiller;
using testsupport::Returning;
using testsupport::TestServicer;

// A payment statement as the engine sends one; `tip` long makes it big.
Error SendStatement(const skolvid::ConnectionPtr& conn, size_t tip) {
  protocol::MsgBroadcastChannelStatementError err;
  err.ErrCode = 1;
  err.ErrTip = fields::StringMax65535(std::string(tip, 'e'));
  return protocol::SendMsg(*conn, err);
}

class ServicerPressure : public ::testing::Test {
 protected:
  void SetUp() override {
    settings->ca_file = testsupport::SharedTestPki().ca_file;
    settings->clock = clock;
    // Falls due before the first stuck send's deadline.
    settings->heartbeat_period = 2s;
    testsupport::ServicerSetup setup;
    setup.channel = std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord());
    auto s = TestServicer::Start(std::move(setup), {});
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    servicer = std::move(*s);
  }
  void TearDown() override {
    if (servicer) servicer->ResumeReading();
    if (user) {
      Returning logout([u = user] { u->Logout(); });
      clock->Advance(settings->servicer_write_deadline);
      EXPECT_TRUE(logout.Wait(kWatchdog));
    }
  }
  void Login(std::shared_ptr<PaymentPage> on_page) {
    user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), ChannelRecord(), settings);
    Error err = user->ConnectServicer(servicer->Url());
    ASSERT_FALSE(err) << err.Text();
    client = CreateDurnquistClient(nullptr, nullptr, user);
    client->SetPayui(std::move(on_page));
    client->startMsgHandler();
    user->ChannelSide()->StartMessageListen();
  }
  // The servicer stops reading and payment statements fill the pipe until
  // one stays stuck.
  std::unique_ptr<PipeFiller> StallWithStatements() {
    servicer->StopReading();
    conn = user->ChannelSide()->GetConn();
    auto filler = std::make_unique<PipeFiller>([c = conn] { return SendStatement(c, 65000); },
                                               [c = conn] { return SendStatement(c, 1); });
    EXPECT_TRUE(filler->WaitStuck());
    return filler;
  }

  TempDir dir;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<ClientSettings> settings = SettingsIn(dir.Path());
  std::unique_ptr<TestServicer> servicer;
  DurnquistUserPtr user;
  DurnquistClientPtr client;
  skolvid::ConnectionPtr conn;
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
};

TEST_F(ServicerPressure, StalledServicerCannotHoldSendsLogoutOrTheSession) {
  ASSERT_NO_FATAL_FAILURE(Login(page));
  auto statements = StallWithStatements();
  ASSERT_FALSE(HasFailure());
  const size_t armed = clock->Pending();  // the stuck sends' deadlines and the heartbeat's sleep

  // The heartbeat falls due and its send queues behind the stuck statement.
  clock->Advance(2s);
  ASSERT_TRUE(Eventually([&] { return clock->Pending() == armed; }));
  // So does the goodbye of a logout; it holds no lock while it waits, and
  // a second logout returns at once.
  Returning logout([u = user] { u->Logout(); });
  ASSERT_TRUE(Eventually([&] { return clock->Pending() == armed + 1; }));
  EXPECT_TRUE(user->IsClosed());
  ASSERT_TRUE(user->changeMux.try_lock());
  user->changeMux.unlock();
  Returning again([u = user] { u->Logout(); });
  EXPECT_TRUE(again.Wait(kWatchdog));
  EXPECT_FALSE(logout.Wait(300ms)) << "the goodbye went out to a servicer that reads nothing";
  EXPECT_FALSE(statements->Ended());

  // 10 s after the first stuck statement went out, everything comes back.
  clock->Advance(settings->servicer_write_deadline - 2s);
  auto stuck = statements->WaitEnded();
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->Text(), platform::kWsWriteTimeout);
  EXPECT_TRUE(statements->NudgesReturned());
  EXPECT_TRUE(logout.Wait(kWatchdog));
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  // The heartbeat task has ended too: nothing is left on the clock.
  EXPECT_TRUE(Eventually([&] { return clock->Pending() == 0; }));
  EXPECT_TRUE(SendStatement(conn, 1).Failed());

  servicer->ResumeReading();
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
}

TEST_F(ServicerPressure, HeartbeatIntoAStalledServicerEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(Login(page));
  // Statements stall the pipe; then only the heartbeat task sends.
  auto statements = StallWithStatements();
  ASSERT_FALSE(HasFailure());
  clock->Advance(2s);
  clock->Advance(settings->servicer_write_deadline);
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  EXPECT_TRUE(Eventually([&] { return user->IsClosed(); }));
  EXPECT_TRUE(Eventually([&] { return clock->Pending() == 0; }));
}

// The customer collects while the servicer reads nothing: its prove body
// waits to go out, off the payment's lock, so the time-out, due first, ends
// the payment; the flag comes back once that send has failed at the write
// deadline.
TEST_F(ServicerPressure, PaymentIntoAStalledServicerEndsWithItsTimeOutAndGivesTheBusyFlagBack) {
  settings->payment_timeout = 2s;
  ASSERT_NO_FATAL_FAILURE(Login(page));
  auto statements = StallWithStatements();
  ASSERT_FALSE(HasFailure());
  // Timers are told apart by due time: the write deadlines fall due later,
  // and a send that the kernel still lets through cancels its own.
  const size_t soon = clock->PendingWithin(settings->payment_timeout);  // the heartbeat's sleep

  ASSERT_FALSE(servicer->StartPayToCustomer(Units248(2)));
  // The payment's time-out is armed, and the payment is set up: its log
  // reaches the page and its prove body is on its way out.
  ASSERT_TRUE(Eventually([&] { return clock->PendingWithin(settings->payment_timeout) == soon + 1; }))
      << "due within the time-out " << clock->PendingWithin(settings->payment_timeout) << ", before the payment "
      << soon;
  ASSERT_FALSE(page->WaitFor([](const std::string& s) {
                      return s.rfind("ShowLogOnPrint(", 0) == 0 && s.find("created and broadcast") != std::string::npos;
                    }).empty());
  EXPECT_TRUE(user->IsInBusinessExclusive());
  clock->Advance(settings->payment_timeout);
  clock->Advance(settings->servicer_write_deadline - settings->payment_timeout);

  EXPECT_FALSE(page->WaitFor([](const std::string& s) {
                      return s.rfind("ShowLogOnPrint(", 0) == 0 && s.find("canceled by timeout") != std::string::npos;
                    }).empty());
  EXPECT_TRUE(Eventually([&] { return !user->IsInBusinessExclusive(); }));
  auto stuck = statements->WaitEnded();
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->Text(), platform::kWsWriteTimeout);
  EXPECT_TRUE(statements->NudgesReturned());
  EXPECT_EQ(page->WaitPrefix("Logout("), "Logout(\"Network exception. You have logged out\")");
  EXPECT_TRUE(user->IsClosed());
}

// Shows every payment error it is given, a little slowly, as a busy page.
class SlowPage final : public PaymentPage {
 public:
  void Evaluate(const std::string& script) override {
    std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mu_);
    if (script.rfind("ShowPaymentError(", 0) == 0) seen_.insert(script);
  }
  size_t Seen() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

TEST_F(ServicerPressure, FloodOfSmallFramesIsHandledOnABoundedNumberOfTasks) {
  auto slow = std::make_shared<SlowPage>();
  ASSERT_NO_FATAL_FAILURE(Login(slow));
  const long before = testsupport::ThreadCount();
  std::atomic<bool> flooding{true};
  std::atomic<long> most{before};
  std::thread sampler([&] {
    while (flooding.load()) {
      long now = testsupport::ThreadCount();
      if (now > most.load()) most.store(now);
      std::this_thread::sleep_for(1ms);
    }
  });
  constexpr size_t kFrames = 5000;
  std::vector<Buffer> frames;
  for (size_t i = 0; i < kFrames; ++i) {
    protocol::MsgResponsePrequeryPayment reply;
    reply.ErrCode = 1;
    reply.ErrTip = fields::StringMax65535("flood " + std::to_string(i));
    auto frame = reply.SerializeWithType();
    ASSERT_TRUE(frame.Ok());
    frames.push_back(std::move(*frame));
  }
  ASSERT_FALSE(servicer->InjectBurst(frames));
  const bool all = Eventually([&] { return slow->Seen() == kFrames; }, 120s);
  flooding.store(false);
  sampler.join();
  EXPECT_TRUE(all) << slow->Seen() << " of " << kFrames << " handled";
  EXPECT_LE(most.load(), before + static_cast<long>(kDispatchWorkers) + 4);
  EXPECT_FALSE(user->IsClosed());
}

}  // namespace
}  // namespace varkel::client
