// The payment page in a real headless browser: its functions as the client
// calls them, and its calls into the host.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/page.hpp"
#include "client/page_layout_probe.hpp"
#include "client/payment_page.hpp"
#include "platform/browser/browser.hpp"

namespace varkel::client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own headless window, in which four host functions are bound to a recorder
// before the page loads. State goes into the page by evaluating the Script... strings and is read
// back from the DOM through Eval; calls the other way land in a locked queue that tests empty with
// Take, while canned replies decide what the page does next. A reply has to be set before the
// click that asks for it. The bindings answer on other threads, so tests wait with Take,
// WaitInPage or HostCallsAnswered before judging a result that depends on the host. Layout tests
// at the end add viewport sizes and real pointer events to the same fixture.
constexpr auto kWait = 30s;
// The .test domain is reserved, so this names no real host. Tests only compare the link built from
// it; the one test that follows the link opens the page with a loopback address instead.
constexpr const char* kExplorer = "https://explorer.example.test";

// Calls from the page to the host, in order of arrival.
class HostCalls {
 public:
  // Runs on a binding's thread while the test thread may be waiting in Take, so the queue is
  // changed under the lock and the waiter is woken.
  void Put(std::string name, json args) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(name), std::move(args)});
    cv_.notify_all();
  }
  // Waits at most kWait and hands out the oldest call. The predicate covers both a call that came
  // before the wait and a spurious wake-up. A time-out gives nullopt, which is why callers assert
  // on the result before they dereference it.
  std::optional<std::pair<std::string, json>> Take() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return !calls_.empty(); })) return std::nullopt;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    return call;
  }
  // Neither waits nor removes anything. An empty result only says that nothing has been recorded
  // so far, so a test that wants to prove no call was made first lets HostCallsAnswered finish.
  std::vector<std::string> Pending() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& c : calls_) names.push_back(c.first);
    return names;
  }
  // Replaces the earlier reply for that name. Replies are not used up: an error set for
  // PrequeryPayment is given to each later call until a test sets another one.
  void SetReply(std::string name, std::string reply) {
    std::lock_guard lock(mu_);
    replies_[name] = std::move(reply);
  }
  // A name without a reply gives the empty string, the same result the page takes as success for
  // PrequeryPayment and ConfirmPayment. Tests therefore set a reply only to cause an error, or to
  // end one.
  std::string Reply(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = replies_.find(name);
    return it == replies_.end() ? std::string() : it->second;
  }

 private:
  // Guards both the queue and the replies, since the bindings' threads read and write them
  // alongside the test.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, json>> calls_;
  std::map<std::string, std::string> replies_;
};

// Every breach of the page's security policy, from its first script on.
constexpr const char* kViolationProbe =
    "window.__violations = []; document.addEventListener('securitypolicyviolation', "
    "(e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

class PaymentPageTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(kExplorer); }
  void TearDown() override {
    // gtest runs TearDown even when SetUp failed, so the window may never have been opened. A test
    // may also have reset it after making its own checks.
    if (!window_) return;
    // The page never opens the browser's own dialogs: they would hold every
    // call of the host until someone answered them.
    EXPECT_EQ(window_->DialogsOpened(), std::vector<std::string>{});
    // A closed window has no page left to evaluate in, so the list of policy breaches can be read
    // only while it is open.
    if (!window_->Closed() && !violations_expected_) {
      EXPECT_EQ(Eval("window.__violations"), json::array());
    }
  }

  void Open(const std::string& explorer) {
    platform::BrowserWindowOptions options;
    options.headless = true;
    auto opened = platform::BrowserWindow::Open(options);
    ASSERT_TRUE(opened.Ok()) << opened.Err().Text();
    window_ = std::move(*opened);
    // The probe goes in before LoadPage because it applies only to documents created afterwards.
    // Its listener is then in place ahead of the page's own scripts and catches breaches during
    // loading too.
    auto probe = window_->Command("Page.addScriptToEvaluateOnNewDocument", {{"source", kViolationProbe}});
    ASSERT_TRUE(probe.Ok()) << probe.Err().Text();
    for (const char* name : {"ChangeAutoCollection", "PrequeryPayment", "ConfirmPayment", "CancelPayment"}) {
      // Bind and LoadPage return an error value that is false on success, hence ASSERT_FALSE. The
      // call is recorded before its reply is looked up, and that order is what lets
      // HostCallsAnswered vouch for the queue.
      ASSERT_FALSE(window_->Bind(name, [this, n = std::string(name)](const json& args) {
        calls_.Put(n, args);
        return calls_.Reply(n);
      }));
    }
    // The explorer's base address is built into the HTML here, so a test that needs another one
    // has to open a new window rather than change the loaded page.
    ASSERT_FALSE(window_->LoadPage(PaymentPageHtml(explorer)));
  }

  // A failed evaluation is recorded as a non-fatal failure and yields a null json, so the test
  // runs on with a value that matches no expected text. The message is built only on failure, so
  // Err() is not asked of a good result.
  json Eval(const std::string& script, std::chrono::milliseconds timeout = 20s) {
    auto value = window_->Evaluate(script, timeout);
    EXPECT_TRUE(value.Ok()) << script << ": " << value.Err().Text();
    return value.Ok() ? *value : json();
  }
  // The text of the page's message box, or null while none is shown.
  json ModalText() {
    // JavaScript's null arrives as a json null, so tests compare with nullptr for no box. That
    // keeps a hidden box apart from one shown with an empty text.
    return Eval("document.getElementById('modal').hidden ? null : document.getElementById('modaltext').textContent");
  }
  // textContent is read whether or not the element is visible, so a test that cares about
  // visibility has to ask Shown as well.
  std::string Text(const std::string& id) {
    return Eval("document.getElementById(" + platform::ScriptStringLiteral(id) + ").textContent").get<std::string>();
  }
  // Looks at the element's own computed display only. An element inside a hidden parent can still
  // count as shown, so tests name the element whose display the page switches.
  bool Shown(const std::string& id) {
    return Eval("getComputedStyle(document.getElementById(" + platform::ScriptStringLiteral(id) +
                ")).display !== 'none'")
        .get<bool>();
  }
  // Waits inside the page until `condition` holds; false after the time-out.
  bool WaitInPage(const std::string& condition) {
    // The condition is pasted into an if, so it has to be a JavaScript expression. It is tried at
    // once and then every 20 ms inside the page, which leaves the page free to run its handlers
    // between tries.
    const std::string script =
        "new Promise((resolve) => { const t0 = Date.now(); const tick = () => { if (" + condition +
        ") resolve(true); else if (Date.now() - t0 > 20000) resolve(false); else setTimeout(tick, 20); }; tick(); })";
    // Comparing with true also turns a failed evaluation, which gives null, into false.
    return Eval(script) == json(true);
  }
  // Waits until the page has its answer to every host call it made. Each
  // call runs on a thread of its own and is recorded before it answers, so
  // after this every call the page made so far is in `calls_`.
  bool HostCallsAnswered() {
    // A page without the bridge object counts as having nothing outstanding.
    return WaitInPage("!globalThis.__varkelBridge || globalThis.__varkelBridge.pending.size === 0");
  }
  void Click(const std::string& id) {
    // The trailing 1 gives the script a plain number as its value, where click() alone would give
    // undefined. A scripted click also reaches an element that is covered or out of view, so it
    // proves nothing about the layout.
    Eval("document.getElementById(" + platform::ScriptStringLiteral(id) + ").click(); 1");
  }

  std::unique_ptr<platform::BrowserWindow> window_;
  HostCalls calls_;
  // Set by a test that provokes policy breaches on purpose; TearDown then leaves the recorded list
  // unchecked.
  bool violations_expected_ = false;
};

// While a message box is open, the host's calls land at once: within a
// second. A native alert would hold each of them for the whole deadline.
constexpr auto kPrompt = 1s;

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

// No script of the client has run yet, so this is the state that the HTML brings by itself,
// including the first log line and the collection switch standing at on.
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
    // Log lines pile up over the rounds, so the newest is read with last-child. The path list is
    // built anew by each call, so there the first item belongs to the current text.
    Eval(ScriptShowLogOnPrint(text, false, true));
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').textContent"), shown);
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').className"), "error");
    Eval(ScriptShowStatusLog(text));
    EXPECT_EQ(Text("statusbar"), shown);
    Eval(ScriptShowPaymentError(text));
    EXPECT_EQ(Text("paymenterror"), shown);
    Eval(ScriptSelectPaymentPaths(text, {text, "second"}));
    EXPECT_EQ(Text("checkline"), "Check: " + text);  // the note keeps its quotes
    // The page puts a space in front of each path's text, so the text with its double quotes
    // dropped is expected after one blank.
    EXPECT_EQ(Eval("document.querySelector('#pathlist .pathitem span').textContent"), " " + shown);
  }
  // Several of the texts try to set the title to 'owned'. The unchanged title shows that none of
  // them ran, and the count below shows that none became an element.
  EXPECT_EQ(Eval("document.title"), "Varkel durnquist client");
  EXPECT_EQ(Eval("document.querySelectorAll('img, #main script').length"), 0);
}

TEST_F(PaymentPageTest, LogLinesTakeTheirClassAndScrollTheLogToItsEnd) {
  struct Case {
    bool ok, error;
    const char* cls;
  };
  // The four cases cover both flags in full: error wins when ok is set as well, and with neither
  // flag the line has no class.
  for (const Case& c : {Case{false, false, ""}, Case{true, false, "success"}, Case{false, true, "error"},
                        Case{true, true, "error"}}) {
    Eval(ScriptShowLogOnPrint("line", c.ok, c.error));
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').className"), c.cls) << c.ok << c.error;
  }
  for (int i = 0; i < 80; ++i) Eval(ScriptShowLogOnPrint("filler " + std::to_string(i), false, false));
  // The log must really overflow, or the second condition would hold without any scrolling. One
  // pixel is allowed because scrollTop can be fractional while the two heights are rounded.
  EXPECT_TRUE(WaitInPage("(() => { const p = document.getElementById('logpanel');"
                         " return p.scrollHeight > p.clientHeight && p.scrollTop + p.clientHeight >= p.scrollHeight - 1; })()"));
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
  // The id goes in at the underscore: 1Addr_servicer becomes 1Addr_, the id, then _servicer.
  EXPECT_EQ(Text("address"), "1Addr_" + id + "_servicer");
  EXPECT_FALSE(Shown("viewfull"));
  // The button is hidden by now, but a scripted click still reaches its handler. The id must not
  // be put into the address a second time.
  Click("viewfull");
  EXPECT_EQ(Text("address"), "1Addr_" + id + "_servicer");
}

