#include "platform/gui/gui.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace varkel::platform {
namespace {

// Guards the application's lifetime against calls from other threads.
std::mutex g_app_mu;
QApplication* g_app = nullptr;

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_arg0[] = "varkel";
char* g_argv[] = {g_arg0, nullptr};

// What Qt says while the window system comes up. A platform that cannot
// be started is a fatal message, after which Qt would abort with advice
// about reinstalling; the user hears instead, in one line, that there is no
// display, and the process ends with a failure status.
struct StartNote {
  QtMsgType type;
  std::string category;
  std::string text;
};
std::mutex g_start_mu;
std::vector<StartNote> g_start_notes;

std::string NoDisplayLine(const std::vector<StartNote>& notes, const std::string& fatal) {
  const char* display = std::getenv("DISPLAY");
  for (const StartNote& note : notes) {
    if (note.text.rfind("could not connect to display", 0) != 0) continue;
    if (!display || !*display) {
      return "No display: the program shows its windows on a desktop session, and DISPLAY is not set.";
    }
    return fmt::format("No display: cannot connect to the display \"{}\" to show the program's windows.", display);
  }
  std::string reason = notes.empty() ? fatal : notes.front().text;
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return fmt::format("No display: the window system could not be started ({}).", reason);
}

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(g_start_mu);
  if (type != QtFatalMsg) {
    g_start_notes.push_back({type, context.category ? context.category : "", text.toStdString()});
    return;
  }
  std::fprintf(stderr, "%s\n", NoDisplayLine(g_start_notes, text.toStdString()).c_str());
  std::fflush(stderr);
  std::_Exit(kNoDisplayExitStatus);
}

// Hands the notes of a start that went through to the handler that was in
// place before, as Qt would have.
void ReplayStartNotes() {
  std::vector<StartNote> notes;
  {
    std::lock_guard lock(g_start_mu);
    notes.swap(g_start_notes);
  }
  for (const StartNote& note : notes) {
    QMessageLogger logger(nullptr, 0, nullptr, note.category.empty() ? "default" : note.category.c_str());
    switch (note.type) {
      case QtDebugMsg: logger.debug("%s", note.text.c_str()); break;
      case QtInfoMsg: logger.info("%s", note.text.c_str()); break;
      case QtWarningMsg: logger.warning("%s", note.text.c_str()); break;
      default: logger.critical("%s", note.text.c_str()); break;
    }
  }
}

bool OnGuiThread() {
  std::lock_guard lock(g_app_mu);
  return g_app && QThread::currentThread() == g_app->thread();
}

// A call queued for the GUI thread. If the application ends before its turn
// the queued event is dropped and the waiter hears false.
struct GuiCall {
  std::function<void()> fn;
  std::promise<bool> done;
  bool settled = false;
  ~GuiCall() {
    if (!settled) done.set_value(false);
  }
  void Run() {
    fn();
    settled = true;
    done.set_value(true);
  }
};

bool Post(std::function<void()> fn, std::future<bool>* done) {
  auto call = std::make_shared<GuiCall>();
  call->fn = std::move(fn);
  if (done) *done = call->done.get_future();
  std::lock_guard lock(g_app_mu);
  if (!g_app) return false;
  QMetaObject::invokeMethod(g_app, [call] { call->Run(); }, Qt::QueuedConnection);
  return true;
}

// Ends the loop once the watched window has really closed; a close that the
// window ignores, or a plain hide, keeps it running.
class CloseWatcher : public QObject {
 public:
  explicit CloseWatcher(QWidget* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Close) {
      QPointer<QWidget> window = window_;
      QMetaObject::invokeMethod(
          this, [window] {
            if (!window || !window->isVisible()) QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

struct DialogAnswer {
  std::promise<bool> answer;
  bool settled = false;
  void Settle(bool yes) {
    if (settled) return;
    settled = true;
    answer.set_value(yes);
  }
  ~DialogAnswer() { Settle(false); }
};

// Builds and opens the dialog on the GUI thread. The answer's action runs
// before the answer is settled.
QDialog* OpenDialog(QWidget* parent, const std::string& title, QSize size,
                    const std::string& message, std::function<void()> on_yes,
                    std::function<void()> on_no, std::shared_ptr<DialogAnswer> answer) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(dialog);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(QString::fromStdString(message));
  layout->addWidget(label, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, answer, on_yes = std::move(on_yes), on_no = std::move(on_no)](int result) {
                     const bool yes = result == QDialog::Accepted;
                     if (!answer->settled) {
                       if (yes && on_yes) on_yes();
                       if (!yes && on_no) on_no();
                     }
                     answer->Settle(yes);
                     dialog->deleteLater();
                   });
  // Destroyed unanswered (the application ends): the waiter hears No.
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer->Settle(false); });
  dialog->resize(size);
  return dialog;
}

}  // namespace

