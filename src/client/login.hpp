#pragma once
// One login: checks the inputs, resolves the channel, connects to the
// servicer, settles the bill to start from and opens the payment window.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/settings.hpp"
#include "platform/core/error.hpp"

#include <QPointer>
#include <QPushButton>

class QWidget;

namespace varkel::client {

inline constexpr const char* kBillDialogTitle = "Reconciliation bill check";

inline constexpr const char* kBillExpired = "Your local reconciliation bill has expired.\n Are you sure to delete it?";
inline constexpr const char* kBillEnteredOlder =
    "The reconciliation bill version entered\n is older than that saved locally. \nDo you want to force the entered\n "
    "bill to be used?";
inline constexpr const char* kBillNoLocal =
    "There is no reconciliation bill \nin the local area. \nDo you want to use the reconciliation bill \nsent by your "
    "payment service provider?";
inline constexpr const char* kBillLocalLags =
    "The serial number of the local \nreconciliation bill lags behind that \nof the remote reconciliation bill. \nIs it "
    "mandatory to use the reconciliation bill\n sent by your payment service provider?";
inline constexpr const char* kBillLocalAhead =
    "The serial number of the local reconciliation bill\n is higher than that of the remote reconciliation bill.\n Is "
    "it mandatory to use the reconciliation bill\n sent by your payment service provider?";
inline constexpr const char* kBillNoRemote =
    "The bill does not exist remotely,\n but exists locally.\n Please contact your payment\n service provider for "
    "processing.";

// Set while a login started less than the click guard ago; shared by all clicks.
extern std::atomic<bool> loginInProgress;

struct LoginEnv {
  ClientSettingsPtr settings = DefaultClientSettings();
  // Shows a bill dialog with the message and waits for the answer; on yes it
  // runs `on_yes` before returning true. Empty: a yes/no dialog on the login
  // window.
  std::function<bool(QWidget* loginWindow, const std::string& message, const std::function<void()>& on_yes)>
      billDialog;
  // Opens the payment window for the new client. Empty: ShowWindow.
  std::function<void(const DurnquistClientPtr& client)> showWindow;
};

// Wipes a text that held a key or password, its whole buffer.
void CleanseText(std::string& text);

// Spaces and line feeds off both ends; nothing else.
std::string trimInput(std::string_view text);

// No error: the login went through, or it was ended without a text (a click
// during loginInProgress, a refusal in a bill dialog).
Error HandlerLogin(std::string address, std::string key, std::string bill, std::shared_ptr<GuiHandle> app,
                   std::shared_ptr<GuiHandle> loginWindow, QPointer<QPushButton> button, const LoginEnv& env);

}  // namespace varkel::client
