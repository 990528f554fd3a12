// The login window offscreen: its widgets, the font choice, the checks of a
// login before it reaches the network, the click guard and the export tab.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTextOption>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/qt_pump.hpp"
#include "account/account.hpp"
#include "channel/realtime_reconciliation.hpp"
#include "client/bill_store.hpp"
#include "client/font_choice.hpp"
#include "client/login.hpp"
#include "client/login_window.hpp"
#include "client/payment_window.hpp"
#include "client/user.hpp"
#include "platform/gui/gui.hpp"
#include "protocol/address.hpp"

namespace varkel::client {
namespace {

using testsupport::PumpUntil;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A pointer rather than a global object, so the application is built after main has started and is
// gone before static objects are destroyed.
platform::GuiApplication* g_app = nullptr;

// Holds one GUI application for the whole run, since Qt allows a single instance per process and
// widgets cannot be made without it.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_app = new platform::GuiApplication(); }
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
  }
};
// Registered while globals are set up, before the tests run. The test framework takes ownership of
// the environment and deletes it, so no code here may do so.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// A private bill folder and settings that reach nothing outside loopback.
class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time, and tests in one run, out of
    // each other's folder.
    dir_ = fs::temp_directory_path() / ("varkel_ui_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto settings = std::make_shared<ClientSettings>();
    settings->bill_directory = (dir_ / "bills").string();
    settings->login_resolution_base_url = "https://127.0.0.1:1";  // nothing listens there
    // With no guard time a test can start one login right after another; the test of the guard
    // sets its own.
    settings->login_click_guard = 0s;
    settings_ = settings;
    env_ = std::make_shared<LoginEnv>();
    env_->settings = settings_;
    // Stands in for the question about a bill: it notes the message and answers false, so no
    // dialog waits for a person.
    env_->billDialog = [this](QWidget*, const std::string& message, const std::function<void()>&) {
      dialogs_.push_back(message);
      return false;
    };
    // The flag is global to the process, so a login left over from the test before must have ended
    // first.
    ASSERT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
  }
  void TearDown() override {
    // Waits before the folder goes, so that a login still under way does not lose it.
    EXPECT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
    fs::remove_all(dir_);
  }

  // Runs the login without a window, hence the three null arguments, and hands its error straight
  // back. The texts go in untrimmed, as a user would have typed them.
  Error Login(std::string address, std::string key, std::string bill) {
    EXPECT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
    return HandlerLogin(std::move(address), std::move(key), std::move(bill), nullptr, nullptr, nullptr, *env_);
  }

  fs::path dir_;
  std::shared_ptr<const ClientSettings> settings_;
  std::shared_ptr<LoginEnv> env_;
  std::vector<std::string> dialogs_;
};

// Made from a fixed password, which the tests type as the key to get past the key check. The
// static keeps one account for the whole run, so references to it stay valid.
const account::Account& UserAccount() {
  static const account::Account acc = account::CreateAccountByPassword("login window test user");
  return acc;
}

// Joins the readable address, the channel id in hex and the servicer name with underscores. The
// default id has 32 digits, which is 16 bytes.
std::string UserAddress(const std::string& channel_hex = "0123456789abcdef0123456789abcdef") {
  return UserAccount().AddressReadable + "_" + channel_hex + "_srv";
}

// An unsigned bill with the same account at both ends. That is enough for the tests that use it,
// which end before or at the lookup and need only a bill that parses.
std::string BillHex(uint32_t reuse, uint64_t serial) {
  channel::OffChainFormPaymentChannelRealtimeReconciliation bill;
  bill.ChannelId = fields::Bytes16(Buffer(16, 0x01));
  bill.ReuseVersion = reuse;
  bill.BillAutoNumber = serial;
  bill.LeftBalance = fields::Amount(248, 1, Buffer{1});
  bill.RightBalance = fields::Amount(248, 1, Buffer{2});
  bill.LeftAddress = fields::Bytes21(UserAccount().Address);
  bill.RightAddress = fields::Bytes21(UserAccount().Address);
  return BillHexText(bill);
}

