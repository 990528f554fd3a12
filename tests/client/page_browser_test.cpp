// The payment page in a real headless browser: its functions as the client
// calls them, and its calls into the host.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/page.hpp"
#include "client/payment_page.hpp"
#include "platform/browser/browser.hpp"

namespace varkel::client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kWait = 30s;
constexpr const char* kExplorer = "https://explorer.example.test";

// Calls from the page to the host, in order of arrival.
class HostCalls {
 public:
  void Put(std::string name, json args) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(name), std::move(args)});
    cv_.notify_all();
  }
  std::optional<std::pair<std::string, json>> Take() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return !calls_.empty(); })) return std::nullopt;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    return call;
  }
  std::vector<std::string> Pending() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& c : calls_) names.push_back(c.first);
    return names;
  }
  void SetReply(std::string name, std::string reply) {
    std::lock_guard lock(mu_);
    replies_[name] = std::move(reply);
  }
  std::string Reply(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = replies_.find(name);
    return it == replies_.end() ? std::string() : it->second;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, json>> calls_;
  std::map<std::string, std::string> replies_;
};

class PaymentPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BrowserWindowOptions options;
    options.headless = true;
    auto opened = platform::BrowserWindow::Open(options);
    ASSERT_TRUE(opened.Ok()) << opened.Err().Text();
    window_ = std::move(*opened);
    ASSERT_FALSE(window_->LoadPage(PaymentPageHtml(kExplorer)));
    for (const char* name : {"ChangeAutoCollection", "PrequeryPayment", "ConfirmPayment", "CancelPayment"}) {
      ASSERT_FALSE(window_->Bind(name, [this, n = std::string(name)](const json& args) {
        calls_.Put(n, args);
        return calls_.Reply(n);
      }));
    }
    // Alerts would block the headless page; keep their texts instead.
    Eval("window.__alerts = []; window.alert = (m) => { window.__alerts.push(String(m)); }; 1");
  }

  json Eval(const std::string& script) {
    auto value = window_->Evaluate(script);
    EXPECT_TRUE(value.Ok()) << script << ": " << value.Err().Text();
    return value.Ok() ? *value : json();
  }
  std::string Text(const std::string& id) {
    return Eval("document.getElementById(" + platform::ScriptStringLiteral(id) + ").textContent").get<std::string>();
  }
  bool Shown(const std::string& id) {
    return Eval("getComputedStyle(document.getElementById(" + platform::ScriptStringLiteral(id) +
                ")).display !== 'none'")
        .get<bool>();
  }
  // Waits inside the page until `condition` holds; false after the time-out.
  bool WaitInPage(const std::string& condition) {
    const std::string script =
        "new Promise((resolve) => { const t0 = Date.now(); const tick = () => { if (" + condition +
        ") resolve(true); else if (Date.now() - t0 > 20000) resolve(false); else setTimeout(tick, 20); }; tick(); })";
    return Eval(script) == json(true);
  }
  void Click(const std::string& id) {
    Eval("document.getElementById(" + platform::ScriptStringLiteral(id) + ").click(); 1");
  }

  std::unique_ptr<platform::BrowserWindow> window_;
  HostCalls calls_;
};

// Texts from the servicer, a path or a log line, with markup and escapes.
const std::vector<std::pair<std::string, std::string>> kHostileTexts = {
    {"<img src=x onerror=\"document.title='owned'\">", "<img src=x onerror=document.title='owned'>"},
    {"back\\slash and \"quotes\"", "back\\slash and quotes"},
    {"line\nbreak\r\ttab", "line\nbreak\r\ttab"},
    {"sep\u2028ara\u2029tors", "sep\u2028ara\u2029tors"},
    {"</script><script>document.title='owned'</script>", "</script><script>document.title='owned'</script>"},
    {"${document.title='owned'}`", "${document.title='owned'}`"},
    {"₰1:248 中文", "₰1:248 中文"},
};

TEST_F(PaymentPageTest, StartsWithItsFixedTextsAndNoBill) {
  EXPECT_EQ(Eval("document.title"), "Varkel durnquist client");
  EXPECT_EQ(Eval("document.documentElement.getAttribute('translate')"), "no");
  EXPECT_EQ(Eval("document.querySelector('#logpanel p').textContent"), "connect to server successfully!");
  EXPECT_TRUE(Shown("billnone"));
  EXPECT_FALSE(Shown("billbox"));
  EXPECT_FALSE(Shown("pathsoverlay"));
  EXPECT_FALSE(Shown("logoutoverlay"));
  EXPECT_TRUE(Shown("collecttextOn"));
  EXPECT_FALSE(Shown("collecttextOff"));
}

