// A whole login through the login flow against the scripted servicer and
// login-resolution service on 127.0.0.1, with the payment page in a real
// headless browser (or a visible one on a virtual X display) and the login
// window offscreen.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "support/qt_pump.hpp"
#include "client/bill_store.hpp"
#include "client/client_test_util.hpp"
#include "client/login.hpp"
#include "client/login_window.hpp"
#include "client/page.hpp"
#include "client/page_layout_probe.hpp"
#include "client/payment_window.hpp"
#include "client/session_lock.hpp"
#include "platform/files/files.hpp"
#include "platform/gui/gui.hpp"
#include "support/https_service.hpp"
#include "support/pki.hpp"
#include "support/stalled_pipe.hpp"
#include "support/test_servicer.hpp"
#include "support/virtual_display.hpp"

namespace varkel::client {
namespace {

using testsupport::PumpUntil;
using testsupport::VisibleDialog;

using namespace testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::HttpReply;
using testsupport::HttpRequestSeen;
using testsupport::ScriptedHttpsService;
using testsupport::TestServicer;

platform::GuiApplication* g_app = nullptr;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_app = new platform::GuiApplication(); }
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Values the page reports through a probe bound by the test.
class Reports {
 public:
  void Put(json v) {
    std::lock_guard lock(mu_);
    values_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::optional<json> Take() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return !values_.empty(); })) return std::nullopt;
    json v = std::move(values_.front());
    values_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> values_;
};

std::string ResolutionReply(const std::string& gateway, uint32_t reuse,
                            const std::string& left = CustomerAccount().AddressReadable) {
  return json{{"errmsg", ""},
              {"sernode", {{"gateway", gateway}}},
              {"channel",
               {{"left_address", left},
                {"right_address", ServicerAccount().AddressReadable},
                {"status", 1},
                {"reuse_version", reuse},
                {"left_amount", "₰100:248"},
                {"right_amount", "₰50:248"}}}}
      .dump();
}

std::string LoginAddress() { return CustomerAccount().AddressReadable + "_" + ToHex(kChannel.Bytes) + "_testsrv"; }

class LoginRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = SettingsIn(dir.Path());
    settings->ca_file = testsupport::SharedTestPki().ca_file;
    settings->login_click_guard = 0s;
    window = std::make_unique<QWidget>();
    window->show();
    ASSERT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
  }
  void TearDown() override {
    if (client && client->user) client->user->Logout();
    EXPECT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
  }

  void Start(channel::ReconciliationBalanceBillPtr servicer_bill, uint32_t reuse = 1,
             const std::string& left = CustomerAccount().AddressReadable) {
    testsupport::ServicerSetup setup;
    setup.channel = std::make_shared<const protocol::RpcDataChannelInfo>(ChannelRecord(reuse));
    setup.latestBill = servicer_bill;
    auto s = TestServicer::Start(std::move(setup), script);
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    servicer = std::move(*s);
    const std::string reply = ResolutionReply(servicer->Gateway(), reuse, left);
    auto r = ScriptedHttpsService::Start([reply](const HttpRequestSeen&) { return HttpReply::Json(reply); });
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    resolution = std::move(*r);
    settings->login_resolution_base_url = resolution->BaseUrl();
  }

  // Runs one login on a task of its own, answering the bill dialogs in turn.
  Error Login(std::vector<bool> answers, std::string bill = "",
              std::function<void(const DurnquistClientPtr&)> after_open = {}) {
    auto done = StartLogin(std::move(answers), std::move(bill), std::move(after_open));
    EXPECT_TRUE(PumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  }

  std::future<Error> StartLogin(std::vector<bool> answers, std::string bill = "",
                                std::function<void(const DurnquistClientPtr&)> after_open = {},
                                bool real_dialogs = false) {
    // A click within the guard of the one before starts no login, and the
    // guard ends on a task of its own even when it is zero.
    EXPECT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
    auto env = std::make_shared<LoginEnv>();
    env->settings = settings;
    env->billDialog = [this, answers](QWidget*, const std::string& message, const std::function<void()>& on_yes) {
      if (inDialog) inDialog(message);
      const bool yes = dialogs.size() < answers.size() && answers[dialogs.size()];
      dialogs.push_back(message);
      if (yes) on_yes();
      return yes;
    };
    env->showWindow = [this, after_open](const DurnquistClientPtr& c) {
      client = c;
      platform::BrowserWindowOptions options = PaymentWindowOptions();
      options.headless = !visible;
      Error err = OpenPaymentWindow(c, options, [this](platform::BrowserWindow& w) {
        browser = &w;
        (void)w.Bind("Report", [this](const json& args) {
          reports.Put(args.at(0));
          return std::string();
        });
      });
      ASSERT_FALSE(err) << err.Text();
      if (after_open) after_open(c);
    };
    auto app = std::make_shared<QtApplicationHandle>(g_app);
    auto login_window = std::make_shared<QtWindowHandle>(window.get());
    if (real_dialogs) env->billDialog = nullptr;
    return std::async(std::launch::async, [=] {
      return HandlerLogin(LoginAddress(), "client core test customer", bill, app, login_window, nullptr, *env);
    });
  }

  // Evaluates `expr` in the page and returns its value through the probe.
  json Page(const std::string& expr) {
    client->Payui()->Evaluate("Report(" + expr + ")");
    auto v = reports.Take();
    EXPECT_TRUE(v) << expr;
    return v ? *v : json();
  }

  // Lets the window draw what the page holds before the screen is read.
  void Painted() { ASSERT_FALSE(testsupport::Painted(*browser)); }

  BillPtr StoredBill() { return LoadBillFromDisk(*settings, kChannel); }

  // Closes the payment window and waits for the login window to come back.
  void CloseWindow() {
    client->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
    ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
  }
  // A fresh bill folder, servicer and login for each case of a table.
  void NextCase(TempDir& fresh) {
    TearDown();
    dialogs.clear();
    client.reset();
    servicer.reset();
    resolution.reset();
    settings->bill_directory = fresh.Path();
    window->show();
  }

  TempDir dir;
  testsupport::ServicerScript script;  // how the next Start's servicer behaves
  std::shared_ptr<ClientSettings> settings;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<TestServicer> servicer;
  std::unique_ptr<ScriptedHttpsService> resolution;
  DurnquistClientPtr client;
  std::vector<std::string> dialogs;
  // Runs on the login task as a bill dialog opens, before it is answered.
  std::function<void(const std::string&)> inDialog;
  Reports reports;
  bool visible = false;
  // The payment window while it is open; the watcher destroys it once closed.
  platform::BrowserWindow* browser = nullptr;
};