TEST(FontChoice, FirstListedPathWithAKnownNameWins) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;
  };
  // The first path in the list that contains a known name is chosen, and a list without one gives
  // an empty string.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/usr/share/fonts/a/DejaVuSans.ttf", "/f/wqy-microhei.ttc"}, ""},
      {{"/f/simsun.ttf", "/f/uming.ttc"}, "/f/simsun.ttf"},  // the list's order, not the names'
      {{"/f/DejaVu.ttf", "/f/arphic/ukai.ttc", "/f/uming.ttc"}, "/f/arphic/ukai.ttc"},
      {{"/f/SIMHEI.TTF", "/f/simhei.ttf"}, "/f/simhei.ttf"},  // case-sensitive
      {{"/Library/Fonts/STHeiti Light.ttc"}, "/Library/Fonts/STHeiti Light.ttc"},
      {{"/f/simkai.ttf.bak"}, "/f/simkai.ttf.bak"},  // a plain substring test
  };
  // The list is printed on failure, since the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(ChooseChineseFontFile(c.files), c.chosen) << ::testing::PrintToString(c.files);
}

TEST(FontChoice, SetsTheFontVariableOnlyWhenAFontFits) {
  ::unsetenv(platform::kGuiFontFileVariable);
  // The font list comes from a function passed in, so the test does not depend on the fonts
  // installed here.
  EXPECT_EQ(ChooseGuiFont([] { return Result<std::vector<std::string>>(std::vector<std::string>{"/x/a.ttf"}); }),
            "");
  EXPECT_EQ(std::getenv(platform::kGuiFontFileVariable), nullptr);
  // A listing that fails counts as no font: the choice is empty and the variable stays unset.
  EXPECT_EQ(ChooseGuiFont([] { return Result<std::vector<std::string>>(Error("no fontconfig")); }), "");
  EXPECT_EQ(std::getenv(platform::kGuiFontFileVariable), nullptr);
  EXPECT_EQ(ChooseGuiFont([] { return Result<std::vector<std::string>>(std::vector<std::string>{"/x/uming.ttc"}); }),
            "/x/uming.ttc");
  ASSERT_NE(std::getenv(platform::kGuiFontFileVariable), nullptr);
  // The variable belongs to the whole process, which is why the test unsets it both before and
  // after.
  EXPECT_STREQ(std::getenv(platform::kGuiFontFileVariable), "/x/uming.ttc");
  ::unsetenv(platform::kGuiFontFileVariable);
}

