/*
 * Drives a real headless browser through BrowserWindow and checks what crosses between page and
 * host. Page scripts call bound host functions with JSON arguments and get a promise for the
 * returned text, while Evaluate runs a script and brings back its value or an error. Each test
 * opens its own windows through the helpers, so none depends on a page left by another. Further
 * tests cover the close signal, failed starts and loads, large pages, and what the browser leaves
 * open on the system.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/browser/browser.hpp"

namespace varkel::platform {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An upper limit, not a delay: the waits end as soon as the awaited event happens.
constexpr auto kWait = 30s;

// Values handed over by host functions, waited for with a time-out.
class Inbox {
 public:
  void Put(std::string value) {
    std::lock_guard lock(mu_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  // Returns values in the order they were put. A time-out gives an empty optional, which equals no
  // string, so a call that never arrives fails the comparison instead of hanging the test.
  std::optional<std::string> Take() {
    std::unique_lock lock(mu_);
    // The predicate covers a value put before the wait began as well as a wake-up without a value.
    if (!cv_.wait_for(lock, kWait, [&] { return !values_.empty(); })) return std::nullopt;
    std::string v = std::move(values_.front());
    values_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> values_;
};

// Returns null on failure, after recording it, so callers must test the pointer before using it.
std::unique_ptr<BrowserWindow> OpenWindow() {
  BrowserWindowOptions options;
  options.headless = true;
  auto window = BrowserWindow::Open(options);
  EXPECT_TRUE(window.Ok()) << window.Err().Text();
  return window.Ok() ? std::move(*window) : nullptr;
}

std::unique_ptr<BrowserWindow> OpenPage(const std::string& page) {
  auto window = OpenWindow();
  if (!window) return nullptr;
  Error err = window->LoadPage(page);
  EXPECT_FALSE(err) << err.Text();
  // On a load error the window is destroyed here, and the caller sees only null.
  return err ? nullptr : std::move(window);
}

// The paragraph with id x is the element that later scripts read from and write to.
const char* kPage = "<!doctype html><meta charset=utf-8><title>t</title><body><p id=x>x</p></body>";

// A failed script yields JSON null. A row that expects null would still match it, so the recorded
// failure is what tells the two apart.
json MustEvaluate(BrowserWindow& window, const std::string& script) {
  auto value = window.Evaluate(script);
  EXPECT_TRUE(value.Ok()) << script << ": " << value.Err().Text();
  return value.Ok() ? *value : json();
}

TEST(BrowserWindow, BoundFunctionGetsJsonArgumentsAndResolvesWithTheResult) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  Inbox received;
  // Bind returns an Error that converts to true on failure, so ASSERT_FALSE means the binding
  // worked.
  ASSERT_FALSE(window->Bind("Echo", [&](const json& args) {
    received.Put(args.dump());
    return "host:" + args.dump();
  }));
  const json result = MustEvaluate(*window, R"(Echo(5, "a\"b", [true, null], {k: 2.5}))");
  EXPECT_EQ(result, R"(host:[5,"a\"b",[true,null],{"k":2.5}])");
  EXPECT_EQ(received.Take(), R"([5,"a\"b",[true,null],{"k":2.5}])");
  // No arguments arrive as an empty array.
  EXPECT_EQ(MustEvaluate(*window, "Echo()"), "host:[]");
  // A lone surrogate in an argument arrives replaced.
  EXPECT_EQ(MustEvaluate(*window, "Echo('x\\udc00')"), "host:[\"x\uFFFD\"]");
}

TEST(BrowserWindow, FunctionsBoundBeforeLoadingAreCallableFromPageScripts) {
  auto window = OpenWindow();
  ASSERT_TRUE(window);
  Inbox received;
  // Binding comes before the load because the page's script runs while the page loads and needs
  // the function to exist by then.
  ASSERT_FALSE(window->Bind("Ready", [&](const json& args) {
    received.Put(args.dump());
    return std::string();
  }));
  ASSERT_FALSE(window->LoadPage("<script>Ready('from load')</script>"));
  EXPECT_EQ(received.Take(), R"(["from load"])");
}

TEST(BrowserWindow, CallsRunConcurrently) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  // Wait returns only once Release has run: serial calls would time out.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  ASSERT_FALSE(window->Bind("Wait", [&](const json&) {
    std::unique_lock lock(mu);
    // Waiting on the condition gives up the mutex, which lets Release take it and set the flag.
    return cv.wait_for(lock, kWait, [&] { return released; }) ? "saw release" : "timed out";
  }));
  ASSERT_FALSE(window->Bind("Release", [&](const json&) {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
    return "released";
  }));
  // Wait is started first, so handling the calls one by one would block there until the time-out.
  // Promise.all keeps the order of its input, so the result does not depend on which call ends
  // first.
  EXPECT_EQ(MustEvaluate(*window, "Promise.all([Wait(), Release()])"),
            json::parse(R"(["saw release", "released"])"));
}

TEST(BrowserWindow, HostFunctionMayEvaluateScriptBeforeItReturns) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->Bind("SetTitle", [&](const json& args) {
    // This runs while the outer Evaluate is still waiting for SetTitle's promise. If a host call
    // held up the handling of replies, the two would wait for each other.
    auto value = window->Evaluate("document.title = " +
                                  ScriptStringLiteral(args.at(0).get<std::string>()) +
                                  "; document.title.length");
    return value.Ok() ? value->dump() : value.Err().Text();
  }));
  // "set by host" has 11 characters, which is the length returned by the inner script.
  EXPECT_EQ(MustEvaluate(*window, "SetTitle('set by host').then(r => r + '|' + document.title)"),
            "11|set by host");
}

TEST(BrowserWindow, EvaluationReturnsTheValueOrTheError) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  // An object literal needs its parentheses, or the braces would be read as a block. A promise is
  // awaited and gives its value, and undefined arrives as null.
  struct Case {
    std::string script;
    json value;
  } cases[] = {
      {"1 + 2", 3},
      {"'a' + 'b'", "ab"},
      {"({x: [1, null], y: 'z'})", json::parse(R"({"x":[1,null],"y":"z"})")},
      {"undefined", nullptr},
      {"document.getElementById('x').textContent", "x"},
      {"Promise.resolve(7)", 7},
      // Lone surrogates cannot cross as UTF-8: they arrive replaced.
      {"'a\\ud800b\\udc00'", "a\uFFFDb\uFFFD"},
      {"'pair \\ud83d\\ude00'", "pair \U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustEvaluate(*window, c.script), c.value) << c.script;

  // Three ways to fail: an exception while running, a script that does not parse and a rejected
  // promise.
  for (const std::string bad : {"throw new Error('boom')", "1 +", "Promise.reject(new Error('no'))"}) {
    auto value = window->Evaluate(bad);
    EXPECT_TRUE(value.Failed()) << bad;
  }
  auto thrown = window->Evaluate("throw new Error('boom')");
  ASSERT_TRUE(thrown.Failed());
  EXPECT_NE(thrown.Err().Text().find("boom"), std::string::npos) << thrown.Err().Text();
}

TEST(BrowserWindow, HostileTextsArriveLiterally) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  // Each text would be changed by some careless step: markup, quotes, escapes, line separators or
  // control characters. The one with zero bytes is built with an explicit length, since a C string
  // would end at the first of them.
  const std::vector<std::string> texts = {
      "<b>bold</b><img src=x onerror=alert(1)>",
      "</script><script>alert(1)</script>",
      R"(back\slash \" \\n)",
      "quote \" and 'single'",
      "line\nbreak\r\nand\ttab",
      "sep\u2028para\u2029end",
      std::string("nul\0ctl\x01\x1f\x7f", 11),
      "₰1,234:248 汉字 😀",
      "${template} `tick` */ //",
  };
  // The page passes just an index, so this tests the way from a host function's return value to
  // the page, while the literal below tests text placed in a script.
  ASSERT_FALSE(window->Bind("Give", [&](const json& args) { return texts.at(args.at(0).get<size_t>()); }));
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string lit = ScriptStringLiteral(texts[i]);
    // Shown as text, never parsed as markup; and handed back unchanged.
    const json shown = MustEvaluate(*window, "(() => { const p = document.getElementById('x');"
                                             " p.textContent = " + lit + ";"
                                             " return [p.textContent, p.children.length]; })()");
    // No child elements means the text was not parsed. As markup, the first text would have made
    // two, the bold element and the image.
    EXPECT_EQ(shown, json::array({texts[i], 0})) << i;
    EXPECT_EQ(MustEvaluate(*window, "Give(" + std::to_string(i) + ")"), texts[i]) << i;
  }
}