TEST_F(PaymentPageTest, UpdateBalanceShowsTheBillBoxOnlyForABill) {
  // The serial is 2^53 - 1, the end of the range in which a JavaScript number holds every integer
  // exactly. It has to come out digit for digit.
  Eval(ScriptUpdateBalance("₰1:248", "₰2:248", 7, 9007199254740991ull, "0102ab"));
  EXPECT_EQ(Text("balance"), "₰1:248");
  EXPECT_EQ(Text("capacity"), "₰2:248");
  EXPECT_EQ(Text("reuseversion"), "7");
  EXPECT_EQ(Text("billserial"), "9007199254740991");
  EXPECT_EQ(Eval("document.getElementById('billbox').value"), "0102ab");
  EXPECT_TRUE(Shown("billbox"));
  EXPECT_FALSE(Shown("billnone"));

  // An update without a bill after one with a bill has to take the box away again, not merely
  // leave it hidden from the start.
  Eval(ScriptUpdateBalance("₰0:0", "₰0:0", 3, 0, ""));
  EXPECT_FALSE(Shown("billbox"));
  EXPECT_TRUE(Shown("billnone"));
  EXPECT_EQ(Text("billnone"), "bill not exist yet.");
  EXPECT_EQ(Text("reuseversion"), "3");
  EXPECT_EQ(Text("billserial"), "0");
}

TEST_F(PaymentPageTest, CollectionSwitchFlipsThenTellsTheHost) {
  // The switch starts at on, so the first click sends 0 and the second sends 1. The argument is
  // the new state, not the one being left.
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
  // Setting a value from script fires no input event, which is why the test dispatches one itself
  // when it imitates typing. The blanks around the address are deliberate: the page hands the text
  // over untrimmed, as the expected arguments show.
  Eval("document.getElementById('targetaddr').value = ' 1Target_x '; "
       "document.getElementById('amount').value = '₰125:246'; 1");
  calls_.SetReply("PrequeryPayment", "Amount format error");
  // Two clicks at once: the second meets the blocked button.
  Eval("document.getElementById('transferbtn').click(); document.getElementById('transferbtn').click(); 1");
  // Both clicks sit in one script, so no answer from the host can slip in between them. If the
  // second got through, a further PrequeryPayment would be left in the queue for the Pending check
  // below.
  auto first = calls_.Take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "PrequeryPayment");
  EXPECT_EQ(first->second, json::array({" 1Target_x ", "₰125:246"}));
  ASSERT_TRUE(WaitInPage("document.getElementById('paymenterror').textContent === 'Amount format error'"));
  // After an error the button is still blocked when the message appears and is released only
  // later, so the next click has to wait for the class to go.
  EXPECT_EQ(Eval("document.getElementById('transferbtn').classList.contains('blocked')"), true);
  ASSERT_TRUE(HostCallsAnswered());
  EXPECT_TRUE(calls_.Pending().empty());

  // Typing clears the error line.
  Eval("document.getElementById('amount').dispatchEvent(new Event('input')); 1");
  EXPECT_EQ(Text("paymenterror"), "");

  // Once unblocked, an empty result unblocks at once for the next click.
  ASSERT_TRUE(WaitInPage("!document.getElementById('transferbtn').classList.contains('blocked')"));
  calls_.SetReply("PrequeryPayment", "");
  Click("transferbtn");
  // The call is taken off the queue here so that the Take at the end can only return the one made
  // by the second click.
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

  // Nothing has been chosen yet, so the page answers with its own message box and must not call
  // the host.
  Click("pathconfirm");
  EXPECT_EQ(ModalText(), "Please select payment path");
  ASSERT_TRUE(HostCallsAnswered());
  EXPECT_TRUE(calls_.Pending().empty());
  Click("modalok");
  EXPECT_EQ(ModalText(), nullptr);
  EXPECT_TRUE(Shown("pathsoverlay"));

  // A choice, then a new list: the choice is gone.
  Eval("document.querySelectorAll('#pathlist .pathitem')[1].click(); 1");
  EXPECT_EQ(Eval("document.querySelectorAll('#pathlist .pathitem')[1].classList.contains('active')"), true);
  Eval(ScriptSelectPaymentPaths("again", {"only"}));
  Click("pathconfirm");
  EXPECT_EQ(ModalText(), "Please select payment path");
  Click("modalok");
  ASSERT_TRUE(HostCallsAnswered());
  EXPECT_TRUE(calls_.Pending().empty());

  // An error keeps the overlay open for another path; success closes it.
  Eval(ScriptSelectPaymentPaths("pay", {"a", "b", "c"}));
  // Two items are clicked in turn and only the last stays active, so the list holds a single
  // choice.
  Eval("document.querySelectorAll('#pathlist .pathitem')[0].click(); "
       "document.querySelectorAll('#pathlist .pathitem')[2].click(); 1");
  EXPECT_EQ(Eval("Array.from(document.querySelectorAll('#pathlist .pathitem')).map(i => i.classList.contains('active'))"),
            json::array({false, false, true}));
  calls_.SetReply("ConfirmPayment", "<b>route gone</b>");
  Click("pathconfirm");
  auto confirm = calls_.Take();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->first, "ConfirmPayment");
  // The host receives the path's position counted from one: the item at index 2 is sent as 3.
  EXPECT_EQ(confirm->second, json::array({3}));
  ASSERT_TRUE(WaitInPage("!document.getElementById('modal').hidden"));
  EXPECT_EQ(ModalText(), "Do payment error: <b>route gone</b>");
  // The reply contains a b tag. No child element in the box means the tag was shown as text and
  // not built as markup.
  EXPECT_EQ(Eval("document.querySelectorAll('#modaltext *').length"), 0);
  Click("modalok");
  EXPECT_TRUE(Shown("pathsoverlay"));

  // No path is clicked again before this confirm, so the earlier choice has to outlive the error.
  // The overlay closes only once the host has answered, hence the wait below.
  calls_.SetReply("ConfirmPayment", "");
  Click("pathconfirm");
  ASSERT_TRUE(calls_.Take());
  ASSERT_TRUE(WaitInPage("getComputedStyle(document.getElementById('pathsoverlay')).display === 'none'"));
  EXPECT_EQ(ModalText(), nullptr);
}