TEST(Trim, OnlySpacesAndLineFeedsAtTheEnds) {
  // Only blanks and line feeds go, and only at the ends: "a\r\n" keeps its carriage return, and
  // tabs stay. The last case splits its literals because a hex escape would otherwise take in the
  // letter a as a digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {" \n \n", ""}, {"\n a b \n", "a b"}, {"\ta\t", "\ta\t"}, {"a\r\n", "a\r"}, {" a\n b ", "a\n b"},
      {"\n", ""}, {"a", "a"}, {" a", "a"}, {"a\n", "a"},
      // Blanks with the top bit set are other characters.
      {"\xa0" "a" "\x8a", "\xa0" "a" "\x8a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(trimInput(in), out) << ::testing::PrintToString(in);
}

TEST_F(LoginFixture, InputsAreCheckedInOrderBeforeAnyLookup) {
  struct Case {
    // An expected error ending in a colon and a blank is compared as a beginning; others must
    // match in full.
    std::string address, key, bill, error;
  };
  const std::string good = UserAddress();
  // Each case is wrong at one step and often at later ones too, so its message shows which check
  // comes first: empty address, empty key, bill, address, then key. "abc" has an odd number of
  // digits and "0g" is not hex, while "03" is hex but no bill type. The last case passes all
  // checks with blanks around its entries.
  const std::vector<Case> cases = {
      {" \n ", "k", "", "Please enter the channel address."},
      {good, " \n", "", "Please enter the Private key or Password."},
      {"", "", "zz", "Please enter the channel address."},
      {good, "k", "abc", "billdata format error"},
      {good, "k", "0g", "billdata format error"},
      {good, "k", "03", "billdata parse error: Unsupported bill type <3>"},
      // The bill is read before the address.
      {"not an address", "k", "03", "billdata parse error: Unsupported bill type <3>"},
      {good, "k", "Bill exported successfully!\n---- bill hex data start ----\n" + BillHex(1, 1) +
                      "\n---- bill hex data end ----",
       "billdata format error"},
      {good, "wrong password", "", "Private key or Password error."},
      {"\n" + good + " \n", "\n login window test user ", " " + BillHex(1, 2) + "\n",
       "request https://127.0.0.1:1 login resolution error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.bill);
    Error err = Login(c.address, c.key, c.bill);
    ASSERT_TRUE(err.Failed());
    // What follows the colon is the network's own error text, which can differ between systems; it
    // only must not be empty.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(err.Text().starts_with(c.error)) << err.Text();
      EXPECT_GT(err.Text().size(), c.error.size());
    } else {
      EXPECT_EQ(err.Text(), c.error);
    }
  }
  // None of these logins got as far as asking about a bill.
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(LoginFixture, AddressErrorsCarryTheParserText) {
  // Trimming leaves tabs and carriage returns, so the first two reach the parser and spoil an
  // address that would otherwise be good.
  for (const std::string& address : {UserAddress() + "\t", "\r" + UserAddress(), std::string("x_y")}) {
    auto parsed = protocol::ParseChannelAccountAddress(address);
    ASSERT_TRUE(parsed.Failed()) << address;
    // The key "k" is wrong as well, so this also shows that the address is read before the key is
    // compared. The parser's text is asked for rather than written out.
    EXPECT_EQ(Login(address, "k", "").Text(), "Parse channel account address error: \n" + parsed.Err().Text());
  }
}

TEST_F(LoginFixture, ExtraBytesAfterTheEnteredBillAndUpperCaseDigitsAreAccepted) {
  // Adds two more bytes to a whole bill.
  std::string hex = BillHex(1, 1) + "FFFF";
  // toupper takes an unsigned char value; a negative char would be undefined.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Error err = Login(UserAddress(), "login window test user", hex);
  // An error from the lookup means that the bill, the address and the key were all accepted.
  EXPECT_TRUE(err.Text().starts_with("request https://127.0.0.1:1 login resolution error: ")) << err.Text();
}

TEST_F(LoginFixture, LoginWindowHasItsTabsAndWidgets) {
  auto app = std::make_shared<QtApplicationHandle>(g_app);
  LoginWindow w = CreateShowRunLoginWindow(app, env_);
  // LoginWindow holds plain pointers. Deleting the window deletes its child widgets too, so none
  // of the pointers in w may be used once owner is gone.
  std::unique_ptr<QWidget> owner(w.window);
  EXPECT_EQ(w.window->windowTitle(), "Varkel Channel Chain Payment User Login");
  EXPECT_EQ(w.window->size(), QSize(500, 700));
  EXPECT_TRUE(w.window->isVisible());
  auto* scroll = w.window->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // The tabs sit inside the scroll area, so the form stays reachable when the window is small.
  EXPECT_EQ(scroll->widget(), w.tabs);
  ASSERT_EQ(w.tabs->count(), 2);
  EXPECT_EQ(w.tabs->tabText(0), "Login");
  EXPECT_EQ(w.tabs->tabText(1), "Export bill");

  QStringList labels;
  // The labels are compared as one list, so a label that is missing, added or out of order fails.
  for (auto* label : w.login.content->findChildren<QLabel*>()) labels << label->text();
  EXPECT_EQ(labels, QStringList({"\nChannel account login", "Varkel Channel Address:", "\nPrivate key or Password:",
                                 "\nReconciliation or payment bill:"}));
  // The private key or password must not be readable on the screen.
  EXPECT_EQ(w.login.key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w.login.button->text(), "Login");
  EXPECT_EQ(w.login.bill->placeholderText(), "Optional: reconciliation or payment bill hex data");
  // Addresses and hex data have no blanks to break at, so wrapping at words would not fit them to
  // the width.
  for (auto* entry : {w.login.address, w.login.bill, w.login.errorBox}) {
    EXPECT_EQ(entry->wordWrapMode(), QTextOption::WrapAnywhere);
  }
  const QString placeholder = w.login.address->placeholderText();
  ASSERT_TRUE(placeholder.startsWith("example: "));
  // "example: " is 9 characters long, so the rest is the sample address. It must parse, or the
  // hint would show a form that the login refuses.
  auto sample = protocol::ParseChannelAccountAddress(placeholder.mid(9).toStdString());
  ASSERT_TRUE(sample.Ok()) << sample.Err().Text();
  EXPECT_EQ(sample->ChannelId.Bytes.size(), 16u);

  QStringList exportLabels;
  for (auto* label : w.exportBill.content->findChildren<QLabel*>()) exportLabels << label->text();
  EXPECT_EQ(exportLabels, QStringList({"\nExport locally stored payment bill", "Channel ID:"}));
  EXPECT_EQ(w.exportBill.button->text(), "Export");
}

TEST_F(LoginFixture, ClickFailureShowsTheErrorAndKeepsTheEntries) {
  auto app = std::make_shared<QtApplicationHandle>(g_app);
  LoginWindow w = CreateShowRunLoginWindow(app, env_);
  std::unique_ptr<QWidget> owner(w.window);
  w.login.address->setPlainText(QString::fromStdString(UserAddress()));
  w.login.key->setText("wrong password");
  w.login.bill->setPlainText("");
  w.login.button->click();
  // The error reaches the box through the event loop, so the test has to keep events running until
  // it appears.
  ASSERT_TRUE(PumpUntil([&] { return w.login.errorBox->toPlainText() == "Private key or Password error."; }));
  // After a wrong password the entries stay, so the user can correct them without typing all
  // again.
  EXPECT_EQ(w.login.key->text(), "wrong password");
  EXPECT_EQ(w.login.address->toPlainText().toStdString(), UserAddress());
}

TEST_F(LoginFixture, ClickDuringAStartedLoginOnlyEmptiesTheEntries) {
  // The shared settings are const, so the test changes a copy and puts it in the environment
  // before the window is made.
  auto settings = std::make_shared<ClientSettings>(*settings_);
  // Long enough for the test to fill in the form and click again while the guard still holds.
  settings->login_click_guard = 3s;
  env_->settings = settings;
  auto app = std::make_shared<QtApplicationHandle>(g_app);
  LoginWindow w = CreateShowRunLoginWindow(app, env_);
  std::unique_ptr<QWidget> owner(w.window);

  // The first click fails fast and leaves its error; the caption waits.
  w.login.button->click();
  // The form is still empty, so the login stops at its first check.
  ASSERT_TRUE(PumpUntil([&] { return w.login.errorBox->toPlainText() == "Please enter the channel address."; }));
  EXPECT_EQ(w.login.button->text(), "waiting...");
  // The rest depends on this: had the guard already ended, the second click would start a real
  // login instead.
  ASSERT_TRUE(loginInProgress.load());

  // Within the guard a click logs nobody in and clears key, bill and error.
  w.login.address->setPlainText(QString::fromStdString(UserAddress()));
  w.login.key->setText("secret typed");
  w.login.bill->setPlainText("abc");
  w.login.button->click();
  // Waits for both because the error box alone does not show that the key was emptied.
  ASSERT_TRUE(PumpUntil([&] { return w.login.errorBox->toPlainText().isEmpty() && w.login.key->text().isEmpty(); }));
  EXPECT_TRUE(w.login.bill->toPlainText().isEmpty());
  // The address is the one entry that such a click leaves in place.
  EXPECT_EQ(w.login.address->toPlainText().toStdString(), UserAddress());

  // The guard ends by itself and the caption comes back.
  ASSERT_TRUE(PumpUntil([&] { return !loginInProgress.load() && w.login.button->text() == "Login"; }));
  // The address is still there and the bill was emptied, so a new key is all this login needs. The
  // error about the key proves that the click was taken as a login again.
  w.login.key->setText("wrong password");
  w.login.button->click();
  ASSERT_TRUE(PumpUntil([&] { return w.login.errorBox->toPlainText() == "Private key or Password error."; }));
}

// Tab and Shift+Tab walk the form as typed keys; a tab only reaches the
// address when it is pasted there, and then the address is refused.
TEST_F(LoginFixture, TabMovesTheFocusAndOnlyAPastedTabReachesTheAddress) {
  auto app = std::make_shared<QtApplicationHandle>(g_app);
  LoginWindow w = CreateShowRunLoginWindow(app, env_);
  std::unique_ptr<QWidget> owner(w.window);
  w.window->activateWindow();
  // Qt gives the keyboard focus only to widgets of the active window, so the focus checks must
  // wait for this.
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == w.window; }));
  // The order in which Tab is expected to visit the widgets.
  const std::vector<QWidget*> form = {w.login.address, w.login.key, w.login.bill, w.login.button, w.login.errorBox};
  w.login.address->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w.login.address; }));
  // Sent as key presses, as a person types, not set as text.
  QTest::keyClicks(w.login.address, QString::fromStdString(UserAddress()));
  for (size_t i = 1; i < form.size(); ++i) {
    // The key goes to whichever widget has the focus, so each step starts where the last one
    // ended: from the address to the key, then the bill, the button and the error box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form[i]) << i;
  }
  // Goes back from the error box, form[4], to the address, form[0].
  for (size_t i = form.size() - 1; i > 0; --i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form[i - 1]) << i;
  }
  // Shift with Tab, as some keyboards send it, goes back as well.
  w.login.bill->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w.login.bill; }));
  QTest::keyClick(w.login.bill, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), w.login.key);
  // A multi-line entry would normally take a tab as text, so none of the three may hold one after
  // the walk. The key is a single-line entry and is not in this list.
  for (QPlainTextEdit* entry : {w.login.address, w.login.bill, w.login.errorBox}) {
    EXPECT_FALSE(entry->toPlainText().contains('\t')) << entry->toPlainText().toStdString();
  }
  EXPECT_EQ(w.login.address->toPlainText().toStdString(), UserAddress());

  // The login walks past the address check to the lookup.
  QTest::keyClicks(w.login.key, "login window test user");
  w.login.button->click();
  // Any text ends the wait, so that a wrong error is shown by the check below instead of a
  // timeout.
  ASSERT_TRUE(PumpUntil([&] { return !w.login.errorBox->toPlainText().isEmpty(); }));
  EXPECT_TRUE(w.login.errorBox->toPlainText().startsWith("request https://127.0.0.1:1 login resolution error: "))
      << w.login.errorBox->toPlainText().toStdString();

  // A tab pasted at the end of the address stays there and spoils it.
  ASSERT_TRUE(PumpUntil([] { return !loginInProgress.load(); }));
  QApplication::clipboard()->setText("\t");
  // Paste puts the text at the cursor, so it is moved to the end to give exactly the address plus
  // a tab.
  w.login.address->moveCursor(QTextCursor::End);
  w.login.address->paste();
  ASSERT_EQ(w.login.address->toPlainText().toStdString(), UserAddress() + "\t");
  auto parsed = protocol::ParseChannelAccountAddress(UserAddress() + "\t");
  ASSERT_TRUE(parsed.Failed());
  // Typed anew, so this login does not depend on what the one before left in the entry.
  w.login.key->setText("login window test user");
  // The box still holds the lookup error, which would end the wait below before the new login has
  // answered.
  w.login.errorBox->clear();
  w.login.button->click();
  ASSERT_TRUE(PumpUntil([&] { return !w.login.errorBox->toPlainText().isEmpty(); }));
  EXPECT_EQ(w.login.errorBox->toPlainText().toStdString(), "Parse channel account address error: \n" + parsed.Err().Text());
}