TEST_F(PaymentPageTest, FreeTextsAreShownLiterallyWithoutDoubleQuotes) {
  for (const auto& [text, shown] : kHostileTexts) {
    SCOPED_TRACE(text);
    Eval(ScriptShowLogOnPrint(text, false, true));
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').textContent"), shown);
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').className"), "error");
    Eval(ScriptShowStatusLog(text));
    EXPECT_EQ(Text("statusbar"), shown);
    Eval(ScriptShowPaymentError(text));
    EXPECT_EQ(Text("paymenterror"), shown);
    Eval(ScriptSelectPaymentPaths(text, {text, "second"}));
    EXPECT_EQ(Text("checkline"), "Check: " + text);  // the note keeps its quotes
    EXPECT_EQ(Eval("document.querySelector('#pathlist .pathitem span').textContent"), " " + shown);
  }
  EXPECT_EQ(Eval("document.title"), "Varkel durnquist client");
  EXPECT_EQ(Eval("document.querySelectorAll('img, #main script').length"), 0);
}

TEST_F(PaymentPageTest, LogLinesTakeTheirClassAndScrollTheLogToItsEnd) {
  struct Case {
    bool ok, error;
    const char* cls;
  };
  for (const Case& c : {Case{false, false, ""}, Case{true, false, "success"}, Case{false, true, "error"},
                        Case{true, true, "error"}}) {
    Eval(ScriptShowLogOnPrint("line", c.ok, c.error));
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').className"), c.cls) << c.ok << c.error;
  }
  for (int i = 0; i < 80; ++i) Eval(ScriptShowLogOnPrint("filler " + std::to_string(i), false, false));
  EXPECT_EQ(Eval("(() => { const p = document.getElementById('logpanel');"
                 " return p.scrollHeight > p.clientHeight && p.scrollTop + p.clientHeight >= p.scrollHeight - 1; })()"),
            true);
}

TEST_F(PaymentPageTest, InitAccountLinksTheChannelToTheExplorer) {
  const std::string id = "00112233445566778899aabbccddeeff";
  Eval(ScriptInitAccount(id, "1Addr_servicer"));
  EXPECT_EQ(Text("chanid"), id);
  EXPECT_EQ(Eval("document.getElementById('chanidlink').href"), std::string(kExplorer) + "/channel/" + id);
  EXPECT_EQ(Eval("document.getElementById('chanidlink').target"), "_blank");
  // A page opened from ours gets no handle on it and learns nothing of it.
  EXPECT_EQ(Eval("(() => { const links = [...document.querySelectorAll('a[target]')];"
                 " return links.length > 0 && links.every(a => a.relList.contains('noopener') &&"
                 " a.relList.contains('noreferrer')); })()"),
            true);
  EXPECT_EQ(Text("address"), "1Addr_servicer");

  // The full address is shown once, the channel id put after the address.
  Click("viewfull");
  EXPECT_EQ(Text("address"), "1Addr_" + id + "_servicer");
  EXPECT_FALSE(Shown("viewfull"));
  Click("viewfull");
  EXPECT_EQ(Text("address"), "1Addr_" + id + "_servicer");
}

TEST_F(PaymentPageTest, UpdateBalanceShowsTheBillBoxOnlyForABill) {
  Eval(ScriptUpdateBalance("₰1:248", "₰2:248", 7, 9007199254740991ull, "0102ab"));
  EXPECT_EQ(Text("balance"), "₰1:248");
  EXPECT_EQ(Text("capacity"), "₰2:248");
  EXPECT_EQ(Text("reuseversion"), "7");
  EXPECT_EQ(Text("billserial"), "9007199254740991");
  EXPECT_EQ(Eval("document.getElementById('billbox').value"), "0102ab");
  EXPECT_TRUE(Shown("billbox"));
  EXPECT_FALSE(Shown("billnone"));

  Eval(ScriptUpdateBalance("₰0:0", "₰0:0", 3, 0, ""));
  EXPECT_FALSE(Shown("billbox"));
  EXPECT_TRUE(Shown("billnone"));
  EXPECT_EQ(Text("billnone"), "bill not exist yet.");
  EXPECT_EQ(Text("reuseversion"), "3");
  EXPECT_EQ(Text("billserial"), "0");
}

TEST_F(PaymentPageTest, CollectionSwitchFlipsThenTellsTheHost) {
  Click("collectswitch");
  EXPECT_TRUE(Shown("collecttextOff"));
  EXPECT_FALSE(Shown("collecttextOn"));
  auto off = calls_.Take();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->first, "ChangeAutoCollection");
  EXPECT_EQ(off->second, json::array({0}));

  Click("collectswitch");
  EXPECT_TRUE(Shown("collecttextOn"));
  auto on = calls_.Take();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->second, json::array({1}));
}