TEST_F(PaymentPageTest, MessageBoxesHoldUpNoneOfTheHostsCalls) {
  // Each box the page opens, then the calls a log pump, a balance refresh
  // and a payment's success make while it is open.
  const std::vector<std::pair<std::string, std::string>> boxes = {
      {"document.getElementById('pathconfirm').click()", "Please select payment path"},
      {"document.getElementById('pathconfirm').click()", "Do payment error: refused"},
      {"Logout('gone')", "[Logout Attention] gone"},
  };
  Eval(ScriptSelectPaymentPaths("pay", {"a"}));
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(boxes[i].second);
    // The first two boxes come from the same button. In round 0 no path is chosen; from round 1 on
    // one is, and the host refuses it, so the second message appears instead.
    if (i == 1) {
      calls_.SetReply("ConfirmPayment", "refused");
      Eval("document.querySelector('#pathlist .pathitem').click(); 1");
    }
    Eval(boxes[i].first + "; 1");
    ASSERT_TRUE(WaitInPage("!document.getElementById('modal').hidden"));
    EXPECT_EQ(ModalText(), boxes[i].second);
    const std::string line = "line while box " + std::to_string(i);
    Eval(ScriptShowLogOnPrint(line, true, false), kPrompt);
    EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').textContent", kPrompt), line);
    // Balance, serial and status differ in each round. The serial runs 5, 6, 7, so a value left
    // over from the round before cannot pass for a fresh one.
    Eval(ScriptUpdateBalance("₰" + std::to_string(i) + ":248", "₰2:248", 1, i + 5, "ab"), kPrompt);
    EXPECT_EQ(Eval("document.getElementById('billserial').textContent", kPrompt), std::to_string(i + 5));
    Eval(ScriptShowStatusLog("status " + std::to_string(i)), kPrompt);
    EXPECT_EQ(Text("statusbar"), "status " + std::to_string(i));
    // The last box is left open here because its OK ends the window, and the rounds need the page
    // alive.
    if (i + 1 < boxes.size()) {
      Click("modalok");
      EXPECT_EQ(ModalText(), nullptr);
      while (!calls_.Pending().empty()) calls_.Take();
    }
  }
  // The last box was the logout: its OK closes the window.
  Click("modalok");
  EXPECT_TRUE(window_->WaitClosedFor(kWait));
}

TEST_F(PaymentPageTest, MessageBoxesComeOneAfterAnother) {
  Eval(ScriptSelectPaymentPaths("pay", {"a"}));
  Click("pathconfirm");
  Eval(ScriptLogout("<i>displaced</i>"));
  ASSERT_TRUE(WaitInPage("document.getElementById('logoutoverlay').hidden === false"));
  // The box first opened stays in front; the logout's waits its turn, and
  // nothing behind the box takes a click meanwhile.
  ASSERT_TRUE(WaitInPage("modalQueue.length === 2"));
  // The queue's length of 2 counts the box on display as well as the one waiting. The logout
  // overlay is already up at this point, although its message is not.
  EXPECT_EQ(ModalText(), "Please select payment path");
  EXPECT_EQ(Eval("document.getElementById('main').inert && document.getElementById('pathsoverlay').inert"), true);
  Click("modalok");
  EXPECT_EQ(ModalText(), "[Logout Attention] <i>displaced</i>");
  // OK on the first box must not be taken for the logout's OK. The window may close only after the
  // logout's own message has been answered.
  EXPECT_FALSE(window_->Closed());
  Click("modalok");
  EXPECT_TRUE(window_->WaitClosedFor(kWait));
}