TEST_F(LoginRoad, NoBillAnywhereOpensThePageAndClosingItLogsOut) {
  Start(nullptr, 3);
  ASSERT_FALSE(Login({}));
  EXPECT_TRUE(dialogs.empty());
  ASSERT_TRUE(client);
  EXPECT_FALSE(window->isVisible());

  EXPECT_EQ(Page("document.getElementById('chanid').textContent"), ToHex(kChannel.Bytes));
  EXPECT_EQ(Page("document.getElementById('chanidlink').href"),
            settings->block_explorer_base_url + "/channel/" + ToHex(kChannel.Bytes));
  EXPECT_EQ(Page("document.getElementById('address').textContent"),
            CustomerAccount().AddressReadable + "_testsrv");
  EXPECT_EQ(Page("document.getElementById('billnone').hidden"), false);
  EXPECT_EQ(Page("document.getElementById('billbox').hidden"), true);
  EXPECT_EQ(Page("document.getElementById('reuseversion').textContent"), "3");
  EXPECT_EQ(Page("document.getElementById('billserial').textContent"), "0");
  EXPECT_EQ(Page("document.getElementById('balance').textContent"), "₰1:250");  // 100:248, normalised
  EXPECT_EQ(Page("document.getElementById('capacity').textContent"), "₰5:249");

  // The switch reaches the channel side's collection flag.
  auto side = client->user->ChannelSide();
  EXPECT_FALSE(side->IsInCloseAutoCollectionStatus());
  Page("(document.getElementById('collectswitch').click(), 1)");
  ASSERT_TRUE(PumpUntil([&] { return side->IsInCloseAutoCollectionStatus(); }));
  Page("(ChangeAutoCollection(5), 1)");
  ASSERT_TRUE(PumpUntil([&] { return !side->IsInCloseAutoCollectionStatus(); }));
  Page("(ChangeAutoCollection(0), 1)");
  ASSERT_TRUE(PumpUntil([&] { return side->IsInCloseAutoCollectionStatus(); }));

  // A prequery's error comes back into the page's error line.
  Page("(document.getElementById('amount').value = 'not an amount', "
       "document.getElementById('targetaddr').value = 'x', document.getElementById('transferbtn').click(), 1)");
  json shown;
  ASSERT_TRUE(PumpUntil([&] {
    shown = Page("document.getElementById('paymenterror').textContent");
    return shown != "";
  }));

  // Closing the window logs out and brings the login window back.
  client->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
  ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
}

TEST_F(LoginRoad, AServicerThatStopsReadingGivesTheLoginWindowBackByTheWriteDeadline) {
  auto clock = std::make_shared<platform::ManualClock>();
  settings->clock = clock;
  Start(nullptr);
  ASSERT_FALSE(Login({}));
  ASSERT_TRUE(client);
  servicer->StopReading();
  skolvid::ConnectionPtr conn = client->user->ChannelSide()->GetConn();
  auto statement = [conn](size_t tip) {
    protocol::MsgBroadcastChannelStatementError err;
    err.ErrCode = 1;
    err.ErrTip = fields::StringMax65535(std::string(tip, 'e'));
    return protocol::SendMsg(*conn, err);
  };
  testsupport::PipeFiller filler([statement] { return statement(65000); }, [statement] { return statement(1); });
  ASSERT_TRUE(filler.WaitStuck());

  // Closing the window logs out; the goodbye queues behind the stuck
  // statement until the write deadline gives up on the servicer.
  client->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
  ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed(); }));
  EXPECT_FALSE(PumpUntil([&] { return window->isVisible(); }, 300ms));
  clock->Advance(settings->servicer_write_deadline);
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  servicer->ResumeReading();
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
}