TEST(BrowserWindow, InvalidUtf8IsReplacedAsTheBrowserDecodes) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  // The first literal is split because a hex escape takes every hex digit that follows, so an
  // unsplit "b" would become part of it.
  const std::string cases[] = {"a\xFF" "b", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xE2\x82", "\xE2\x82x", "\xF0\x9F\x98",
                               "\x80\x80", "ok\xF0\x9F\x98\x80\xF0"};
  for (const std::string& bytes : cases) {
    std::string array;
    for (unsigned char c : bytes) array += (array.empty() ? "" : ",") + std::to_string(c);
    // The browser's own decoder supplies the expected string, so the number and place of the
    // replacement characters must match too. For "a", FF, "b" the script decodes the bytes
    // 97,255,98.
    const std::string script = ScriptStringLiteral(bytes) +
                               " === new TextDecoder().decode(new Uint8Array([" + array + "]))";
    EXPECT_EQ(MustEvaluate(*window, script), true) << array;
  }
}

TEST(BrowserWindow, PageClosingItselfFiresTheCloseSignal) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->Closed());
  // The timer lets the evaluation return its 1 before the page goes away. Closing directly could
  // end the page before the reply is sent.
  MustEvaluate(*window, "setTimeout(() => window.close(), 0); 1");
  ASSERT_TRUE(window->WaitClosedFor(kWait));
  auto after = window->Evaluate("1", 120s);  // fails at once, without waiting
  EXPECT_TRUE(after.Failed());
}