TEST_F(PaymentPageTest, CancelHidesTheListAndTellsTheHost) {
  Eval(ScriptSelectPaymentPaths("pay", {"a"}));
  Click("pathcancel");
  EXPECT_FALSE(Shown("pathsoverlay"));
  auto cancel = calls_.Take();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->first, "CancelPayment");
  // A call without arguments arrives as an empty array, not as null.
  EXPECT_EQ(cancel->second, json::array());
}

TEST_F(PaymentPageTest, LogoutShowsTheTipLiterallyAndClosesTheWindow) {
  for (const auto& [tip, text] :
       std::vector<std::pair<std::string, std::string>>{
           {"<i>displaced</i>\n\"now\"", "[Logout Attention] <i>displaced</i>\nnow"},
           {"", "[Logout Attention] You have logged out. Please login again to collect money"}}) {
    // The first round ends with its window closed and reset, so the second tip needs a newly
    // opened one.
    if (!window_) SetUp();
    SCOPED_TRACE(tip);
    Eval(ScriptLogout(tip));
    EXPECT_TRUE(Shown("logoutoverlay"));
    ASSERT_TRUE(WaitInPage("!document.getElementById('modal').hidden"));
    EXPECT_EQ(ModalText(), text);
    EXPECT_FALSE(window_->Closed());
    Click("modalok");
    ASSERT_TRUE(window_->WaitClosedFor(kWait));
    // The window is dropped right after this, so TearDown will find none and skip its dialog
    // check; the check is made here in its place.
    EXPECT_EQ(window_->DialogsOpened(), std::vector<std::string>{});
    window_.reset();
  }
}

TEST_F(PaymentPageTest, LogKeepsItsNewestLinesOnly) {
  Eval("for (let i = 0; i < 2050; ++i) ShowLogOnPrint('line ' + i, i % 2, 0); 1");
  EXPECT_EQ(Eval("document.querySelectorAll('#logpanel p').length"), 2000);
  EXPECT_EQ(Eval("document.querySelector('#logpanel p:first-child').textContent"), "line 50");
  EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').textContent"), "line 2049");
  EXPECT_EQ(Eval("document.querySelector('#logpanel p:last-child').className"), "success");
  // The host's own call keeps the bound too.
  Eval(ScriptShowLogOnPrint("from the host", false, true));
  EXPECT_EQ(Eval("document.querySelectorAll('#logpanel p').length"), 2000);
  // One more line pushes out exactly one, so the first line moves from 50 to 51.
  EXPECT_EQ(Eval("document.querySelector('#logpanel p:first-child').textContent"), "line 51");
}

TEST_F(PaymentPageTest, SecurityPolicyLetsOnlyThePagesOwnScriptAndStyleRun) {
  const json policy = Eval("document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content");
  ASSERT_TRUE(policy.is_string());
  EXPECT_NE(policy.get<std::string>().find("default-src 'none'"), std::string::npos) << policy;
  // The page's own script and style ran under it: the bridge's bindings and
  // evaluations were used by the fixture already, and the layout is styled.
  EXPECT_EQ(Eval("getComputedStyle(document.getElementById('balanceblock')).backgroundColor"), "rgb(31, 95, 58)");
  EXPECT_EQ(Eval("window.__violations"), json::array());

  // Anything else is refused: markup put in by script, a loaded picture,
  // a style sheet, a connection.
  violations_expected_ = true;
  Eval(R"((() => {
      const s = document.createElement('script'); s.textContent = 'window.__ran = 1'; document.body.appendChild(s);
      const i = document.createElement('img'); i.src = 'http://127.0.0.1:9/x.png'; document.body.appendChild(i);
      const st = document.createElement('style'); st.textContent = 'body { background: red }'; document.head.appendChild(st);
      fetch('http://127.0.0.1:9/').catch(() => {});
      return 1; })())");
  // Breaches are reported by events that arrive after the script has returned, so the test waits
  // for one from each of the four attempts.
  ASSERT_TRUE(WaitInPage("window.__violations.length >= 4"));
  // The variable was never set, and its undefined value comes back as a json null.
  EXPECT_EQ(Eval("window.__ran"), nullptr);
  EXPECT_EQ(Eval("getComputedStyle(document.body).backgroundColor"), "rgb(255, 255, 255)");
  // The probe stores the directive, a blank, then the blocked address. Only the directive is kept,
  // and the list is sorted because the order in which the events arrive is not fixed.
  const json seen = Eval("window.__violations.map(v => v.split(' ')[0]).sort()");
  EXPECT_EQ(seen, json::array({"connect-src", "img-src", "script-src-elem", "style-src-elem"}));
}