TEST_F(LoginRoad, ReloadingOrLeavingThePageLogsOutAndBringsTheLoginWindowBack) {
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
      {"reload", [this] { (void)browser->Command("Page.reload"); }},
      {"navigation", [this] { client->Payui()->Evaluate("setTimeout(() => { location.href = 'about:blank'; }, 0), 1"); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    TearDown();
    client.reset();
    window->show();
    Start(nullptr);
    ASSERT_FALSE(Login({}));
    ASSERT_TRUE(client);
    EXPECT_FALSE(window->isVisible());
    leave();
    ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
    EXPECT_TRUE(servicer->WaitSessionsEnded(1));
    servicer.reset();
    resolution.reset();
  }
}

// The payment window as a person sees it, on a virtual X display: an
// application window of the program's size whose page fits it, also with the
// warning bar the browser shows when it runs as root. Its pictures are kept
// under the build's Testing folder.
TEST_F(LoginRoad, PaymentWindowOnAScreenIsAnAppWindowThatThePageFits) {
  auto display = testsupport::VirtualDisplay::Start(1280, 800);
  ASSERT_TRUE(display.Ok()) << display.Err().Text();
  visible = true;
  Start(MakeReconciliation(1, 4, 100, 50));
  ASSERT_FALSE(Login({true}));
  ASSERT_TRUE(client);
  ASSERT_NE(browser, nullptr);
  for (int i = 0; i < 40; ++i) {
    client->ShowLogString("[SUCCESS] payment line " + std::to_string(i) + " of a long run of lines", i % 3 == 0,
                          i % 7 == 0);
  }
  client->ShowStatusLog("Prequery payment, please wait...");
  // Long lines wrap between words; a hex run wider than the panel breaks.
  client->ShowLogString("Do payment error: the servicer answered with an error at 2026-12-31 11:21:06, please "
                        "choose another payment path and try again",
                        false, true);
  client->ShowLogString("Bill " + std::string(120, 'c'), false, false);
  client->ShowLogString("[SUCCESS] newest line", true, false);
  client->ShowPaymentErrorString("Amount format error: the amount must be a positive number of units, such as 1.25 "
                                 "or ₰125:246; the text given was not understood");

  auto window_of = browser->Command("Browser.getWindowForTarget");
  ASSERT_TRUE(window_of.Ok()) << window_of.Err().Text();
  const json bounds = window_of->value("bounds", json::object());
  EXPECT_EQ(bounds.value("width", 0), 965);
  EXPECT_EQ(bounds.value("height", 0), 665);
  EXPECT_EQ(Page("document.title"), "Varkel durnquist client");
  // The title the window itself carries, as a window manager shows it.
  EXPECT_TRUE(PumpUntil([&] {
    const auto titles = (*display)->WindowTitles();
    return std::find(titles.begin(), titles.end(), "Varkel durnquist client") != titles.end();
  })) << ::testing::PrintToString((*display)->WindowTitles());
  // The viewport is the whole window but for the root warning bar: no tab
  // strip, address bar or toolbar.
  const int inner_height = Page("innerHeight").get<int>();
  EXPECT_EQ(Page("innerWidth"), 965);
  if (::geteuid() == 0) {
    EXPECT_GT(665 - inner_height, 0);
    EXPECT_LE(665 - inner_height, 64);
  } else {
    EXPECT_EQ(inner_height, 665);
  }
  // The log scrolls to its end on the next frame.
  Painted();
  // No scroll bars: the page fits the viewport, each column fits itself and
  // the newest log line shows above the status bar.
  EXPECT_EQ(Page(R"((() => {
      const d = document.documentElement, left = document.getElementById('left');
      const log = document.getElementById('logpanel').getBoundingClientRect();
      const bar = document.getElementById('statusbar').getBoundingClientRect();
      const last = document.querySelector('#logpanel p:last-child').getBoundingClientRect();
      return [d.scrollWidth <= innerWidth, d.scrollHeight <= innerHeight, left.scrollHeight <= left.clientHeight,
              log.bottom <= bar.top, bar.bottom <= innerHeight, last.bottom <= log.bottom]; })())"),
            json::array({true, true, true, true, true, true}));
  EXPECT_EQ(Page("document.getElementById('billbox').hidden"), false);

  const std::string dir = testsupport::ArtifactDirectory();
  EXPECT_FALSE(testsupport::SavePagePicture(*browser, dir + "/payment_window_page.png"));
  Painted();
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_screen.png"));

  // A message box of the page, answered with the mouse as a person does.
  const int top = bounds.value("top", 0) + 665 - inner_height;
  client->Payui()->Evaluate(ScriptSelectPaymentPaths("pay ₰1:248 to 1Target", {"path a, total fee: ₰0:0"}));
  client->Payui()->Evaluate("document.getElementById('pathconfirm').click()");
  EXPECT_EQ(Page("document.getElementById('modal').hidden ? '' : document.getElementById('modaltext').textContent"),
            "Please select payment path");
  Painted();
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_message_screen.png"));
  const json ok = Page("(() => { const r = document.getElementById('modalok').getBoundingClientRect();"
                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  ASSERT_FALSE((*display)->Click(bounds.value("left", 0) + ok[0].get<int>(), top + ok[1].get<int>()));
  auto gone = browser->Evaluate("new Promise(r => { const t0 = Date.now(); (function f() { const m = document.getElementById('modal');"
                                " if (m.hidden || Date.now() - t0 > 10000) r(m.hidden); else setTimeout(f, 20); })(); })");
  ASSERT_TRUE(gone.Ok()) << gone.Err().Text();
  EXPECT_EQ(*gone, true);
  client->Payui()->Evaluate("document.getElementById('pathcancel').click()");

  // F5 typed into the window counts as closing it: the user is logged out
  // and the login window comes back.
  ASSERT_FALSE((*display)->Click(bounds.value("left", 0) + 800, bounds.value("top", 0) + 300));
  ASSERT_FALSE(testsupport::Focused(*browser));
  // The page opened none of the browser's own dialogs on the way.
  EXPECT_EQ(browser->DialogsOpened(), std::vector<std::string>{});
  ASSERT_FALSE((*display)->PressKeys({"F5"}));
  ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
  browser = nullptr;
}