struct GuiApplication::Impl {
  std::unique_ptr<QApplication> app;
};

GuiApplication::GuiApplication() : impl_(std::make_unique<Impl>()) {
  const QtMessageHandler before = qInstallMessageHandler(StartMessage);
  impl_->app = std::make_unique<QApplication>(g_argc, g_argv);
  qInstallMessageHandler(before);
  ReplayStartNotes();
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QApplication::setPalette(QApplication::style()->standardPalette());
  if (const char* font = std::getenv(kGuiFontFileVariable); font && *font) {
    (void)SetApplicationFontFromFile(font);
  }
  std::lock_guard lock(g_app_mu);
  g_app = impl_->app.get();
}

GuiApplication::~GuiApplication() {
  {
    std::lock_guard lock(g_app_mu);
    g_app = nullptr;
  }
  impl_->app.reset();
}

QApplication& GuiApplication::App() { return *impl_->app; }

int GuiApplication::RunUntilClosed(QWidget* window) {
  if (!window) return 0;
  QApplication::setQuitOnLastWindowClosed(false);
  CloseWatcher watcher(window);
  window->installEventFilter(&watcher);
  QPointer<QWidget> guard(window);
  auto destroyed = QObject::connect(window, &QObject::destroyed, &watcher,
                                    [] { QCoreApplication::exit(0); });
  const int status = QApplication::exec();
  if (guard) {
    guard->removeEventFilter(&watcher);
    QObject::disconnect(destroyed);
  }
  return status;
}

Error SetApplicationFontFromFile(const std::string& path) {
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path));
  if (id < 0) return Error::Format("font file {} cannot be loaded", path);
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) return Error::Format("font file {} holds no font family", path);
  QFont font = QApplication::font();
  font.setFamilies({families.first()});
  QApplication::setFont(font);
  return Ok();
}

bool RunOnGuiThread(std::function<void()> fn, bool wait) {
  if (wait && OnGuiThread()) {
    fn();
    return true;
  }
  std::future<bool> done;
  if (!Post(std::move(fn), wait ? &done : nullptr)) return false;
  return wait ? done.get() : true;
}

void SetWidgetText(QWidget* widget, std::string text) {
  if (!widget) return;
  QPointer<QWidget> target(widget);
  (void)Post(
      [target, text = std::move(text)] {
        if (!target) return;
        const QString value = QString::fromStdString(text);
        if (auto* label = qobject_cast<QLabel*>(target.data())) {
          label->setTextFormat(Qt::PlainText);
          label->setText(value);
        } else if (auto* button = qobject_cast<QAbstractButton*>(target.data())) {
          button->setText(value);
        } else if (auto* line = qobject_cast<QLineEdit*>(target.data())) {
          line->setText(value);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(target.data())) {
          plain->setPlainText(value);
        } else if (auto* rich = qobject_cast<QTextEdit*>(target.data())) {
          rich->setPlainText(value);
        }
      },
      nullptr);
}

bool AskYesNo(QWidget* parent, const std::string& title, QSize size, const std::string& message,
              std::function<void()> on_yes, std::function<void()> on_no) {
  auto answer = std::make_shared<DialogAnswer>();
  std::future<bool> result = answer->answer.get_future();
  if (OnGuiThread()) {
    QPointer<QDialog> dialog =
        OpenDialog(parent, title, size, message, std::move(on_yes), std::move(on_no), answer);
    answer.reset();
    dialog->exec();
    return result.get();
  }
  QPointer<QWidget> owner(parent);
  const bool posted = Post(
      [owner, had_parent = parent != nullptr, title, size, message, on_yes = std::move(on_yes),
       on_no = std::move(on_no), answer]() mutable {
        if (had_parent && !owner) return;  // the window is gone: No, no action
        QDialog* dialog = OpenDialog(owner.data(), title, size, message, std::move(on_yes),
                                     std::move(on_no), std::move(answer));
        dialog->open();
      },
      nullptr);
  answer.reset();
  if (!posted) return false;
  return result.get();
}

}  // namespace varkel::platform