TEST(BrowserWindow, KilledBrowserFiresTheCloseSignal) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  // SIGKILL gives the browser no chance to announce anything, so the close signal has to come from
  // the process or its connection ending.
  ASSERT_EQ(::kill(window->ProcessId(), SIGKILL), 0);
  ASSERT_TRUE(window->WaitClosedFor(kWait));
  EXPECT_TRUE(window->Evaluate("1", 120s).Failed());
}

TEST(BrowserWindow, NavigatingAwayCountsAsClosing) {
  // Both ways replace the document in the same window. Each gets a new window, because the first
  // navigation ends the page.
  for (const std::string away : {"location.href = 'about:blank'", "window.open('about:blank#x', '_self')"}) {
    auto window = OpenPage(kPage);
    ASSERT_TRUE(window);
    MustEvaluate(*window, "setTimeout(() => { " + away + " }, 0); 1");
    EXPECT_TRUE(window->WaitClosedFor(kWait)) << away;
  }
  // A reload, as the browser's own F5 makes it, ends the page just the same.
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  (void)window->Command("Page.reload");
  EXPECT_TRUE(window->WaitClosedFor(kWait));
}

TEST(BrowserWindow, NativeDialogsThePageOpensAreReported) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  MustEvaluate(*window, "1");
  // The list must start empty, or the wait below could end on an entry that was there before.
  EXPECT_TRUE(window->DialogsOpened().empty());
  // The alert holds the page, so it is opened from a timer, not awaited.
  MustEvaluate(*window, "setTimeout(() => alert('<b>held</b>'), 0); 1");
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Polls until an entry appears or the deadline passes. The entry is the dialog's kind, a colon
  // and the message as the page gave it, markup included.
  while (window->DialogsOpened().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(window->DialogsOpened(), std::vector<std::string>{"alert: <b>held</b>"});
}

TEST(BrowserWindow, CallsFromOtherFramesAreRefused) {
  auto window = OpenPage(kPage);
  ASSERT_TRUE(window);
  Inbox received;
  ASSERT_FALSE(window->Bind("Report", [&](const json& args) {
    received.Put(args.at(0).get<std::string>());
    return std::string();
  }));
  // The frame calls both the raw binding and the wrapper; neither may land.
  MustEvaluate(*window, R"(new Promise(done => {
      const f = document.createElement('iframe');
      f.srcdoc = "<script>try { __varkelHost_Report(JSON.stringify({id: 1, args: ['from frame']})); } catch (e) {}" +
                 "try { Report('from frame wrapper'); } catch (e) {}<\/script>";
      f.onload = () => done(1);
      document.body.appendChild(f);
    }))");
  MustEvaluate(*window, "Report('from main')");
  // The frame's load event came before the main page's call, so its scripts have already run. Take
  // returns the oldest value, so a frame call that got through would appear here instead.
  EXPECT_EQ(received.Take(), "from main");
}