TEST_F(LoginFixture, ExportTabShowsTheStoredBill) {
  auto app = std::make_shared<QtApplicationHandle>(g_app);
  LoginWindow w = CreateShowRunLoginWindow(app, env_);
  std::unique_ptr<QWidget> owner(w.window);

  // A second account as the right end, so that the bill needs two different signatures.
  static const account::Account other = account::CreateAccountByPassword("login window test other end");
  channel::OffChainFormPaymentChannelRealtimeReconciliation bill;
  bill.ChannelId = fields::Bytes16(Buffer(16, 0xAB));
  bill.ReuseVersion = 4;
  bill.BillAutoNumber = 9;
  bill.LeftBalance = fields::Amount(248, 1, Buffer{1});
  bill.RightBalance = fields::Amount(248, 1, Buffer{2});
  bill.LeftAddress = fields::Bytes21(UserAccount().Address);
  bill.RightAddress = fields::Bytes21(other.Address);
  // Both ends sign after all fields are set, because a field changed later would no longer match
  // the signatures.
  for (const auto* acc : {&UserAccount(), &other}) ASSERT_FALSE(bill.FillTargetSignature(*acc).Err);
  ASSERT_FALSE(SaveBillToDisk(*settings_, bill.ChannelId, bill));
  const std::string hex = BillHexText(bill);
  ASSERT_FALSE(hex.empty());
  // The same bill with its serial number changed after signing, in the file
  // of another channel id.
  channel::OffChainFormPaymentChannelRealtimeReconciliation damaged = bill;
  // The id is changed along with the file, so the comparison of ids passes and the serial raised
  // from 9 to 10 is left for the signature check to find.
  damaged.ChannelId = fields::Bytes16(Buffer(16, 0xCD));
  damaged.BillAutoNumber = 10;
  ASSERT_FALSE(SaveBillToDisk(*settings_, damaged.ChannelId, damaged));
  // An intact bill found in a file named for another channel.
  ASSERT_FALSE(SaveBillToDisk(*settings_, fields::Bytes16(Buffer(16, 0xEF)), bill));

  struct Case {
    std::string id, result;
  };
  const std::string block = "---- bill hex data start ----\n" + hex + "\n---- bill hex data end ----";
  // Ids are taken in either case. The reason names the id inside the bill and the one asked for:
  // the bill of ab... lies in the file of ef... and is still shown. Entries of 30 and 34 digits
  // lie on either side of the 32 needed, and 32 times c is well formed but has no file.
  const std::vector<Case> cases = {
      {"ABABABABABABABABABABABABABABABAB", "Bill exported successfully!\n" + block},
      {"CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD",
       "This bill does not verify as this channel's bill: Left account " + UserAccount().AddressReadable +
           " verify signature fail.\n---- bill hex data start ----\n" + BillHexText(damaged) +
           "\n---- bill hex data end ----"},
      {"efefefefefefefefefefefefefefefef",
       "This bill does not verify as this channel's bill: bill channel id abababababababababababababababab is not "
       "the channel efefefefefefefefefefefefefefefef\n" +
           block},
      {" " + std::string(32, 'a'), "Channel ID error."},
      {std::string(30, 'a'), "Channel ID error."},
      {std::string(34, 'a'), "Channel ID error."},
      {"xyz", "Channel ID error."},
      {std::string(32, 'c'), "Not find this channel."},
  };
  for (const auto& c : cases) {
    w.exportBill.channelId->setText(QString::fromStdString(c.id));
    w.exportBill.button->click();
    // No waiting here: the export fills the result box before click() returns.
    EXPECT_EQ(w.exportBill.result->toPlainText().toStdString(), c.result) << c.id;
  }
}

TEST(PaymentWindowDeathTest, NoBrowserEndsTheProcessWithStatusOne) {
  // In this style the child starts the test program afresh instead of going on from a fork, which
  // matters once Qt may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto addr = protocol::ParseChannelAccountAddress(UserAddress());
  ASSERT_TRUE(addr.Ok()) << addr.Err().Text();
  auto user = CreateDurnquistUser(std::make_shared<const account::Account>(UserAccount()), *addr, {});
  // The two null arguments are enough here, as the process is expected to end before a connection
  // is needed.
  auto client = CreateDurnquistClient(nullptr, nullptr, user);
  // An empty folder used as the whole PATH, so that no browser can be found by name. The change is
  // made inside the statement below, which runs in the child, so this process keeps its own PATH.
  const fs::path empty = fs::temp_directory_path() / ("varkel_ui_nobrowser_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  EXPECT_EXIT(
      {
        ::setenv("PATH", empty.c_str(), 1);
        ShowWindow(client);
      },
      ::testing::ExitedWithCode(1), "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ no Chromium-family browser");  // dated error line
  fs::remove_all(empty);
}

}  // namespace
}  // namespace varkel::client
