#include "client/login.hpp"

#include <openssl/crypto.h>

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "channel/bill.hpp"
#include "client/bill_store.hpp"
#include "client/login_window.hpp"
#include "client/payment_window.hpp"
#include "client/user.hpp"
#include "platform/core/bytes.hpp"
#include "platform/gui/gui.hpp"
#include "protocol/address.hpp"
#include "protocol/resolution.hpp"

namespace varkel::client {

std::atomic<bool> loginInProgress{false};

namespace {

// Wipes a text that held the key or password when the login ends.
class CleansedText {
 public:
  explicit CleansedText(std::string& text) : text_(text) {}
  // The whole buffer: a short text lives in the string's own storage, and
  // trimming or moving may leave bytes behind its end.
  ~CleansedText() { CleanseText(text_); }
  CleansedText(const CleansedText&) = delete;
  CleansedText& operator=(const CleansedText&) = delete;

 private:
  std::string& text_;
};

QWidget* WindowOf(const std::shared_ptr<GuiHandle>& handle) {
  auto* qt = dynamic_cast<QtWindowHandle*>(handle.get());
  return qt ? qt->window.data() : nullptr;
}

bool AskBill(const LoginEnv& env, const std::shared_ptr<GuiHandle>& loginWindow, const std::string& message,
             const std::function<void()>& on_yes) {
  QWidget* window = WindowOf(loginWindow);
  if (env.billDialog) return env.billDialog(window, message, on_yes);
  return platform::AskYesNo(window, kBillDialogTitle, QSize(480, 200), message, on_yes);
}

void StartButtonReset(QPointer<QPushButton> button, std::chrono::milliseconds after) {
  std::thread([button, after] {
    std::this_thread::sleep_for(after);
    platform::RunOnGuiThread(
        [button] {
          if (button) {
            button->setText("Login");
            button->repaint();
          }
        },
        false);
    loginInProgress.store(false);
  }).detach();
}

}  // namespace

void CleanseText(std::string& text) { OPENSSL_cleanse(text.data(), text.capacity()); }

// The key text passes here too, so the trim takes no branch on it.
std::string trimInput(std::string_view text) { return account::TrimLoginText(text); }

Error HandlerLogin(std::string address, std::string key, std::string bill, std::shared_ptr<GuiHandle> app,
                   std::shared_ptr<GuiHandle> loginWindow, QPointer<QPushButton> button, const LoginEnv& env) {
  CleansedText key_guard(key);
  if (loginInProgress.exchange(true)) return Ok();

  QPointer<QPushButton> caption = std::move(button);
  platform::RunOnGuiThread(
      [caption] {
        if (caption) {
          caption->setText("waiting...");
          caption->repaint();
        }
      },
      false);
  const ClientSettingsPtr settings = env.settings ? env.settings : DefaultClientSettings();
  StartButtonReset(caption, settings->login_click_guard);

  address = trimInput(address);
  std::string trimmed_key = trimInput(key);
  CleansedText trimmed_key_guard(trimmed_key);
  bill = trimInput(bill);

  if (address.empty()) return Error("Please enter the channel address.");
  if (trimmed_key.empty()) return Error("Please enter the Private key or Password.");

  BillPtr entered;
  if (!bill.empty()) {
    Result<Buffer> bytes = FromHex(bill);
    if (bytes.Failed()) return Error("billdata format error");
    auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(*bytes, 0);
    if (parsed.Failed()) return Error::Format("billdata parse error: {}", parsed.Err().Text());
    entered = parsed->Bill;
  }

  Result<protocol::ChannelAccountAddress> addr = protocol::ParseChannelAccountAddress(address);
  if (addr.Failed()) return Error::Format("Parse channel account address error: \n{}", addr.Err().Text());

  Result<account::Account> made = account::GetAccountByPrivateKeyOrPassword(trimmed_key);
  if (made.Failed()) return made.Err();
  auto account = std::make_shared<const account::Account>(std::move(made).Value());
  if (account->Address != addr->Address.Bytes) return Error("Private key or Password error.");

  const std::string& base_url = settings->login_resolution_base_url;
  auto info = protocol::RequestChannelAndSernodeInfoFromLoginResolutionApi(
      base_url, addr->ChannelId, addr->ServicerName.Value(), settings->ResolutionHttp());
  if (info.Failed()) return Error::Format("request {} login resolution error: {}", base_url, info.Err().Text());

  // The record must name us as one of its ends, or the page would show and
  // spend the other end's side.
  if (Result<bool> end = OwnAddressIsLeft(info->channel, addr->Address); end.Failed()) return end.Err();

  // A typed bill may become the channel's starting bill: it must be this
  // channel's current bill, signed by both ends, like any bill the client
  // keeps.
  if (entered) {
    if (Error err = CheckBillOfChannel(*entered, info->channel))
      return Error::Format("billdata parse error: {}", err.Text());
  }

  DurnquistUserPtr user = CreateDurnquistUser(account, *addr, info->channel, settings);
  // Before the bill file is read or changed: another session of the channel
  // may be writing it.
  if (Error err = user->TakeChannel()) return err;

  // Told on the page once it is open: why the login did not go by the file.
  std::vector<std::string> notes;
  const auto note_kept = [&notes](const std::string& kept) {
    if (!kept.empty())
      notes.push_back(fmt::format("The bill file that does not verify as this channel's bill is kept as {}.", kept));
  };
  Error unusable;
  BillPtr local = user->LoadLastBillFromDisk(&unusable);
  // A stored bill that does not stand as the channel's bill (one of an
  // earlier reuse version the user keeps, or one that does not verify) is
  // still the user's local bill: it takes part in the dialogs below, so a
  // lost or damaged state is never passed over in silence. The channel never
  // starts from it.
  bool local_stands = local && !unusable;
  if (local && local->GetReuseVersion() != info->channel.ReuseVersion.V) {
    AskBill(env, loginWindow, kBillExpired, [&] {
      std::string kept;
      (void)user->DeleteLastBillOnDisk(&kept);
      note_kept(kept);
      local = nullptr;
    });
  } else if (local && !local_stands) {
    notes.push_back(fmt::format("The stored bill does not verify as this channel's bill ({}).", unusable.Text()));
  }

  const std::string url =
      fmt::format("{}://{}/customer/connect", settings->servicer_scheme, info->sernode.Gateway.Value());
  if (Error err = user->ConnectServicer(url)) return Error::Format("Connect servicer {} error: {}", url, err.Text());

  // Checked by ConnectServicer: the channel's current bill, signed by both
  // ends.
  BillPtr remote = user->GetReconciliationBalanceBillAfterLoginFromRemote();

  const auto older = [](const BillPtr& a, const BillPtr& b) {
    return a->GetReuseVersion() < b->GetReuseVersion() || a->GetAutoNumber() < b->GetAutoNumber();
  };
  if (entered) {
    const auto take_entered = [&] {
      local = entered;
      local_stands = true;
    };
    if (local && older(entered, local)) {
      AskBill(env, loginWindow, kBillEnteredOlder, take_entered);
    } else {
      take_entered();
    }
  }

  // The servicer's bill to write to the bill file before the channel starts.
  BillPtr store_remote;
  if (remote) {
    const char* dialog = nullptr;
    if (!local) {
      dialog = kBillNoLocal;
    } else if (older(local, remote)) {
      dialog = kBillLocalLags;
    } else if (older(remote, local)) {
      dialog = kBillLocalAhead;
    } else if (!local_stands) {
      // Of one reuse version and serial number with the servicer's verified
      // bill: the channel starts from that, and the file takes it.
      notes.push_back(fmt::format(
          "The login starts from the payment service provider's bill of the same reuse version {} and serial "
          "number {}.",
          remote->GetReuseVersion(), remote->GetAutoNumber()));
      local = remote;
      local_stands = true;
      store_remote = remote;
    } else if (BillHexText(*local) != BillHexText(*remote)) {
      notes.push_back(fmt::format(
          "The payment service provider holds another bill of serial number {}; the local one is used.",
          local->GetAutoNumber()));
    }
    if (dialog) {
      const bool yes = AskBill(env, loginWindow, dialog, [&] {
        local = remote;
        local_stands = true;
        store_remote = remote;
      });
      if (!yes) {
        user->Logout();
        return Ok();
      }
    }
  } else if (local) {
    AskBill(env, loginWindow, kBillNoRemote, [] {});
    user->Logout();
    return Ok();
  }

  // Starting from a bill the file does not hold would fail every later
  // payment's serial check and leave its bill stored nowhere. A typed bill
  // the login takes becomes the stored bill too, for the same reason.
  BillPtr to_store = store_remote ? store_remote : (entered && local == entered ? entered : nullptr);
  if (to_store) {
    std::string kept;
    Error saved = user->SaveLastBillToDisk(to_store, &kept);
    note_kept(kept);
    if (saved) {
      user->Logout();
      return Error::Format("save bill to disk error: {}", saved.Text());
    }
  }
  // Every road above replaces a local bill that does not stand; should one
  // be left, the channel must not start from it.
  if (local && !local_stands) {
    user->Logout();
    return Error("The stored bill does not verify as this channel's bill; the login cannot start from it.");
  }

  // The page's first view and the channel side show one bill: the one the
  // channel starts from.
  user->ChannelSide()->SetReconciliationBill(local);

  DurnquistClientPtr client = CreateDurnquistClient(std::move(app), loginWindow, user);
  if (env.showWindow) {
    env.showWindow(client);
  } else {
    ShowWindow(client);
  }

  for (const std::string& note : notes) {
    std::fprintf(stderr, "%s\n", note.c_str());
    client->ShowLogString(note, false, true);
  }
  client->startMsgHandler();
  user->ChannelSide()->StartMessageListen();

  // A payment window closed already has had its watcher log out and show
  // the login window; hiding it then would leave no window at all.
  QPointer<QWidget> window(WindowOf(loginWindow));
  platform::RunOnGuiThread(
      [window, user] {
        if (window && !user->IsClosed()) window->hide();
      },
      true);
  return Ok();
}

}  // namespace varkel::client