// The path list and the logout message on a virtual X display, driven with
// the mouse: with 14 paths the list scrolls and its buttons stay in view,
// with none it says so, and the logout message leaves the heading readable.
// Pictures of each are kept under the build's Testing folder.
TEST_F(LoginRoad, PaymentWindowOnAScreenKeepsPathButtonsAndTheLogoutHeadingInView) {
  auto display = testsupport::VirtualDisplay::Start(1280, 800);
  ASSERT_TRUE(display.Ok()) << display.Err().Text();
  visible = true;
  script.paths.clear();
  for (uint32_t i = 1; i <= 14; ++i) {
    protocol::PayPathDescribe path;
    path.NodeIdPath.NodeIds = {fields::VarUint4(1), fields::VarUint4(100 + i)};
    path.Describe = fields::StringMax65535("through the test servicer and relay node " + std::to_string(100 + i));
    script.paths.push_back(path);
  }
  Start(MakeReconciliation(1, 4, 100, 50));
  ASSERT_FALSE(Login({true}));
  ASSERT_TRUE(client);
  ASSERT_NE(browser, nullptr);
  auto window_of = browser->Command("Browser.getWindowForTarget");
  ASSERT_TRUE(window_of.Ok()) << window_of.Err().Text();
  const json bounds = window_of->value("bounds", json::object());
  const auto wait_in_page = [&](const std::string& condition) {
    auto held = browser->Evaluate("new Promise(r => { const t0 = Date.now(); (function f() { const ok = " + condition +
                                  "; if (ok || Date.now() - t0 > 20000) r(ok); else setTimeout(f, 20); })(); })");
    return held.Ok() && *held == true;
  };
  // Run as root the browser puts its warning bar above the page, maybe only
  // after the page came: the page must have moved down before a click is
  // aimed at it.
  if (::geteuid() == 0) {
    ASSERT_TRUE(wait_in_page("innerHeight < 665"));
  }
  // The browser drops the pointer's events until the page's first frame is
  // on the screen.
  ASSERT_TRUE(wait_in_page("performance.getEntriesByType('paint').length > 0"));
  // A click of the mouse on the centre of what the selector finds, once it
  // is scrolled into view.
  const auto click = [&](const std::string& selector) {
    const json at = Page("(() => { const el = document.querySelector(" + platform::ScriptStringLiteral(selector) +
                         "); el.scrollIntoView({block: 'nearest'}); const r = el.getBoundingClientRect();"
                         " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), innerHeight]; })()");
    ASSERT_TRUE(at.is_array()) << selector;
    const int top = bounds.value("top", 0) + 665 - at[2].get<int>();
    ASSERT_FALSE((*display)->Click(bounds.value("left", 0) + at[0].get<int>(), top + at[1].get<int>()));
  };
  const std::string dir = testsupport::ArtifactDirectory();

  // A prequery started with the mouse brings the servicer's 14 paths.
  Page("(document.getElementById('targetaddr').value = " +
       platform::ScriptStringLiteral(ThirdAccount().AddressReadable + "_testsrv") +
       ", document.getElementById('amount').value = '1:248', 1)");
  // The presses the page saw, told when the list does not come.
  Page("(window.__presses = [], addEventListener('mousedown', (e) => __presses.push([e.clientX, e.clientY, e.target.id]),"
       " true), 1)");
  click("#transferbtn");
  ASSERT_TRUE(wait_in_page("!document.getElementById('pathsoverlay').hidden"))
      << Page("[__presses, document.getElementById('paymenterror').textContent]").dump();
  EXPECT_EQ(Page("document.getElementById('pathlist').childElementCount"), 14);
  Painted();
  EXPECT_EQ(Page(testing::InViewAndUncoveredScript({"checkline", "pathcancel", "pathconfirm"})), json::array());
  EXPECT_EQ(Page("(() => { const l = document.getElementById('pathlist'); return l.scrollHeight > l.clientHeight; })()"),
            true);
  EXPECT_FALSE(testsupport::SavePagePicture(*browser, dir + "/payment_window_paths_14_page.png"));
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_paths_14_screen.png"));
  // The last path is reached through the list's own scrolling, and the
  // buttons are still there to press.
  click("#pathlist .pathitem:last-child");
  ASSERT_TRUE(wait_in_page("document.querySelector('#pathlist .pathitem:last-child').classList.contains('active')"));
  EXPECT_EQ(Page(testing::InViewAndUncoveredScript({"pathcancel", "pathconfirm"})), json::array());
  Painted();
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_paths_14_last_chosen_screen.png"));
  click("#pathcancel");
  ASSERT_TRUE(wait_in_page("document.getElementById('pathsoverlay').hidden"));

  // No path at all: the list says so, and Cancel closes it.
  client->Payui()->Evaluate(ScriptSelectPaymentPaths("Transfer ₰1:248 (100000000Quvo) to 1Target", {}));
  ASSERT_TRUE(wait_in_page("!document.getElementById('pathsoverlay').hidden"));
  EXPECT_EQ(Page("document.getElementById('pathnone').hidden ? '' : document.getElementById('pathnone').textContent"),
            "No payment path was offered.");
  Painted();
  EXPECT_EQ(Page(testing::InViewAndUncoveredScript({"pathnone", "pathcancel", "pathconfirm"})), json::array());
  EXPECT_FALSE(testsupport::SavePagePicture(*browser, dir + "/payment_window_paths_none_page.png"));
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_paths_none_screen.png"));
  click("#pathcancel");
  ASSERT_TRUE(wait_in_page("document.getElementById('pathsoverlay').hidden"));

  // The logout message opens below the heading, which stays readable; its
  // OK, pressed with the mouse, closes the window and the user is out.
  client->Payui()->Evaluate(ScriptLogout("Your account has been logged in elsewhere.\nThis window is no longer "
                                         "connected. Please close it and login again to keep collecting payments."));
  ASSERT_TRUE(wait_in_page("!document.getElementById('modal').hidden"));
  Painted();
  EXPECT_EQ(Page(testing::InViewAndUncoveredScript({"logoutheading", "modaltext", "modalok"})), json::array());
  EXPECT_FALSE(testsupport::SavePagePicture(*browser, dir + "/payment_window_logout_page.png"));
  EXPECT_FALSE((*display)->SaveScreen(dir + "/payment_window_logout_screen.png"));
  EXPECT_EQ(browser->DialogsOpened(), std::vector<std::string>{});
  click("#modalok");
  ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
  browser = nullptr;
}

TEST_F(LoginRoad, BillDialogsSettleTheStartingBill) {
  struct Case {
    const char* name;
    std::function<BillPtr()> stored, entered, remote;
    uint32_t reuse;
    std::vector<bool> answers;
    std::vector<std::string> dialogs;
    bool logged_in;
    uint64_t page_serial;
  };
  const auto none = [] { return BillPtr(); };
  const auto bill = [](uint32_t reuse, uint64_t serial) { return [=] { return BillPtr(MakeReconciliation(reuse, serial, 100, 50)); }; };
  const std::vector<Case> cases = {
      {"servicer bill taken", none, none, bill(1, 4), 1, {true}, {kBillNoLocal}, true, 4},
      {"servicer bill refused", none, none, bill(1, 4), 1, {false}, {kBillNoLocal}, false, 0},
      {"equal bills", bill(1, 4), none, bill(1, 4), 1, {}, {}, true, 4},
      {"local lags", bill(1, 3), none, bill(1, 4), 1, {true}, {kBillLocalLags}, true, 4},
      {"local ahead refused", bill(1, 5), none, bill(1, 4), 1, {false}, {kBillLocalAhead}, false, 0},
      {"expired deleted, servicer bill", bill(1, 9), none, bill(2, 1), 2, {true, true},
       {kBillExpired, kBillNoLocal}, true, 1},
      {"expired deleted, no servicer bill", bill(1, 9), none, none, 2, {true}, {kBillExpired}, true, 0},
      {"local only", bill(1, 4), none, none, 1, {true}, {kBillNoRemote}, false, 0},
      {"entered only, no servicer bill", none, bill(1, 4), none, 1, {true}, {kBillNoRemote}, false, 0},
      {"entered older, forced", bill(1, 5), bill(1, 4), bill(1, 4), 1, {true}, {kBillEnteredOlder}, true, 4},
      {"entered newer, taken", bill(1, 3), bill(1, 4), bill(1, 4), 1, {}, {}, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    dialogs.clear();
    client.reset();
    TempDir fresh;
    settings->bill_directory = fresh.Path();
    if (auto stored = c.stored()) {
      ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *stored));
    }
    std::string entered;
    if (auto e = c.entered()) entered = BillHexText(*e);
    Start(c.remote(), c.reuse);
    window->show();
    ASSERT_FALSE(Login(c.answers, entered));
    EXPECT_EQ(dialogs, c.dialogs);
    if (c.logged_in) {
      ASSERT_TRUE(client);
      EXPECT_FALSE(client->user->IsClosed());
      EXPECT_EQ(Page("document.getElementById('billserial').textContent"), std::to_string(c.page_serial));
      auto side_bill = client->user->ChannelSide()->GetReconciliationBill();
      EXPECT_EQ(side_bill ? side_bill->GetAutoNumber() : 0, c.page_serial);
      // A servicer's or typed bill that the login takes is also written to the
      // bill file, so the next payment's serial check starts from it.
      if (c.entered() || (!c.dialogs.empty() && (c.dialogs.back() == kBillNoLocal || c.dialogs.back() == kBillLocalLags))) {
        auto stored = StoredBill();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetAutoNumber(), c.page_serial);
      }
      client->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
      ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
    } else {
      EXPECT_FALSE(client);
      EXPECT_TRUE(window->isVisible());
      EXPECT_TRUE(servicer->WaitSessionsEnded(1));
    }
    servicer.reset();
    resolution.reset();
  }
}