TEST(BrowserWindow, MissingBrowserIsAnError) {
  BrowserWindowOptions options;
  options.headless = true;
  options.browser = "/nonexistent/chromium";
  auto window = BrowserWindow::Open(options);
  ASSERT_TRUE(window.Failed());
  // The error has to name the path that was tried, so that a wrong setting can be recognised.
  EXPECT_NE(window.Err().Text().find("/nonexistent/chromium"), std::string::npos);

  // An executable that is no browser never answers on the pipe.
  options.browser = "/bin/true";
  // Bounds the wait for an answer. This program exits at once without speaking the browser's
  // protocol.
  options.start_timeout = 10s;
  EXPECT_TRUE(BrowserWindow::Open(options).Failed());
}

TEST(BrowserWindow, PageThatFailsToLoadIsAnError) {
  // A loopback port with nothing listening refuses the connection.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free one, which getsockname then reads back. Since
  // listen is not called, connecting to that port is refused.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);
  auto window = OpenWindow();
  ASSERT_TRUE(window);
  Error err = window->LoadUrl("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  ASSERT_TRUE(err.Failed());
  EXPECT_NE(err.Text().find("net::ERR_"), std::string::npos) << err.Text();
}

TEST(BrowserWindow, MegabytePagesLoad) {
  struct Case {
    const char* name;
    std::string markup, text;
  } cases[] = {
      {"mostly unescaped", "abcdefghij0123456789", "abcdefghij0123456789"},
      {"every byte escaped", "€ <i>汉字</i> & \"q\" % # ", "€ 汉字 & \"q\" % # "},
  };
  // The markup and its visible text are repeated the same number of times. For the first case's 20
  // bytes that is 52429 times, just past 2^20 bytes.
  for (const auto& c : cases) {
    std::string body, text;
    while (body.size() < (1u << 20)) body += c.markup, text += c.text;
    const std::string page = "<!doctype html><meta charset=utf-8><body><div id=big>" + body +
                             "</div><p id=end>end of page</p></body>";
    auto window = OpenPage(page);
    ASSERT_TRUE(window) << c.name;
    // This paragraph stands after the large block, so finding it shows that the end of the page
    // arrived.
    EXPECT_EQ(MustEvaluate(*window, "document.getElementById('end').textContent"), "end of page");
    const json shown = MustEvaluate(*window, "document.getElementById('big').textContent");
    ASSERT_TRUE(shown.is_string()) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of about a megabyte
    // each.
    EXPECT_TRUE(shown.get<std::string>() == text) << c.name;
  }
}

// Collects the inodes of listening TCP sockets from the kernel's tables, for matching against the
// sockets a process holds.
std::set<std::string> ListeningSocketInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Skips the header row.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // The fourth column is the state, where 0A means listening. The tenth is the inode.
      if (state == "0A") inodes.insert(inode);
    }
  }
  return inodes;
}

// Gathers a process with its descendants and then the inodes of their open sockets. Directory
// order need not put parents before children, so /proc is scanned again until a pass adds nobody.
std::set<std::string> SocketInodesOfTree(int root) {
  std::set<int> tree = {root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string content((std::istreambuf_iterator<char>(stat)), {});
      // The command name is in parentheses and may itself contain spaces or parentheses, so
      // parsing starts after the last one. The state and the parent's id follow. A process that
      // has gone gives no text and is skipped.
      const auto close = content.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(content.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      // insert reports true only for a new id, so known processes do not keep the loop going.
      if (tree.count(ppid) && tree.insert(std::stoi(name)).second) grew = true;
    }
  }
  std::set<std::string> inodes;
  for (int pid : tree) {
    std::error_code ec;
    // With the error code, a directory that cannot be opened, such as that of a process that has
    // just exited, counts as empty instead of throwing.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      // A link reads like socket:[12345]. Dropping the 8 leading characters and the closing
      // bracket leaves 12345.
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

TEST(BrowserWindow, OpensNoTcpPortAndRemovesItsProfile) {
  std::string profile;
  {
    auto window = OpenPage(kPage);
    ASSERT_TRUE(window);
    // Copied out because it is needed after the window is gone. The window's destruction at the
    // end of this scope is what must remove the directory.
    profile = window->ProfileDirectory();
    ASSERT_TRUE(fs::is_directory(profile));
    const auto listening = ListeningSocketInodes();
    for (const auto& inode : SocketInodesOfTree(window->ProcessId())) {
      EXPECT_EQ(listening.count(inode), 0u) << "the browser listens on a TCP socket";
    }
    // Chromium writes this file into the profile when it opens a debugging port, so its absence is
    // a second sign that there is none.
    EXPECT_FALSE(fs::exists(fs::path(profile) / "DevToolsActivePort"));
  }
  EXPECT_FALSE(fs::exists(profile));
}

}  // namespace
}  // namespace varkel::platform