TEST_F(PaymentPageTest, StartTransferIsBlockedUntilAnEmptyResult) {
  Eval("document.getElementById('targetaddr').value = ' 1Target_x '; "
       "document.getElementById('amount').value = '₰125:246'; 1");
  calls_.SetReply("PrequeryPayment", "Amount format error");
  // Two clicks at once: the second meets the blocked button.
  Eval("document.getElementById('transferbtn').click(); document.getElementById('transferbtn').click(); 1");
  auto first = calls_.Take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "PrequeryPayment");
  EXPECT_EQ(first->second, json::array({" 1Target_x ", "₰125:246"}));
  ASSERT_TRUE(WaitInPage("document.getElementById('paymenterror').textContent === 'Amount format error'"));
  EXPECT_EQ(Eval("document.getElementById('transferbtn').classList.contains('blocked')"), true);
  EXPECT_TRUE(calls_.Pending().empty());

  // Typing clears the error line.
  Eval("document.getElementById('amount').dispatchEvent(new Event('input')); 1");
  EXPECT_EQ(Text("paymenterror"), "");

  // Once unblocked, an empty result unblocks at once for the next click.
  ASSERT_TRUE(WaitInPage("!document.getElementById('transferbtn').classList.contains('blocked')"));
  calls_.SetReply("PrequeryPayment", "");
  Click("transferbtn");
  ASSERT_TRUE(calls_.Take());
  ASSERT_TRUE(WaitInPage("!document.getElementById('transferbtn').classList.contains('blocked')"));
  Click("transferbtn");
  auto again = calls_.Take();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, "PrequeryPayment");
}

TEST_F(PaymentPageTest, ConfirmNeedsAChosenPathAndForgetsItOnANewList) {
  Eval(ScriptSelectPaymentPaths("pay ₰1:248 to 1Target", {"path a, total fee: ₰0:0", "path b, total fee: ₰1:244"}));
  EXPECT_TRUE(Shown("pathsoverlay"));
  EXPECT_EQ(Eval("Array.from(document.querySelectorAll('#pathlist .pathitem span')).map(s => s.textContent)"),
            json::array({" path a, total fee: ₰0:0", " path b, total fee: ₰1:244"}));

  Click("pathconfirm");
  EXPECT_EQ(Eval("window.__alerts"), json::array({"Please select payment path"}));
  EXPECT_TRUE(calls_.Pending().empty());

  // A choice, then a new list: the choice is gone.
  Eval("document.querySelectorAll('#pathlist .pathitem')[1].click(); 1");
  EXPECT_EQ(Eval("document.querySelectorAll('#pathlist .pathitem')[1].classList.contains('active')"), true);
  Eval(ScriptSelectPaymentPaths("again", {"only"}));
  Click("pathconfirm");
  EXPECT_EQ(Eval("window.__alerts.length"), 2);
  EXPECT_TRUE(calls_.Pending().empty());

  // An error keeps the overlay open for another path; success closes it.
  Eval(ScriptSelectPaymentPaths("pay", {"a", "b", "c"}));
  Eval("document.querySelectorAll('#pathlist .pathitem')[0].click(); "
       "document.querySelectorAll('#pathlist .pathitem')[2].click(); 1");
  EXPECT_EQ(Eval("Array.from(document.querySelectorAll('#pathlist .pathitem')).map(i => i.classList.contains('active'))"),
            json::array({false, false, true}));
  calls_.SetReply("ConfirmPayment", "<b>route gone</b>");
  Click("pathconfirm");
  auto confirm = calls_.Take();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->first, "ConfirmPayment");
  EXPECT_EQ(confirm->second, json::array({3}));
  ASSERT_TRUE(WaitInPage("window.__alerts.length === 3"));
  EXPECT_EQ(Eval("window.__alerts[2]"), "Do payment error: <b>route gone</b>");
  EXPECT_TRUE(Shown("pathsoverlay"));

  calls_.SetReply("ConfirmPayment", "");
  Click("pathconfirm");
  ASSERT_TRUE(calls_.Take());
  ASSERT_TRUE(WaitInPage("getComputedStyle(document.getElementById('pathsoverlay')).display === 'none'"));
}

TEST_F(PaymentPageTest, CancelHidesTheListAndTellsTheHost) {
  Eval(ScriptSelectPaymentPaths("pay", {"a"}));
  Click("pathcancel");
  EXPECT_FALSE(Shown("pathsoverlay"));
  auto cancel = calls_.Take();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->first, "CancelPayment");
  EXPECT_EQ(cancel->second, json::array());
}

TEST_F(PaymentPageTest, LogoutShowsTheTipLiterallyAndClosesTheWindow) {
  for (const auto& [tip, alert] :
       std::vector<std::pair<std::string, std::string>>{
           {"<i>displaced</i>\n\"now\"", "[Logout Attention] <i>displaced</i>\nnow"},
           {"", "[Logout Attention] You have logged out. Please login again to collect money"}}) {
    if (!window_) SetUp();
    SCOPED_TRACE(tip);
    // Keep the alert's text where the test can read it after the close.
    std::string seen;
    ASSERT_FALSE(window_->Bind("RecordAlert", [&](const json& args) {
      seen = args.at(0).get<std::string>();
      return std::string();
    }));
    Eval("window.alert = (m) => { RecordAlert(String(m)); }; 1");
    Eval(ScriptLogout(tip));
    EXPECT_TRUE(Shown("logoutoverlay"));
    ASSERT_TRUE(window_->WaitClosedFor(kWait));
    window_.reset();  // waits for the host function that recorded the alert
    EXPECT_EQ(seen, alert);
  }
}

}  // namespace
}  // namespace varkel::client