// One plain HTTP request on 127.0.0.1, answered with an empty page.
class OneRequest {
 public:
  // The address leaves the port at 0, so the system picks a free one and getsockname reads it back
  // for Base. Listening starts before the thread does, so an early connection waits in the
  // backlog. If any step fails, no thread is started and Line returns an empty string.
  OneRequest() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // The browser may open a connection or two ahead of the request.
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      std::map<int, std::string> heads;
      const auto until = std::chrono::steady_clock::now() + kWait;
      while (line_.empty() && std::chrono::steady_clock::now() < until) {
        // The 200 ms limit brings the loop back to its deadline even when nothing arrives.
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents & POLLIN) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          // The new entry starts with no events reported, so the loop below passes over it until
          // the next poll has looked at it.
          if (c >= 0) fds.push_back({c, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
          char buf[1024];
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n <= 0) {
            // A connection that has ended asks for no more input but keeps its place; its
            // descriptor is closed with the others after the loop. No descriptor number is thus
            // reused meanwhile, and the map keyed by it cannot mix two connections.
            fds[i].events = 0;
            continue;
          }
          std::string& head = heads[fds[i].fd];
          head.append(buf, static_cast<size_t>(n));
          // The request line may come in pieces, such as "GET /chan" and then the rest, so each
          // connection's bytes are gathered until the first line break.
          if (const auto end = head.find("\r\n"); end != std::string::npos) {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(fds[i].fd, reply.data(), reply.size());
            line_ = head.substr(0, end);
          }
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    });
  }
  ~OneRequest() {
    // A std::thread destroyed while still joinable ends the program, so the destructor waits.
    // Without a request that can take up to kWait; after Line() there is nothing left to join.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request line, once the request has come (or the wait ended).
  std::string Line() {
    // The join is what makes reading line_ correct without a lock, since the thread writes it only
    // before it ends. A second call finds the thread joined and returns the same line.
    if (thread_.joinable()) thread_.join();
    return line_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string line_;
};

TEST_F(PaymentPageTest, ExplorerLinkOpensTheChannelsPageUnderThePolicy) {
  // The listener comes first because the page needs its port when it is built. The window that
  // SetUp opened, with the fixed explorer address, is given up for a new one.
  OneRequest explorer;
  window_.reset();
  Open(explorer.Base());
  const std::string id = "00112233445566778899aabbccddeeff";
  Eval(ScriptInitAccount(id, "1Addr_servicer"));
  EXPECT_EQ(Eval("document.getElementById('chanidlink').rel"), "noopener noreferrer");
  // A click as a person makes it: a script's click() opens no window.
  const json at = Eval("(() => { const r = document.getElementById('chanid').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto sent = window_->Command("Input.dispatchMouseEvent", {{"type", type}, {"x", at[0]}, {"y", at[1]},
                                                              {"button", "left"}, {"clickCount", 1}});
    ASSERT_TRUE(sent.Ok()) << sent.Err().Text();
  }
  // Line() blocks until the newly opened page has sent its request, so no separate wait for the
  // new window is needed.
  EXPECT_EQ(explorer.Line(), "GET /channel/" + id + " HTTP/1.1");
  EXPECT_FALSE(window_->Closed());  // the page itself stays
}

// The page in a window of the program's size: 965 x 665 as it is, and with
// the 56 pixels that the browser's warning bar takes when run as root.
TEST_F(PaymentPageTest, LayoutFitsTheWindowWithoutScrollBars) {
  const std::string address = "1B8aP6hXkzQj4mYkhDdaDdB5S8pWWk3MqT_" + std::string(32, 'f') + "_servicername";
  const std::string long_hex(2000, 'a');
  Eval(ScriptInitAccount(std::string(32, 'f'), "1B8aP6hXkzQj4mYkhDdaDdB5S8pWWk3MqT_servicername"));
  Click("viewfull");
  // The version and serial are the largest 32-bit and 64-bit unsigned values, so they take the
  // most digits such numbers can have, and the bill is 2000 characters without a break.
  Eval(ScriptUpdateBalance("₰123,456,789,012:240", "₰987,654,321:244", 4294967295u, 18446744073709551615ull, long_hex));
  Eval(ScriptShowPaymentError("Amount format error: the amount must be a positive number of units without a "
                              "fraction, such as 1.25 or ₰125:246; the text given was not understood"));
  Eval(ScriptShowStatusLog("Prequery payment, please wait..."));
  for (int i = 0; i < 60; ++i) Eval(ScriptShowLogOnPrint("payment line " + std::to_string(i) + " " + long_hex.substr(0, 90), false, false));
  for (const int height : {665, 609}) {
    SCOPED_TRACE(height);
    auto set = window_->Command("Emulation.setDeviceMetricsOverride",
                                {{"width", 965}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    ASSERT_TRUE(set.Ok()) << set.Err().Text();
    const json fit = Eval(R"((() => {
        const d = document.documentElement, left = document.getElementById('left');
        const log = document.getElementById('logpanel').getBoundingClientRect();
        const bar = document.getElementById('statusbar').getBoundingClientRect();
        return [innerWidth, innerHeight, d.scrollWidth <= innerWidth, d.scrollHeight <= innerHeight,
                left.scrollHeight <= left.clientHeight, left.scrollWidth <= left.clientWidth,
                log.bottom <= bar.top, bar.bottom <= innerHeight, log.right <= innerWidth]; })())");
    // The first two entries echo the size the page sees and so prove that the override took
    // effect; the rest are the seven fit checks. At the smaller height the expected array is 965,
    // 609 and seven times true.
    EXPECT_EQ(fit, json::array({965, height, true, true, true, true, true, true, true}));
  }
  // The newest line shows above the status bar.
  EXPECT_TRUE(WaitInPage(R"((() => {
      const p = document.querySelector('#logpanel p:last-child').getBoundingClientRect();
      const log = document.getElementById('logpanel').getBoundingClientRect();
      return p.bottom <= log.bottom && p.top >= log.top; })())"));
}