TEST_F(LoginRoad, PaymentWindowClosedDuringTheLoginLeavesTheLoginWindowShown) {
  Start(nullptr);
  ASSERT_FALSE(Login({}, "", [this](const DurnquistClientPtr& c) {
    // Hidden here, the login window shows when the watcher has shown it.
    platform::RunOnGuiThread([this] { window->hide(); }, true);
    c->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
    // The watcher's showing of the login window goes first, as when the
    // user is quick; the login's own hiding comes after it.
    bool shown = false;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!shown && std::chrono::steady_clock::now() < until) {
      platform::RunOnGuiThread([&] { shown = window->isVisible(); }, true);
      if (!shown) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(c->user->IsClosed());
  }));
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->user->IsClosed());
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  // Anything still queued for the GUI has run by now.
  platform::RunOnGuiThread([] {}, true);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(LoginRoad, BillDialogIsAModalYesNoOverTheLoginWindow) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    TearDown();
    client.reset();
    TempDir fresh;
    settings->bill_directory = fresh.Path();
    Start(MakeReconciliation(1, 6, 100, 50));
    auto done = StartLogin({}, "", {}, true);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dialog = VisibleDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), kBillDialogTitle);
    EXPECT_EQ(dialog->size(), QSize(480, 200));
    EXPECT_TRUE(dialog->isModal());
    auto* label = dialog->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), kBillNoLocal);
    dialog->findChild<QDialogButtonBox*>()->button(yes ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
    ASSERT_TRUE(PumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(done.get());
    if (yes) {
      ASSERT_TRUE(client);
      auto stored = StoredBill();
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->GetAutoNumber(), 6u);
      client->Payui()->Evaluate("setTimeout(() => window.close(), 0), 1");
      ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed() && window->isVisible(); }));
    } else {
      EXPECT_FALSE(client);
      EXPECT_FALSE(StoredBill());
      EXPECT_TRUE(servicer->WaitSessionsEnded(1));
    }
    servicer.reset();
    resolution.reset();
  }
}

