#include "client/payment_page.hpp"

#include "platform/browser/browser.hpp"

namespace varkel::client {

namespace {

constexpr std::string_view kExplorerMark = "__EXPLORER_BASE__";

// The whole page. Every text from the host is set with textContent, so
// markup in it is shown, never run.
constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html lang="en" translate="no">
<head>
<meta charset="utf-8">
<meta name="google" content="notranslate">
<title>Varkel durnquist client</title>
<style>
* { box-sizing: border-box; }
html, body { margin: 0; padding: 0; font-family: sans-serif; font-size: 14px; color: #222; background: #fff; }
#main { position: relative; width: 960px; height: 640px; overflow: hidden; }
#left { position: absolute; left: 0; top: 0; width: 600px; height: 616px; padding: 12px; overflow: auto; }
#right { position: absolute; left: 600px; top: 0; width: 360px; height: 616px; padding: 8px 12px; background: #eee; }
#statusbar { position: absolute; left: 0; top: 616px; width: 960px; height: 24px; line-height: 24px; padding: 0 10px;
  border-top: 1px solid #ccc; background: #f6f6f6; color: #555; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.block { margin-bottom: 12px; }
#balanceblock { background: #1f5f3a; color: #dfe; padding: 12px 14px; border-radius: 6px; }
#balance { font-size: 26px; font-weight: bold; color: #fff; }
#capacity { color: goldenrod; font-weight: bold; }
.line { margin: 4px 0; word-break: break-all; }
#chanidlink { color: #1660c0; }
#viewfull { display: inline-block; width: 20px; height: 20px; line-height: 18px; padding: 0; border-radius: 50%;
  border: 1px solid #888; background: #fff; cursor: pointer; font-size: 12px; vertical-align: middle; }
#billbox { width: 100%; height: 68px; font-family: monospace; font-size: 11px; resize: none; word-break: break-all; }
h3 { margin: 10px 0 6px; font-size: 15px; }
.switch { display: inline-block; width: 46px; height: 24px; border-radius: 12px; background: #bbb; position: relative;
  cursor: pointer; vertical-align: middle; }
.switch.on { background: #2a7be4; }
.switch .knob { position: absolute; top: 2px; left: 2px; width: 20px; height: 20px; border-radius: 50%; background: #fff; }
.switch.on .knob { left: 24px; }
#collecttextOn { color: green; }
#collecttextOff { color: #c00; }
input.text { width: 100%; padding: 6px; margin: 4px 0; font-size: 14px; }
#amountrow { display: flex; gap: 8px; align-items: center; }
#amountrow input { flex: 1; }
#transferbtn { padding: 6px 16px; background: #2a7be4; color: #fff; border: 0; border-radius: 4px; cursor: pointer; }
#transferbtn.blocked { background: #999; cursor: default; }
#paymenterror { color: #c00; min-height: 18px; word-break: break-all; }
#logpanel { height: 590px; overflow-y: scroll; background: #fff; border: 1px solid #ccc; padding: 6px;
  font-size: 12px; transition: background-color 0.2s; }
#logpanel p { margin: 2px 0; color: #888; word-break: break-all; white-space: pre-wrap; }
#logpanel p.success { color: green; }
#logpanel p.error { color: #c00; }
#logpanel.flash { background: #ffffcc; }
.overlay { display: none; position: fixed; left: 0; top: 0; width: 100%; height: 100%; }
#logoutoverlay { background: rgba(255,255,255,0.85); z-index: 20; text-align: center; padding-top: 240px; }
#pathsoverlay { background: rgba(0,0,0,0.3); z-index: 10; }
#pathspanel { width: 700px; height: 540px; margin: 50px auto 0; overflow: auto; background: #fff; border-radius: 6px; padding: 14px; }
#pathlist .pathitem { border: 1px dashed transparent; padding: 8px; margin: 4px 0; cursor: pointer; word-break: break-all; white-space: pre-wrap; }
#pathlist .pathitem.active { background: #d9f7d9; border-color: darkgreen; }
#pathbuttons { margin-top: 12px; text-align: right; }
#pathbuttons button { padding: 6px 16px; margin-left: 8px; }
</style>
</head>
<body>
<div id="main">
  <div id="left">
    <div id="balanceblock" class="block">
      <div class="line">Channel balance: <span id="balance">₰0:0</span></div>
      <div class="line">Collection capacity: <span id="capacity">₰0:0</span></div>
    </div>
    <div id="identity" class="block">
      <div class="line">Channel ID: <a id="chanidlink" target="_blank" rel="noopener noreferrer" href="#"><span id="chanid">-</span></a></div>
      <div class="line">Collection address: <span id="address">-</span>
        <button id="viewfull" type="button" title="View target path address">↵</button></div>
    </div>
    <div id="billblock" class="block">
      <div class="line">[Reconciliation meta info] Reuse version: <span id="reuseversion">0</span>, Bill serial number: <span id="billserial">0</span></div>
      <div id="billnone">bill not exist yet.</div>
      <textarea id="billbox" readonly style="display:none"></textarea>
    </div>
    <h3>Collection:</h3>
    <div class="block">
      <span id="collectswitch" class="switch on"><span class="knob"></span></span>
      <span id="collecttextOn">✓ Enabled automatic collection</span>
      <span id="collecttextOff" style="display:none">✗ Collection has been closed, you cannot receive funds</span>
    </div>
    <h3>Payment:</h3>
    <div class="block">
      <input id="targetaddr" class="text" type="text" placeholder="Target channel collection address">
      <div id="amountrow">
        <input id="amount" class="text" type="text" placeholder="Amount: ₰125:246 or 1.25">
        <button id="transferbtn" type="button">Start transfer</button>
      </div>
      <div id="paymenterror"></div>
    </div>
  </div>
  <div id="right">
    <h3>Log printing:</h3>
    <div id="logpanel"><p>connect to server successfully!</p></div>
  </div>
  <div id="statusbar"></div>
  <div id="pathsoverlay" class="overlay">
    <div id="pathspanel">
      <h3>Select and confirm your payment</h3>
      <div id="checkline" class="line"></div>
      <div class="line">Note: Please select a payment path. If it fails, you can try to select another path to initiate payment again. Once the payment is successful, it is irrevocable.</div>
      <div id="pathlist"></div>
      <div id="pathbuttons">
        <button id="pathcancel" type="button">Cancel</button>
        <button id="pathconfirm" type="button">Confirm payment</button>
      </div>
    </div>
  </div>
  <div id="logoutoverlay" class="overlay"><h2>Please close the window and login again.</h2></div>
</div>
<script>
"use strict";
const EXPLORER_BASE = __EXPLORER_BASE__;
const $ = (id) => document.getElementById(id);
const pageState = { chosenPath: 0, collectionOn: true, transferBlocked: false, fullAddressShown: false };

function asText(v) { return (v === undefined || v === null) ? "" : String(v); }

function InitAccount(channelId, address) {
  const id = asText(channelId);
  $("chanid").textContent = id;
  $("chanidlink").href = EXPLORER_BASE + "/channel/" + encodeURIComponent(id);
  $("address").textContent = asText(address);
}

function UpdateBalance(balance, capacity, reuseVersion, serialNumber, billHex) {
  $("balance").textContent = asText(balance);
  $("capacity").textContent = asText(capacity);
  $("reuseversion").textContent = asText(reuseVersion);
  $("billserial").textContent = asText(serialNumber);
  const hex = asText(billHex);
  if (hex !== "") {
    $("billbox").value = hex;
    $("billbox").style.display = "";
    $("billnone").style.display = "none";
  } else {
    $("billbox").value = "";
    $("billbox").style.display = "none";
    $("billnone").style.display = "";
  }
}

function ShowLogOnPrint(line, ok, error) {
  const p = document.createElement("p");
  p.textContent = asText(line);
  if (error) p.className = "error";
  else if (ok) p.className = "success";
  const panel = $("logpanel");
  panel.appendChild(p);
  panel.scrollTop = panel.scrollHeight;
}

function ShowStatusLog(text) { $("statusbar").textContent = asText(text); }

function ShowPaymentError(text) { $("paymenterror").textContent = asText(text); }

function choosePath(item, n) {
  for (const other of $("pathlist").children) other.classList.remove("active");
  item.classList.add("active");
  pageState.chosenPath = n;
}

function SelectPaymentPaths(note, paths) {
  pageState.chosenPath = 0;
  const list = $("pathlist");
  list.replaceChildren();
  const items = Array.isArray(paths) ? paths : [];
  items.forEach((text, i) => {
    const n = i + 1;
    const item = document.createElement("label");
    item.className = "pathitem";
    item.style.display = "block";
    const radio = document.createElement("input");
    radio.type = "radio";
    radio.name = "paypath";
    radio.value = String(n);
    const span = document.createElement("span");
    span.textContent = " " + asText(text);
    item.appendChild(radio);
    item.appendChild(span);
    item.addEventListener("click", () => { radio.checked = true; choosePath(item, n); });
    list.appendChild(item);
  });
  $("checkline").textContent = "Check: " + asText(note);
  $("pathsoverlay").style.display = "block";
}

function Logout(tip) {
  $("logoutoverlay").style.display = "block";
  const text = asText(tip);
  setTimeout(() => {
    alert("[Logout Attention] " + (text !== "" ? text : "You have logged out. Please login again to collect money"));
    window.close();
  }, 100);
}

function showCollection() {
  $("collectswitch").classList.toggle("on", pageState.collectionOn);
  $("collecttextOn").style.display = pageState.collectionOn ? "" : "none";
  $("collecttextOff").style.display = pageState.collectionOn ? "none" : "";
}

$("collectswitch").addEventListener("click", () => {
  pageState.collectionOn = !pageState.collectionOn;
  showCollection();
  ChangeAutoCollection(pageState.collectionOn ? 1 : 0);
});

function unblockTransfer() {
  pageState.transferBlocked = false;
  $("transferbtn").classList.remove("blocked");
}

let transferTimer = null;
$("transferbtn").addEventListener("click", async () => {
  if (pageState.transferBlocked) return;
  pageState.transferBlocked = true;
  $("transferbtn").classList.add("blocked");
  if (transferTimer !== null) clearTimeout(transferTimer);
  transferTimer = setTimeout(() => { transferTimer = null; unblockTransfer(); }, 2000);
  let result = "";
  try {
    result = asText(await PrequeryPayment($("targetaddr").value, $("amount").value));
  } catch (e) {
    result = asText(e && e.message ? e.message : e);
  }
  if (result !== "") {
    ShowPaymentError(result);
  } else {
    ShowPaymentError("");
    if (transferTimer !== null) { clearTimeout(transferTimer); transferTimer = null; }
    unblockTransfer();
  }
});

$("targetaddr").addEventListener("input", () => ShowPaymentError(""));
$("amount").addEventListener("input", () => ShowPaymentError(""));

$("pathcancel").addEventListener("click", () => {
  $("pathsoverlay").style.display = "none";
  CancelPayment();
});

function flashLog() {
  const panel = $("logpanel");
  let on = true;
  panel.classList.add("flash");
  const timer = setInterval(() => { on = !on; panel.classList.toggle("flash", on); }, 400);
  setTimeout(() => { clearInterval(timer); panel.classList.remove("flash"); }, 1600);
}

$("pathconfirm").addEventListener("click", async () => {
  if (pageState.chosenPath === 0) {
    alert("Please select payment path");
    return;
  }
  let result = "";
  try {
    result = asText(await ConfirmPayment(pageState.chosenPath));
  } catch (e) {
    result = asText(e && e.message ? e.message : e);
  }
  if (result !== "") {
    alert("Do payment error: " + result);
  } else {
    $("pathsoverlay").style.display = "none";
    flashLog();
  }
});

$("viewfull").addEventListener("click", () => {
  if (pageState.fullAddressShown) return;
  pageState.fullAddressShown = true;
  const parts = $("address").textContent.split("_");
  if (parts.length >= 2) {
    $("address").textContent = parts[0] + "_" + $("chanid").textContent + "_" + parts.slice(1).join("_");
  }
  $("viewfull").style.display = "none";
});

$("billbox").addEventListener("click", () => {
  const box = $("billbox");
  box.select();
  if (navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(box.value).catch(() => document.execCommand("copy"));
  } else {
    document.execCommand("copy");
  }
});
</script>
</body>
</html>
)PAGE";

}  // namespace

std::string PaymentPageHtml(std::string_view block_explorer_base_url) {
  std::string page(kPage);
  const auto at = page.find(kExplorerMark);
  page.replace(at, kExplorerMark.size(), platform::ScriptStringLiteral(block_explorer_base_url));
  return page;
}

}  // namespace varkel::client