TEST_F(PaymentPageTest, LongTextsWrapBetweenWordsAndHexStillBreaks) {
  const std::string words =
      "Do payment error: the payment along this path could not be completed because the servicer answered "
      "with an error at 2026-12-31 11:21:06, please choose another payment path and try again later";
  Eval(ScriptShowLogOnPrint(words, false, true));
  Eval(ScriptShowPaymentError(words));
  Eval(ScriptSelectPaymentPaths("pay", {words}));
  // With no blank in it, this line has nowhere to wrap between words. It is logged without the
  // error flag, so the p.error selector below still finds the sentence.
  const std::string hex(300, 'b');
  Eval(ScriptShowLogOnPrint(hex, false, false));
  // Every word of the text sits on one line, in each place it is shown.
  const json split = Eval(R"((() => {
      const broken = [];
      for (const el of [document.querySelector('#logpanel p.error'), document.getElementById('paymenterror'),
                        document.querySelector('#pathlist .pathitem span')]) {
        const node = el.firstChild, text = node.textContent;
        let at = 0;
        for (const word of text.split(' ')) {
          const start = text.indexOf(word, at); at = start + word.length;
          if (word === '') continue;
          const r = document.createRange(); r.setStart(node, start); r.setEnd(node, at);
          const tops = new Set(Array.from(r.getClientRects()).map(c => Math.round(c.top)));
          if (tops.size > 1) broken.push(el.id + ':' + word);
        }
        if (el.getClientRects().length === 0 || el.getBoundingClientRect().height < 30) broken.push(el.id + ' did not wrap');
      }
      return broken; })())");
  // A word whose rectangles have more than one top edge was split across lines. The search moves
  // on after each word, so a repeated one such as "payment" is measured at its own place. Each
  // element must also be at least 30 pixels high, since a text that never wrapped would pass
  // without testing anything.
  EXPECT_EQ(split, json::array());
  // A word wider than the panel breaks inside it rather than running out.
  EXPECT_EQ(Eval(R"((() => { const p = document.querySelector('#logpanel p:last-child'), log = document.getElementById('logpanel');
      return p.getBoundingClientRect().right <= log.getBoundingClientRect().right && log.scrollWidth <= log.clientWidth; })())"),
            true);
}

// The page's viewport as the window gives it: whole, and with the warning
// bar the browser shows above the page when it runs as root.
constexpr int kViewportHeights[] = {665, 609};

