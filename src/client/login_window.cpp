#include "client/login_window.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

#include "client/bill_store.hpp"
#include "platform/gui/gui.hpp"

namespace varkel::client {

namespace {

constexpr const char* kSampleAddress =
    "1PT6T6f1DPjTamT2dGyWDNAGDGbQCsuhV4_0a1b2c3d4e5f60718293a4b5c6d7e8f9_servicer1";

QLabel* Label(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* Heading(const char* text, QWidget* parent) {
  QLabel* label = Label(text, parent);
  label->setAlignment(Qt::AlignHCenter);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QPlainTextEdit* CharWrappingEntry(QWidget* parent) {
  auto* entry = new QPlainTextEdit(parent);
  entry->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  entry->setWordWrapMode(QTextOption::WrapAnywhere);
  // Tab walks the form as in every other entry; a typed tab would only
  // spoil the address or the bill text.
  entry->setTabChangesFocus(true);
  return entry;
}

std::string TextOf(const QPlainTextEdit* entry) { return entry->toPlainText().toStdString(); }

}  // namespace

void NewVScrollAndShowWindow(QWidget* window, QSize size, QWidget* content) {
  window->resize(size);
  auto* scroll = new QScrollArea(window);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidget(content);
  scroll->resize(size);
  delete window->layout();
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  window->show();
}

LoginTab createLoginTab(const std::shared_ptr<QtApplicationHandle>& app, QWidget* loginWindow,
                        std::shared_ptr<const LoginEnv> env) {
  LoginTab tab;
  tab.content = new QWidget;
  auto* box = new QVBoxLayout(tab.content);
  box->addWidget(Heading("\nChannel account login", tab.content));
  box->addWidget(Label("Varkel Channel Address:", tab.content));
  tab.address = CharWrappingEntry(tab.content);
  tab.address->setPlaceholderText(QString("example: ") + kSampleAddress);
  box->addWidget(tab.address);
  box->addWidget(Label("\nPrivate key or Password:", tab.content));
  tab.key = new QLineEdit(tab.content);
  tab.key->setEchoMode(QLineEdit::Password);
  box->addWidget(tab.key);
  box->addWidget(Label("\nReconciliation or payment bill:", tab.content));
  tab.bill = CharWrappingEntry(tab.content);
  tab.bill->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tab.bill->setPlaceholderText("Optional: reconciliation or payment bill hex data");
  box->addWidget(tab.bill);
  tab.button = new QPushButton("Login", tab.content);
  box->addWidget(tab.button);
  tab.errorBox = CharWrappingEntry(tab.content);
  box->addWidget(tab.errorBox);

  auto window_handle = std::make_shared<QtWindowHandle>(loginWindow);
  QPointer<QLineEdit> key = tab.key;
  QPointer<QPlainTextEdit> bill = tab.bill;
  QPointer<QPlainTextEdit> errorBox = tab.errorBox;
  QPointer<QPlainTextEdit> address = tab.address;
  QPointer<QPushButton> button = tab.button;
  QObject::connect(tab.button, &QPushButton::clicked, tab.content,
                   [app, window_handle, env, key, bill, errorBox, address, button] {
                     if (!key || !bill || !address || !button) return;
                     std::string address_text = TextOf(address);
                     std::string key_text = key->text().toStdString();
                     std::string bill_text = TextOf(bill);
                     std::thread([=, key_text = std::move(key_text)]() mutable {
                       Error err = HandlerLogin(std::move(address_text), key_text, std::move(bill_text), app,
                                                window_handle, button, *env);
                       CleanseText(key_text);
                       if (err) {
                         platform::SetWidgetText(errorBox.data(), err.Text());
                         return;
                       }
                       platform::RunOnGuiThread(
                           [key, bill, errorBox] {
                             if (key) key->clear();
                             if (bill) bill->clear();
                             if (errorBox) {
                               errorBox->clear();
                               errorBox->repaint();
                             }
                           },
                           false);
                     }).detach();
                     CleanseText(key_text);  // what the move left behind
                   });
  return tab;
}

ExportBillTab createOutputBillTab(QWidget* /*loginWindow*/, ClientSettingsPtr settings) {
  ExportBillTab tab;
  tab.content = new QWidget;
  auto* box = new QVBoxLayout(tab.content);
  box->addWidget(Heading("\nExport locally stored payment bill", tab.content));
  box->addWidget(Label("Channel ID:", tab.content));
  tab.channelId = new QLineEdit(tab.content);
  box->addWidget(tab.channelId);
  tab.button = new QPushButton("Export", tab.content);
  box->addWidget(tab.button);
  tab.result = CharWrappingEntry(tab.content);
  box->addWidget(tab.result);

  QLineEdit* id = tab.channelId;
  QPlainTextEdit* result = tab.result;
  if (!settings) settings = DefaultClientSettings();
  QObject::connect(tab.button, &QPushButton::clicked, tab.content, [id, result, settings] {
    result->setPlainText(QString::fromStdString(ExportBillText(*settings, id->text().toStdString())));
    result->repaint();
  });
  return tab;
}

LoginWindow CreateShowRunLoginWindow(const std::shared_ptr<QtApplicationHandle>& app,
                                     std::shared_ptr<const LoginEnv> env) {
  if (!env) env = std::make_shared<LoginEnv>();
  LoginWindow out;
  out.window = new QWidget;
  out.window->setWindowTitle(kLoginWindowTitle);
  out.tabs = new QTabWidget;
  out.login = createLoginTab(app, out.window, env);
  out.exportBill = createOutputBillTab(out.window, env->settings);
  out.tabs->addTab(out.login.content, "Login");
  out.tabs->addTab(out.exportBill.content, "Export bill");
  NewVScrollAndShowWindow(out.window, kLoginWindowSize, out.tabs);
  return out;
}

}  // namespace varkel::client