TEST_F(LoginRoad, EnteredBillMustBeThisChannelsSignedBill) {
  struct Case {
    const char* name;
    std::function<BillPtr()> make;
  };
  const std::vector<Case> cases = {
      {"unsigned", [] { return BillPtr(MakeReconciliation(1, 4, 100, 50, false)); }},
      {"another reuse version", [] { return BillPtr(MakeReconciliation(2, 4, 100, 50)); }},
      {"another channel",
       [] {
         auto b = MakeReconciliation(1, 4, 100, 50, false);
         b->ChannelId = Cid(0x11);
         for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) (void)b->FillTargetSignature(*acc);
         return BillPtr(b);
       }},
      {"balances changed after signing",
       [] {
         auto b = MakeReconciliation(1, 4, 100, 50);
         b->LeftBalance = Units248(140);
         b->RightBalance = Units248(10);
         return BillPtr(b);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(MakeReconciliation(1, 4, 100, 50));
    Error err = Login({true, true}, BillHexText(*c.make()));
    EXPECT_TRUE(err.Text().starts_with("billdata parse error: ")) << err.Text();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(client);
    EXPECT_TRUE(servicer->Sessions().empty());
    servicer.reset();
    resolution.reset();
  }
}

TEST_F(LoginRoad, RecordWithoutOurAddressEndsTheLoginBeforeTheServicer) {
  Start(MakeReconciliation(1, 4, 100, 50), 1, ThirdAccount().AddressReadable);
  Error err = Login({true});
  EXPECT_EQ(err.Text(), "channel " + ToHex(kChannel.Bytes) + " has no account " + CustomerAccount().AddressReadable);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(client);
  EXPECT_TRUE(servicer->Sessions().empty());
}

// A servicer's bill that is not the channel's current bill signed by both
// ends ends the login: no dialog offers it, and nothing stores or shows it.
TEST_F(LoginRoad, ServicerBillIsCheckedBeforeAnyDialog) {
  struct Case {
    const char* name;
    std::function<BillPtr()> make;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"unsigned", [] { return BillPtr(MakeReconciliation(1, 4, 100, 50, false)); }, ""},
      {"another channel",
       [] {
         auto b = MakeReconciliation(1, 4, 100, 50, false);
         b->ChannelId = Cid(0x11);
         for (const auto* acc : {&CustomerAccount(), &ServicerAccount()}) (void)b->FillTargetSignature(*acc);
         return BillPtr(b);
       },
       "bill channel id 11111111111111111111111111111111 is not the channel "},
      {"another reuse version", [] { return BillPtr(MakeReconciliation(2, 4, 100, 50)); },
       "bill reuse version 2 is not the channel's 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    NextCase(fresh);
    Start(c.make());
    Error err = Login({true, true});
    const std::string prefix = "Connect servicer " + servicer->Url() + " error: servicer bill check error: " + c.why;
    EXPECT_TRUE(err.Text().starts_with(prefix)) << err.Text();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(client);
    EXPECT_FALSE(StoredBill());
    EXPECT_TRUE(servicer->WaitSessionsEnded(1));
  }
}

// A stored bill that does not stand as the channel's bill, because it does
// not verify or because the user kept it after it expired, takes part in the
// bill dialogs by its reuse version and serial number, but the channel never
// starts from it; before a write or removal loses such a file, it is kept
// beside it.
TEST_F(LoginRoad, StoredBillThatDoesNotStandTakesPartInTheDialogsButNeverStartsTheChannel) {
  enum class File { Stored, Remote, Entered, None };
  struct Case {
    const char* name;
    std::function<BillPtr()> stored, entered, remote;
    uint32_t reuse;
    std::vector<bool> answers;
    std::vector<std::string> dialogs;
    bool logged_in;
    uint64_t page_serial;
    std::vector<std::string> notes;
    File file;
    bool kept;
  };
  const auto none = [] { return BillPtr(); };
  const auto bill = [](uint32_t reuse, uint64_t serial) {
    return [=] { return BillPtr(MakeReconciliation(reuse, serial, 100, 50)); };
  };
  const auto flipped = [](uint32_t reuse, uint64_t serial) {
    return [=] {
      auto b = MakeReconciliation(reuse, serial, 100, 50);
      b->LeftBalance = Units248(10);  // one balance byte changed after signing
      return BillPtr(b);
    };
  };
  const auto stranger = [] {
    auto b = MakeReconciliation(1, 4, 100, 50, false);
    b->LeftAddress = fields::Bytes21(ThirdAccount().Address);
    (void)b->FillTargetSignature(ThirdAccount());
    (void)b->FillTargetSignature(ServicerAccount());
    return BillPtr(b);
  };
  const std::string does_not_verify = "The stored bill does not verify as this channel's bill (";
  const std::string kept_as = "The bill file that does not verify as this channel's bill is kept as ";
  const std::string same = "The login starts from the payment service provider's bill of the same reuse version 1 "
                           "and serial number 4.";
  const std::vector<Case> cases = {
      {"damaged, no servicer bill", flipped(1, 4), none, none, 1, {true}, {kBillNoRemote}, false, 0, {},
       File::Stored, false},
      {"damaged, servicer ahead, taken", flipped(1, 4), none, bill(1, 6), 1, {true}, {kBillLocalLags}, true, 6,
       {does_not_verify, kept_as}, File::Remote, true},
      {"damaged, servicer ahead, refused", flipped(1, 4), none, bill(1, 6), 1, {false}, {kBillLocalLags}, false, 0,
       {}, File::Stored, false},
      {"damaged, servicer behind, taken", flipped(1, 4), none, bill(1, 2), 1, {true}, {kBillLocalAhead}, true, 2,
       {does_not_verify, kept_as}, File::Remote, true},
      {"damaged, same serial", flipped(1, 4), none, bill(1, 4), 1, {}, {}, true, 4, {does_not_verify, same, kept_as},
       File::Remote, true},
      {"signed by a stranger, same serial", stranger, none, bill(1, 4), 1, {}, {}, true, 4,
       {does_not_verify + "bill addresses are not the channel's two ends", same, kept_as}, File::Remote, true},
      {"damaged, newer typed bill", flipped(1, 4), bill(1, 5), bill(1, 5), 1, {}, {}, true, 5,
       {does_not_verify, kept_as}, File::Entered, true},
      {"damaged, older typed bill refused, same serial", flipped(1, 4), bill(1, 3), bill(1, 4), 1, {false},
       {kBillEnteredOlder}, true, 4, {same}, File::Remote, true},
      {"expired kept, servicer bill", bill(1, 9), none, bill(2, 3), 2, {false, true}, {kBillExpired, kBillLocalLags},
       true, 3, {kept_as}, File::Remote, true},
      {"expired kept, servicer bill refused", bill(1, 9), none, bill(2, 3), 2, {false, false},
       {kBillExpired, kBillLocalLags}, false, 0, {}, File::Stored, false},
      {"expired kept, no servicer bill", bill(1, 9), none, none, 2, {false}, {kBillExpired, kBillNoRemote}, false, 0,
       {}, File::Stored, false},
      {"expired deleted", bill(1, 9), none, none, 2, {true}, {kBillExpired}, true, 0, {}, File::None, false},
      {"expired and damaged, deleted", flipped(1, 9), none, none, 2, {true}, {kBillExpired}, true, 0, {kept_as},
       File::None, true},
  };
  const std::string kept_path = "/bill_" + ToHex(kChannel.Bytes) + ".kept-1.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    NextCase(fresh);
    const BillPtr stored = c.stored(), entered = c.entered(), remote = c.remote();
    ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *stored));
    const Buffer stored_bytes = *stored->SerializeWithTypeCode();
    Start(remote, c.reuse);
    ASSERT_FALSE(Login(c.answers, entered ? BillHexText(*entered) : ""));
    EXPECT_EQ(dialogs, c.dialogs);
    if (c.logged_in) {
      ASSERT_TRUE(client);
      EXPECT_FALSE(client->user->IsClosed());
      EXPECT_EQ(Page("document.getElementById('billserial').textContent"), std::to_string(c.page_serial));
      // The channel side and the stored bill hold the bill the channel
      // starts from, never the one that does not stand.
      const BillPtr starts = c.file == File::Remote ? remote : c.file == File::Entered ? entered : nullptr;
      auto side_bill = client->user->ChannelSide()->GetReconciliationBill();
      EXPECT_EQ(side_bill ? *side_bill->SerializeWithTypeCode() : Buffer{},
                starts ? *starts->SerializeWithTypeCode() : Buffer{});
      auto kept_bill = client->user->LocalLatestBill();
      EXPECT_EQ(kept_bill ? *kept_bill->SerializeWithTypeCode() : Buffer{},
                starts ? *starts->SerializeWithTypeCode() : Buffer{});
      const std::string log = Page("document.getElementById('logpanel').textContent").get<std::string>();
      for (const auto& note : c.notes) EXPECT_NE(log.find(note), std::string::npos) << note << "\n" << log;
      if (c.notes.empty()) {
        EXPECT_EQ(log.find("The stored bill"), std::string::npos) << log;
      }
      if (c.kept) {
        EXPECT_NE(log.find(fresh.Path() + kept_path), std::string::npos) << log;
      }
      CloseWindow();
    } else {
      EXPECT_FALSE(client);
      EXPECT_TRUE(window->isVisible());
      EXPECT_TRUE(servicer->WaitSessionsEnded(1));
    }
    auto on_disk = platform::ReadWholeFile(fresh.Path() + "/bill_" + ToHex(kChannel.Bytes) + ".dat");
    switch (c.file) {
      case File::None: EXPECT_TRUE(on_disk.Failed()); break;
      case File::Stored: EXPECT_EQ(on_disk.Ok() ? *on_disk : Buffer{}, stored_bytes); break;
      case File::Remote: EXPECT_EQ(on_disk.Ok() ? *on_disk : Buffer{}, *remote->SerializeWithTypeCode()); break;
      case File::Entered: EXPECT_EQ(on_disk.Ok() ? *on_disk : Buffer{}, *entered->SerializeWithTypeCode()); break;
    }
    // One copy at most, of the file as it stood, readable by the owner only.
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(fresh.Path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".kept-") != std::string::npos) copies.push_back(name);
    }
    EXPECT_EQ(copies, c.kept ? std::vector<std::string>{kept_path.substr(1)} : std::vector<std::string>{});
    if (c.kept) {
      EXPECT_EQ(*platform::ReadWholeFile(fresh.Path() + kept_path), stored_bytes);
      EXPECT_EQ(std::filesystem::status(fresh.Path() + kept_path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
}

// Two bills of one serial number: the page shows the one the channel side
// starts from.
TEST_F(LoginRoad, EqualSerialButDifferentServicerBillShowsTheBillTheChannelUses) {
  auto stored = MakeReconciliation(1, 4, 100, 50);
  ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *stored));
  Start(MakeReconciliation(1, 4, 90, 60));
  ASSERT_FALSE(Login({}));
  EXPECT_TRUE(dialogs.empty());
  ASSERT_TRUE(client);
  auto side_bill = client->user->ChannelSide()->GetReconciliationBill();
  ASSERT_TRUE(side_bill);
  EXPECT_EQ(*side_bill->SerializeWithTypeCode(), *stored->SerializeWithTypeCode());
  EXPECT_EQ(Page("document.getElementById('balance').textContent"), "₰100:248");  // not 90:248
  EXPECT_EQ(Page("document.getElementById('billbox').value"), BillHexText(*stored));
  json log = Page("document.getElementById('logpanel').textContent");
  EXPECT_NE(log.get<std::string>().find("The payment service provider holds another bill of serial number 4"),
            std::string::npos)
      << log;
  CloseWindow();
}