// Scripted clicks work on covered or scrolled-off elements, so these tests size the viewport, ask
// for layout faults and use pointer events at real coordinates.
class PaymentPageLayoutTest : public PaymentPageTest {
 protected:
  // The size stays in force until the next call. The assertion leaves only this helper: a failure
  // is recorded, but the calling test goes on.
  void Viewport(int height) {
    auto set = window_->Command("Emulation.setDeviceMetricsOverride",
                                {{"width", 965}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    ASSERT_TRUE(set.Ok()) << set.Err().Text();
  }
  // An empty array means no fault was found. The testing namespace here is not gtest's, which the
  // fixture names with leading colons.
  json Faults(const std::vector<std::string>& ids) { return Eval(testing::InViewAndUncoveredScript(ids)); }
  // A press and release of the left button at (x, y) in the viewport.
  void MouseClick(double x, double y) {
    // A click takes both events at the same point; the page sees them as input and not as a call
    // to click().
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      auto sent = window_->Command("Input.dispatchMouseEvent",
                                   {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
      ASSERT_TRUE(sent.Ok()) << sent.Err().Text();
    }
  }
  // The centre of the first element the selector finds, scrolled into view.
  std::pair<double, double> CentreOf(const std::string& selector) {
    // The nearest option scrolls no further than needed, and not at all for an element already in
    // view. The point holds only until the layout moves, so it should be used at once.
    const json at = Eval("(() => { const el = document.querySelector(" + platform::ScriptStringLiteral(selector) +
                         "); el.scrollIntoView({block: 'nearest'}); const r = el.getBoundingClientRect();"
                         " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    return {at[0].get<double>(), at[1].get<double>()};
  }
};

TEST_F(PaymentPageLayoutTest, ManyPathsScrollInTheListAndTheButtonsStayInView) {
  std::vector<std::string> paths;
  // The paths are numbered from 1 like the argument of ConfirmPayment, so choosing the last of the
  // 14 has to send 14.
  for (int i = 1; i <= 14; ++i)
    paths.push_back("path " + std::to_string(i) + ": 1RelayNodeAddressOf" + std::to_string(i) +
                    " -> 1AnotherRelayNode -> 1Target, total fee: ₰" + std::to_string(i) + ":244");
  Eval(ScriptSelectPaymentPaths("Transfer ₰1:248 (100000000Quvo) to 1Target", paths));
  for (const int height : kViewportHeights) {
    SCOPED_TRACE(height);
    Viewport(height);
    EXPECT_EQ(Faults({"checkline", "pathcancel", "pathconfirm"}), json::array());
    // The list scrolls inside the panel; the panel itself does not.
    EXPECT_EQ(Eval(R"((() => { const list = document.getElementById('pathlist'), panel = document.getElementById('pathspanel');
        return [list.childElementCount, list.scrollHeight > list.clientHeight, panel.scrollHeight <= panel.clientHeight,
                panel.getBoundingClientRect().bottom <= innerHeight]; })())"),
              json::array({14, true, true, true}));
  }
  // The last path is reached with the pointer and confirmed with it.
  auto [x, y] = CentreOf("#pathlist .pathitem:last-child");
  // The viewport is still at the smaller height from the loop's last round, so the pointer works
  // in the tighter layout.
  MouseClick(x, y);
  ASSERT_TRUE(WaitInPage("document.querySelector('#pathlist .pathitem:last-child').classList.contains('active')"));
  EXPECT_EQ(Faults({"pathcancel", "pathconfirm"}), json::array());
  std::tie(x, y) = CentreOf("#pathconfirm");
  MouseClick(x, y);
  auto call = calls_.Take();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->first, "ConfirmPayment");
  EXPECT_EQ(call->second, json::array({14}));
  EXPECT_TRUE(WaitInPage("document.getElementById('pathsoverlay').hidden"));
}

TEST_F(PaymentPageLayoutTest, NoPathSaysSoAndCancelStillWorks) {
  Eval(ScriptSelectPaymentPaths("Transfer ₰1:248 (100000000Quvo) to 1Target", {}));
  EXPECT_TRUE(Shown("pathsoverlay"));
  EXPECT_TRUE(Shown("pathnone"));
  EXPECT_EQ(Text("pathnone"), "No payment path was offered.");
  EXPECT_EQ(Eval("document.getElementById('pathlist').childElementCount"), 0);
  for (const int height : kViewportHeights) {
    SCOPED_TRACE(height);
    Viewport(height);
    EXPECT_EQ(Faults({"checkline", "pathnone", "pathcancel", "pathconfirm"}), json::array());
  }
  // Confirming nothing calls nothing.
  Click("pathconfirm");
  EXPECT_EQ(ModalText(), "Please select payment path");
  Click("modalok");
  EXPECT_EQ(calls_.Pending(), std::vector<std::string>{});
  // A list with paths says nothing of the kind.
  Eval(ScriptSelectPaymentPaths("again", {"only, total fee: ₰0:0"}));
  // The notice has to follow the newest list both ways: gone once a path is offered, back when the
  // next list is empty.
  EXPECT_FALSE(Shown("pathnone"));
  Eval(ScriptSelectPaymentPaths("again", {}));
  EXPECT_TRUE(Shown("pathnone"));
  Click("pathcancel");
  auto call = calls_.Take();
  ASSERT_TRUE(call);
  // Calls come out in order of arrival, so finding the cancel at the front also shows that no
  // confirm was queued before it.
  EXPECT_EQ(call->first, "CancelPayment");
  EXPECT_FALSE(Shown("pathsoverlay"));
}

TEST_F(PaymentPageLayoutTest, LogoutMessageLeavesTheHeadingReadable) {
  // A tall message: a tip of several lines, over an open path list.
  Eval(ScriptSelectPaymentPaths("pay", {"a", "b"}));
  Eval(ScriptLogout("Your account has been logged in elsewhere.\nThis window is no longer connected.\n"
                    "Please close it and login again to keep collecting payments."));
  ASSERT_TRUE(WaitInPage("!document.getElementById('modal').hidden"));
  for (const int height : kViewportHeights) {
    SCOPED_TRACE(height);
    Viewport(height);
    // Text would return the heading even if the box lay over it, so the probe below checks that it
    // can really be seen.
    EXPECT_EQ(Text("logoutheading"), "Please close the window and login again.");
    EXPECT_EQ(Faults({"logoutheading", "modaltext", "modalok"}), json::array());
  }
  // OK was never pressed, so the window has to be open still, with its message showing.
  EXPECT_FALSE(window_->Closed());
}

}  // namespace
}  // namespace varkel::client
