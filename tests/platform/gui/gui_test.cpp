/*
 * Exercises the GUI layer against a real Qt application, which a global test environment builds
 * before the first test and destroys after the last. The test body runs on the GUI thread, so
 * nothing queued to that thread happens until the body pumps events or enters a loop. Tests with a
 * worker that blocks on the GUI thread therefore pump until the worker reports that it has
 * finished, and join it afterwards. Plain variables written by a worker are read after that join,
 * while values polled during pumping are atomic.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/qt_pump.hpp"
#include "platform/gui/fonts.hpp"
#include "platform/gui/gui.hpp"

namespace varkel::platform {
namespace {

using testsupport::PumpUntil;
using testsupport::VisibleDialog;

using namespace std::chrono_literals;

// Gives an empty string both when the listing fails and when no path contains the name, so callers
// have one value to test for a font that is not there.
std::string CjkFontFile() {
  auto files = ListSystemFontFiles();
  if (!files.Ok()) return {};
  for (const auto& f : *files) {
    if (f.find("wqy-microhei.ttc") != std::string::npos) return f;
  }
  return {};
}

// The family of a font file's first face, as fontconfig reads it.
std::string FirstFamilyOf(const std::string& file) {
  // A collection file can hold several faces; index 0 picks the first. The returned pattern
  // belongs to this function and has to be destroyed on the path that got one.
  FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, nullptr);
  if (!face) return {};
  FcChar8* family = nullptr;
  std::string out;
  if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch) {
    // The string points into the pattern, so it is copied out before the pattern is destroyed.
    out = reinterpret_cast<const char*>(family);
  }
  FcPatternDestroy(face);
  return out;
}

// One application for the whole program, made with the CJK font named in
// the layer's variable, as the client does at start.
GuiApplication* g_app = nullptr;
// Filled in by the environment's SetUp. Empty means that the font was not found, which leaves the
// variable unset and fails the font test with a message of its own.
std::string g_font_file;

// GoogleTest calls SetUp once before the first test and TearDown once after the last, so the tests
// share one application object, and a test that changed its font or style would affect those that
// follow.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_font_file = CjkFontFile();
    // The variable must be in place before the application object is constructed, because the font
    // test expects the application to have its font without any further call.
    if (!g_font_file.empty()) ::setenv(kGuiFontFileVariable, g_font_file.c_str(), 1);
    g_app = new GuiApplication();
  }
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
    ::unsetenv(kGuiFontFileVariable);
  }
};
// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

TEST(GuiApplication, UsesTheLightFusionTheme) {
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  // A second Fusion style, made apart from the application's, supplies the palette to compare
  // with.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  const QPalette standard = fusion->standardPalette();
  const QPalette palette = QApplication::palette();
  for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                    QPalette::Button, QPalette::ButtonText}) {
    EXPECT_EQ(palette.color(QPalette::Active, role), standard.color(QPalette::Active, role)) << role;
  }
  // Equality with the style's own palette does not tell light from dark, so the lightness, on a
  // scale of 0 to 255, is bounded too: a bright window with dark text.
  EXPECT_GT(palette.color(QPalette::Window).lightness(), 200);
  EXPECT_LT(palette.color(QPalette::WindowText).lightness(), 60);
}

TEST(GuiApplication, FontFileInTheVariableBecomesTheApplicationFont) {
  ASSERT_FALSE(g_font_file.empty()) << "the CJK font package is not installed";
  const std::string family = FirstFamilyOf(g_font_file);
  ASSERT_FALSE(family.empty());
  EXPECT_EQ(QApplication::font().family().toStdString(), family);
  // The font that is actually drawn is that one too.
  EXPECT_EQ(QFontInfo(QApplication::font()).family().toStdString(), family);
  // A widget created after start has to pick the font up without being told, so its resolved
  // family is checked as well as the application's.
  QLabel label;
  EXPECT_EQ(QFontInfo(label.font()).family().toStdString(), family);
}

// The three paths fail in different ways: no such file, a file that is not a font, and an empty
// path. The font is compared after each one, so a failed load may not change it even for a moment
// that outlasts the call.
TEST(GuiApplication, FontFileThatCannotBeLoadedLeavesTheFont) {
  const QFont before = QApplication::font();
  for (const std::string bad : {"/nonexistent/font.ttf", "/etc/hostname", ""}) {
    Error err = SetApplicationFontFromFile(bad);
    EXPECT_TRUE(err.Failed()) << bad;
    EXPECT_EQ(QApplication::font(), before) << bad;
  }
}

TEST(GuiThread, TextsSetFromAWorkerLandAsPlainText) {
  QWidget window;
  auto* label = new QLabel(&window);
  auto* button = new QPushButton("Login", &window);
  auto* line = new QLineEdit(&window);
  auto* plain = new QPlainTextEdit(&window);
  auto* rich = new QTextEdit(&window);
  auto* gone = new QLabel(&window);
  // The text mixes what widgets might interpret: tags that a label could render as rich text, an
  // ampersand that buttons use for shortcuts, quotes, a line break and characters outside ASCII.
  const std::string text = "<b>not bold</b> & \"quoted\"\nsecond line 汉字";
  std::thread worker([&] {
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button),
                       static_cast<QWidget*>(line), static_cast<QWidget*>(plain),
                       static_cast<QWidget*>(rich), static_cast<QWidget*>(gone)}) {
      SetWidgetText(w, text);
    }
  });
  // This join comes before any pumping, so SetWidgetText has to queue its work and return. If it
  // waited for the GUI thread, the join would never end.
  worker.join();
  delete gone;  // destroyed before its text lands: skipped
  const QString want = QString::fromStdString(text);
  // The rich editor is the last surviving widget in the worker's order, so its text is the one to
  // wait for before the other four are checked.
  ASSERT_TRUE(PumpUntil([&] { return rich->toPlainText() == want; }));
  EXPECT_EQ(label->text(), want);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(button->text(), want);
  EXPECT_EQ(line->text(), want);
  EXPECT_EQ(plain->toPlainText(), want);
  EXPECT_EQ(rich->toPlainText(), want);
}

// Covers a waiting call from a worker, then both kinds of call made on the GUI thread itself.
TEST(GuiThread, RunOnGuiThreadRunsThereAndWaitsWhenAsked) {
  QThread* gui = QThread::currentThread();
  std::atomic<bool> finished{false};
  bool ran_on_gui = false, worker_saw_result = false;
  std::thread worker([&] {
    int value = 0;
    const bool ran = RunOnGuiThread([&] {
      ran_on_gui = QThread::currentThread() == gui;
      value = 42;
    }, true);
    // Reading value here is sound because the waiting call returns after the function has run;
    // without the wait it could still be 0.
    worker_saw_result = ran && value == 42;
    finished = true;
  });
  // Pumping has to come before the join: the worker stays inside RunOnGuiThread until this thread
  // runs its function.
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_gui);
  EXPECT_TRUE(worker_saw_result);

  // On the GUI thread a waiting call runs at once; a queued one runs later.
  int order = 0, direct = 0, queued = 0;
  // The queued function is posted first yet must run second. The direct call raises order to 1
  // inside the call, and the pump below then lets the queued one raise it to 2.
  EXPECT_TRUE(RunOnGuiThread([&] { queued = ++order; }, false));
  EXPECT_TRUE(RunOnGuiThread([&] { direct = ++order; }, true));
  EXPECT_EQ(direct, 1);
  ASSERT_TRUE(PumpUntil([&] { return queued != 0; }));
  EXPECT_EQ(queued, 2);
}

TEST(YesNoDialog, WorkerGetsTheAnswerAfterItsActionRanOnTheGuiThread) {
  struct Case {
    QDialogButtonBox::StandardButton press;
    bool want;
  } cases[] = {{QDialogButtonBox::Yes, true}, {QDialogButtonBox::No, false}};
  QWidget window;
  window.resize(500, 700);
  window.show();
  const std::string message = "The bill does not exist remotely,\n but <b>exists</b> locally.";
  for (const auto& c : cases) {
    QThread* gui = QThread::currentThread();
    std::atomic<bool> finished{false};
    std::atomic<int> yes_runs{0}, no_runs{0};
    std::atomic<bool> action_on_gui{false};
    // The answer starts as the opposite of what is wanted, so the check cannot pass on the initial
    // value.
    bool answer = !c.want, action_before_return = false;
    std::thread worker([&] {
      answer = AskYesNo(
          &window, "Reconciliation bill check", QSize(480, 200), message,
          [&] { ++yes_runs, action_on_gui = QThread::currentThread() == gui; },
          [&] { ++no_runs, action_on_gui = QThread::currentThread() == gui; });
      // Taken right after AskYesNo returns: a sum of 1 shows that exactly one of the two actions
      // had already run by then.
      action_before_return = yes_runs + no_runs == 1;
      finished = true;
    });
    QDialog* dialog = nullptr;
    // The predicate also stores the dialog it finds, which the checks below use.
    ASSERT_TRUE(PumpUntil([&] { return (dialog = VisibleDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), "Reconciliation bill check");
    EXPECT_EQ(dialog->size(), QSize(480, 200));
    EXPECT_TRUE(dialog->isModal());
    auto* label = dialog->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), message);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(finished.load());  // still blocked on the answer
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    buttons->button(c.press)->click();
    ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(answer, c.want);
    EXPECT_EQ(yes_runs.load(), c.want ? 1 : 0);
    EXPECT_EQ(no_runs.load(), c.want ? 0 : 1);
    EXPECT_TRUE(action_on_gui.load());
    EXPECT_TRUE(action_before_return);
    // Lets the answered dialog disappear before the next case, whose search for a visible dialog
    // could otherwise find this one.
    PumpUntil([] { return VisibleDialog() == nullptr; });
  }
}

TEST(YesNoDialog, ClosingTheDialogCountsAsNo) {
  std::atomic<bool> finished{false};
  // Both start at the value that would fail the test, so the call itself has to change them.
  bool answer = true, no_ran = false;
  std::thread worker([&] {
    answer = AskYesNo(nullptr, "t", QSize(300, 150), "m", {}, [&] { no_ran = true; });
    finished = true;
  });
  QDialog* dialog = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (dialog = VisibleDialog()) != nullptr; }));
  dialog->close();
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_FALSE(answer);
  EXPECT_TRUE(no_ran);
}

// Here the caller is the thread that must show the dialog and handle the click, so AskYesNo has to
// process events while it waits.
TEST(YesNoDialog, AskingOnTheGuiThreadDoesNotDeadlock) {
  QWidget window;
  window.show();
  bool yes_ran = false;
  // Answered from a timer inside the dialog's own event loop.
  QTimer answerer;
  // Fires every 10 ms and does nothing until the dialog is visible, so it needs no knowledge of
  // when that happens.
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (QDialog* d = VisibleDialog()) d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
  });
  answerer.start(10);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // If the click never ends the dialog, it is rejected after 30 seconds, which turns a hang into a
  // failed test.
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (QDialog* d = VisibleDialog()) d->reject();
  });
  watchdog.start(30000);
  const bool answer = AskYesNo(&window, "t", QSize(480, 200), "m", [&] { yes_ran = true; });
  answerer.stop();
  // A single-shot timer is inactive once it has fired, so an active one shows that the dialog
  // ended through the click.
  EXPECT_TRUE(watchdog.isActive()) << "the dialog was not answered";
  EXPECT_TRUE(answer);
  EXPECT_TRUE(yes_ran);
}

// Refuses the first close of the widget it watches.
class RefuseFirstClose : public QObject {
 public:
  // Returning true keeps the event from the widget, and ignoring it makes close() report a
  // refusal, so the window stays open. Later close events pass through.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close || refused_) return false;
    refused_ = true;
    event->ignore();
    return true;
  }

 private:
  bool refused_ = false;
};

TEST(EventLoop, RunsWhileTheWindowIsHiddenAndReturnsWhenItCloses) {
  auto* window = new QWidget;
  RefuseFirstClose refuser;
  window->installEventFilter(&refuser);
  // The window must survive its own close, because the test deletes it by hand at the end.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->show();
  std::string steps;
  bool watchdog_fired = false;
  // A zero timer fires once the loop runs, so the whole chain of steps takes place inside
  // RunUntilClosed.
  QTimer::singleShot(0, [&] {
    steps += "hide ";
    window->hide();
    // Another window closing while the login window is hidden: with Qt's
    // default rule this would end the loop.
    auto* other = new QWidget;
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    // The pointer is captured by value, since the outer function's local is gone when this one
    // runs; the rest refers to the test's own frame, which outlives the loop.
    QTimer::singleShot(0, [&, other] {
      other->close();
      // The 20 ms gap gives a loop that wrongly took the other window's close as its end the time
      // to stop before "alive" is recorded.
      QTimer::singleShot(20, [&] {
        steps += "alive ";
        window->show();
        // A close that the window refuses keeps the loop going too.
        QTimer::singleShot(0, [&] {
          steps += "refused ";
          window->close();
          QTimer::singleShot(20, [&] {
            steps += "close";
            // The filter has used up its one refusal, so this close goes through and ends the
            // loop.
            window->close();
          });
        });
      });
    });
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    watchdog_fired = true;
    // Exits with 1, so a loop ended by the watchdog also differs in status from the expected 0.
    QCoreApplication::exit(1);
  });
  watchdog.start(30000);
  const int status = g_app->RunUntilClosed(window);
  EXPECT_FALSE(watchdog_fired);
  EXPECT_EQ(status, 0);
  // A loop that ended early would leave a shorter string, for example "hide " if the other
  // window's close had stopped it.
  EXPECT_EQ(steps, "hide alive refused close");
  delete window;
}

}  // namespace
}  // namespace varkel::platform