// The login takes a typed bill only once the bill file holds it.
TEST_F(LoginRoad, TypedBillThatCannotBeStoredEndsTheLogin) {
  auto bill = MakeReconciliation(1, 4, 100, 50);
  Start(bill);
  // A folder in the bill file's place makes every write fail, also as root.
  std::filesystem::create_directories(dir.Path() + "/bill_" + ToHex(kChannel.Bytes) + ".dat");
  Error err = Login({}, BillHexText(*bill));
  EXPECT_TRUE(err.Text().starts_with("save bill to disk error: rename ")) << err.Text();
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(client);
  EXPECT_TRUE(servicer->WaitSessionsEnded(1));
  EXPECT_TRUE(servicer->Sessions().at(0).loggedOut);
}

// Opens a gate when a test ends early, before the login's future waits for
// the task held at it.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.Open(); }
};

const std::string kInThisProgram = " already has a login under way or a live session in this program. Log out of it first.";

// A second login of a channel, while the first waits in a bill dialog or
// has its payment window open, is refused before it reaches the servicer,
// which would displace the first.
TEST_F(LoginRoad, ASecondLoginOfTheChannelInTheProgramIsRefused) {
  Start(MakeReconciliation(1, 4, 100, 50));
  Gate held;
  inDialog = [&](const std::string&) { held.Hold(); };
  auto first = StartLogin({true});
  OpenAtEnd open{held};
  ASSERT_TRUE(PumpUntil([&] { return held.Held(); }));

  std::future<Error> second;
  const auto refused = [&] {
    second = StartLogin({true});
    EXPECT_TRUE(PumpUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
    return second.get();
  };
  EXPECT_EQ(refused().Text(), "Channel " + ToHex(kChannel.Bytes) + kInThisProgram);
  EXPECT_EQ(servicer->Sessions().size(), 1u);

  held.Open();
  ASSERT_TRUE(PumpUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
  ASSERT_FALSE(first.get());
  ASSERT_TRUE(client);
  inDialog = nullptr;
  EXPECT_EQ(refused().Text(), "Channel " + ToHex(kChannel.Bytes) + kInThisProgram);
  EXPECT_EQ(servicer->Sessions().size(), 1u);
  EXPECT_FALSE(client->user->IsClosed());
  EXPECT_EQ(Page("document.getElementById('logoutoverlay').hidden"), true);

  // The logout lets the channel go.
  CloseWindow();
  ASSERT_FALSE(Login({}));
  EXPECT_FALSE(client->user->IsClosed());
  EXPECT_EQ(servicer->Sessions().size(), 2u);
  CloseWindow();
}

// Another copy of the program holds the channel's lock in the same bill
// folder; the lock goes with that process.
TEST_F(LoginRoad, AChannelLockedByAnotherProcessIsRefusedUntilThatProcessEnds) {
  Start(nullptr);
  const std::string path = SessionLockPath(*settings, kChannel);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process.
    ::close(ready[0]);
    ::close(hold[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  struct Child {
    pid_t pid;
    int hold;
    int ready;
    ~Child() { End(); }
    int End() {
      int status = -1;
      if (hold >= 0) ::close(hold);
      hold = -1;
      if (pid > 0) ::waitpid(pid, &status, 0);
      pid = -1;
      if (ready >= 0) ::close(ready);
      ready = -1;
      return status;
    }
  } holder{child, hold[1], ready[0]};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other process did not take the lock";

  Error err = Login({});
  EXPECT_EQ(err.Text(), "Channel " + ToHex(kChannel.Bytes) +
                            " has a live session in another running copy of this program (bill folder " +
                            BillDirectory(*settings) + "). Log out there first.");
  EXPECT_FALSE(client);
  EXPECT_TRUE(servicer->Sessions().empty());

  const int status = holder.End();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(Login({}));
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->user->IsClosed());
  CloseWindow();
}

// A manual clock that counts the timers armed for one given span: the
// heartbeat task's sleeps, told apart from the shorter write deadlines.
class SleepCountingClock final : public platform::Clock {
 public:
  explicit SleepCountingClock(platform::Duration span) : span_(span) {}
  platform::TimePoint Now() override { return inner_.Now(); }
  platform::WallTime WallNow() override { return inner_.WallNow(); }
  uint64_t Schedule(platform::TimePoint when, std::function<void()> fn) override {
    const bool counted = when - inner_.Now() == span_;
    // Counted once it is on the clock, so that the next Advance runs it.
    const uint64_t id = inner_.Schedule(when, std::move(fn));
    if (counted) armed_.fetch_add(1);
    return id;
  }
  bool Cancel(uint64_t id) override { return inner_.Cancel(id); }
  void Advance(platform::Duration by) { inner_.Advance(by); }
  size_t Armed() const { return armed_.load(); }

 private:
  platform::ManualClock inner_;
  platform::Duration span_;
  std::atomic<size_t> armed_{0};
};

// The servicer's silence is measured once the reader reads its answers: a
// bill dialog answered after the silence limit opens a live session, whose
// silence then counts from the reader's start.
TEST_F(LoginRoad, ABillDialogAnsweredAfterTheSilenceLimitKeepsTheSession) {
  auto clock = std::make_shared<SleepCountingClock>(settings->heartbeat_period);
  settings->clock = clock;
  script.answerHeartbeats = false;
  Start(MakeReconciliation(1, 4, 100, 50));
  const auto heartbeats = [&] {
    auto sessions = servicer->Sessions();
    if (sessions.empty()) return size_t{0};
    return static_cast<size_t>(std::count_if(sessions[0].received.begin(), sessions[0].received.end(),
                                             [](const auto& m) { return m->Type() == protocol::MsgHeartbeat::kType; }));
  };
  // One heartbeat period, moved once the task sleeps; returns once that
  // pass has sent, tested the silence and gone back to sleep (or ended the
  // session).
  size_t passes = 0;
  const auto state = [&] {
    return ::testing::Message() << "pass " << passes << ", sleeps armed " << clock->Armed() << ", heartbeats "
                                << heartbeats();
  };
  const auto pass = [&] {
    ASSERT_TRUE(PumpUntil([&] { return clock->Armed() == passes + 1; })) << state();
    clock->Advance(settings->heartbeat_period);
    ++passes;
    ASSERT_TRUE(PumpUntil([&] { return heartbeats() >= passes; })) << state();
    ASSERT_TRUE(PumpUntil([&] { return clock->Armed() == passes + 1 || (client && client->user->IsClosed()); }))
        << state();
  };

  Gate held;
  inDialog = [&](const std::string&) { held.Hold(); };
  auto login = StartLogin({true});
  OpenAtEnd open{held};
  ASSERT_TRUE(PumpUntil([&] { return held.Held(); }));
  // 70 s in the dialog, past the 60 s limit.
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(pass());
  held.Open();
  ASSERT_TRUE(PumpUntil([&] { return login.wait_for(0s) == std::future_status::ready; }));
  ASSERT_FALSE(login.get());
  ASSERT_TRUE(client);
  EXPECT_EQ(dialogs, std::vector<std::string>{kBillNoLocal});
  EXPECT_FALSE(client->user->IsClosed());
  EXPECT_FALSE(servicer->Sessions().at(0).loggedOut);

  // 56 s after the reader's start the session stands; at 70 s of a silent
  // servicer it ends.
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(pass());
  EXPECT_FALSE(client->user->IsClosed());
  EXPECT_EQ(Page("document.getElementById('logoutoverlay').hidden"), true);
  ASSERT_NO_FATAL_FAILURE(pass());
  ASSERT_TRUE(PumpUntil([&] { return client->user->IsClosed(); }));
  ASSERT_TRUE(servicer->WaitSessionsEnded(1));
  EXPECT_TRUE(servicer->Sessions().at(0).loggedOut);
  json shown;
  ASSERT_TRUE(PumpUntil([&] {
    shown = Page("document.getElementById('modal').hidden ? '' : document.getElementById('modaltext').textContent");
    return shown != "";
  }));
  EXPECT_EQ(shown, "[Logout Attention] Network exception. You have logged out");
}

// The servicer sends the displacement and closes the link: the page says
// why, and its box is the one whose OK closes the window.
TEST_F(LoginRoad, ADisplacementShowsItsOwnReason) {
  Start(nullptr);
  ASSERT_FALSE(Login({}));
  ASSERT_TRUE(client);
  servicer->Displace();
  json shown;
  ASSERT_TRUE(PumpUntil([&] {
    shown = Page("document.getElementById('modal').hidden ? '' : document.getElementById('modaltext').textContent");
    return shown != "";
  }));
  EXPECT_EQ(shown, "[Logout Attention] You have login at another place and this connection has been exited");
  EXPECT_TRUE(client->user->IsClosed());
  EXPECT_EQ(Page("document.getElementById('logoutoverlay').hidden"), false);
  // Only that box waits; its OK closes the window and the login window is back.
  EXPECT_EQ(Page("modalQueue.length"), 1);
  client->Payui()->Evaluate("setTimeout(() => document.getElementById('modalok').click(), 0), 1");
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
}

}  // namespace
}  // namespace varkel::client
