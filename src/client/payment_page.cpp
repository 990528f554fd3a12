/*
 * Holds the payment page as one text and completes it for a given explorer address, putting that
 * address into the script and the hashes of script and style into the security policy. In the
 * running page the host calls functions such as InitAccount and SelectPaymentPaths, while clicks
 * call host functions such as PrequeryPayment and ConfirmPayment, which answer with an empty
 * string or an error text to show. A transfer goes from the prequery to the list of paths, and
 * from there to confirm or cancel. The script's pageState and modal queue carry what has to last
 * between these calls.
 */
#include "client/payment_page.hpp"

#include "crypto/qelkor/hash.hpp"
#include "platform/browser/browser.hpp"

namespace varkel::client {

namespace {

// Stands in the script where a JavaScript expression is expected, with no quotes around it, so its
// replacement has to be a complete string literal. The script appends "/channel/" and the encoded
// channel id; a base that ends in a slash therefore gives a link with two slashes before
// "channel".
constexpr std::string_view kExplorerMark = "__EXPLORER_BASE__";
// Stands between single quotes in the policy's meta tag, so its replacement brings none of its
// own. The tag lies outside both the style and the script element, so filling it in leaves the
// hashed texts as they were.
constexpr std::string_view kScriptHashMark = "__SCRIPT_HASH__";
// Same form as the script's mark, but for style-src. That directive names a single hash, so the
// page can have one inline style element; a second one with other text, or a style attribute in
// the markup, would be refused under this policy.
constexpr std::string_view kStyleHashMark = "__STYLE_HASH__";

// The whole page. Every text from the host is set with textContent, so
// markup in it is shown, never run. Its security policy lets nothing load
// from anywhere and runs only the page's own inline script and style, named
// by their hashes.
constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html lang="en" translate="no">
<head>
<meta charset="utf-8">
<meta name="google" content="notranslate">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src '__SCRIPT_HASH__'; style-src '__STYLE_HASH__'; base-uri 'none'; form-action 'none'">
<title>Varkel durnquist client</title>
<style>
* { box-sizing: border-box; }
[hidden] { display: none !important; }
html, body { margin: 0; padding: 0; height: 100%; overflow: hidden; font-family: sans-serif; font-size: 14px; color: #222; background: #fff; }
/* The page fills the window's viewport, whatever the browser takes above it. */
#main { position: fixed; inset: 0; display: grid; grid-template-columns: 600px minmax(0, 1fr); grid-template-rows: minmax(0, 1fr) 24px; }
#left { padding: 12px; overflow-y: auto; min-height: 0; }
#right { display: flex; flex-direction: column; min-height: 0; padding: 8px 12px; background: #eee; }
#statusbar { grid-column: 1 / 3; height: 24px; line-height: 24px; padding: 0 10px;
  border-top: 1px solid #ccc; background: #f6f6f6; color: #555; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.block { margin-bottom: 12px; }
#balanceblock { background: #1f5f3a; color: #dfe; padding: 12px 14px; border-radius: 6px; }
#balance { font-size: 26px; font-weight: bold; color: #fff; }
#capacity { color: goldenrod; font-weight: bold; }
/* Words stay whole; only a word wider than its line (hex, addresses) breaks. */
.line, #paymenterror, #logpanel p, .pathitem, #modaltext { overflow-wrap: anywhere; }
.line { margin: 4px 0; }
#chanidlink { color: #1660c0; }
#viewfull { display: inline-block; width: 20px; height: 20px; line-height: 18px; padding: 0; border-radius: 50%;
  border: 1px solid #888; background: #fff; cursor: pointer; font-size: 12px; vertical-align: middle; }
#billbox { display: block; width: 100%; height: 68px; font-family: monospace; font-size: 11px; resize: none; word-break: break-all; }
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
#paymenterror { color: #c00; min-height: 18px; }
#right h3 { flex: none; }
#logpanel { flex: 1; min-height: 0; overflow-y: scroll; background: #fff; border: 1px solid #ccc; padding: 6px;
  font-size: 12px; transition: background-color 0.2s; }
#logpanel p { margin: 2px 0; color: #888; white-space: pre-wrap; }
#logpanel p.success { color: green; }
#logpanel p.error { color: #c00; }
#logpanel.flash { background: #ffffcc; }
.overlay { position: fixed; inset: 0; }
#logoutoverlay { background: rgba(255,255,255,0.85); z-index: 20; text-align: center; }
#logoutoverlay h2 { margin: 0; padding: 22px 16px; line-height: 28px; font-size: 22px; background: #fff; }
/* After a logout the message box opens below the heading's 72px band, which stays readable. */
body:has(#logoutoverlay:not([hidden])) #modal { top: 72px; }
#pathsoverlay { background: rgba(0,0,0,0.3); z-index: 10; padding: 20px 0; }
/* However many paths come, only the list scrolls: the buttons stay in view. */
#pathspanel { width: 700px; height: 540px; max-height: 100%; margin: 0 auto; overflow: auto; background: #fff; border-radius: 6px; padding: 14px;
  display: flex; flex-direction: column; }
#pathspanel > * { flex: none; }
#pathspanel > #pathlist { flex: 1 1 auto; min-height: 0; overflow-y: auto; }
#pathnone { color: #c00; }
#pathlist .pathitem { display: block; border: 1px dashed transparent; padding: 8px; margin: 4px 0; cursor: pointer; white-space: pre-wrap; }
#pathlist .pathitem.active { background: #d9f7d9; border-color: darkgreen; }
#pathbuttons { margin-top: 12px; text-align: right; }
#pathbuttons button { padding: 6px 16px; margin-left: 8px; }
/* The page's own message box: it holds nobody up, unlike the browser's. */
#modal { z-index: 30; background: rgba(0,0,0,0.35); display: flex; align-items: center; justify-content: center; }
#modalbox { width: 440px; max-height: 80%; overflow: auto; background: #fff; border-radius: 6px; padding: 18px;
  box-shadow: 0 6px 24px rgba(0,0,0,0.3); }
#modaltext { white-space: pre-wrap; margin-bottom: 16px; }
#modalbuttons { text-align: right; }
#modalok { padding: 6px 22px; }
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
      <textarea id="billbox" readonly hidden></textarea>
    </div>
    <h3>Collection:</h3>
    <div class="block">
      <span id="collectswitch" class="switch on"><span class="knob"></span></span>
      <span id="collecttextOn">✓ Enabled automatic collection</span>
      <span id="collecttextOff" hidden>✗ Collection has been closed, you cannot receive funds</span>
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
</div>
<div id="pathsoverlay" class="overlay" hidden>
  <div id="pathspanel">
    <h3>Select and confirm your payment</h3>
    <div id="checkline" class="line"></div>
    <div class="line">Note: Please select a payment path. If it fails, you can try to select another path to initiate payment again. Once the payment is successful, it is irrevocable.</div>
    <div id="pathnone" class="line" hidden>No payment path was offered.</div>
    <div id="pathlist"></div>
    <div id="pathbuttons">
      <button id="pathcancel" type="button">Cancel</button>
      <button id="pathconfirm" type="button">Confirm payment</button>
    </div>
  </div>
</div>
<div id="logoutoverlay" class="overlay" hidden><h2 id="logoutheading">Please close the window and login again.</h2></div>
<div id="modal" class="overlay" role="alertdialog" aria-modal="true" aria-labelledby="modaltext" hidden>
  <div id="modalbox">
    <div id="modaltext"></div>
    <div id="modalbuttons"><button id="modalok" type="button">OK</button></div>
  </div>
</div>
<script>
"use strict";
const EXPLORER_BASE = __EXPLORER_BASE__;
const $ = (id) => document.getElementById(id);
const pageState = { chosenPath: 0, collectionOn: true, transferBlocked: false, fullAddressShown: false };

function asText(v) { return (v === undefined || v === null) ? "" : String(v); }
function show(id, on) { $(id).hidden = !on; }

// The log keeps its newest lines only, however much the servicer sends.
const LOG_LINES_KEPT = 2000;
let logScrollPending = false;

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
  $("billbox").value = hex;
  show("billbox", hex !== "");
  show("billnone", hex === "");
}

function ShowLogOnPrint(line, ok, error) {
  const p = document.createElement("p");
  p.textContent = asText(line);
  if (error) p.className = "error";
  else if (ok) p.className = "success";
  const panel = $("logpanel");
  panel.appendChild(p);
  while (panel.childElementCount > LOG_LINES_KEPT) panel.firstElementChild.remove();
  // Scrolling lays the whole panel out: once a frame is enough, however
  // many lines arrive in it.
  if (!logScrollPending) {
    logScrollPending = true;
    requestAnimationFrame(() => { logScrollPending = false; panel.scrollTop = panel.scrollHeight; });
  }
}

// The window's size may change after the lines came (the browser may put a
// bar above the page): the newest lines stay in view.
new ResizeObserver(() => {
  const panel = $("logpanel");
  panel.scrollTop = panel.scrollHeight;
}).observe($("logpanel"));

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
  show("pathnone", items.length === 0);
  $("checkline").textContent = "Check: " + asText(note);
  show("pathsoverlay", true);
}

// Message boxes in the page itself: the browser's own alert() would hold
// every script call of the host until someone answers it. One box at a time,
// the others wait their turn; `then` runs once its box is dismissed.
const modalQueue = [];
function showModal(text, then) {
  modalQueue.push({ text: asText(text), then: then });
  if (modalQueue.length === 1) presentModal();
}
function setBehindModalInert(on) {
  for (const el of document.body.children) if (el.id !== "modal" && el.tagName !== "SCRIPT") el.inert = on;
}
function presentModal() {
  $("modaltext").textContent = modalQueue[0].text;
  show("modal", true);
  setBehindModalInert(true);
  $("modalok").focus();
}
$("modalok").addEventListener("click", () => {
  const done = modalQueue.shift();
  if (modalQueue.length > 0) {
    presentModal();
  } else {
    show("modal", false);
    setBehindModalInert(false);
  }
  if (done && done.then) done.then();
});
$("modal").addEventListener("keydown", (e) => {
  if (e.key === "Escape") { e.preventDefault(); $("modalok").click(); }
});

function Logout(tip) {
  show("logoutoverlay", true);
  const text = asText(tip);
  setTimeout(() => {
    showModal("[Logout Attention] " + (text !== "" ? text : "You have logged out. Please login again to collect money"),
              () => window.close());
  }, 100);
}

function showCollection() {
  $("collectswitch").classList.toggle("on", pageState.collectionOn);
  show("collecttextOn", pageState.collectionOn);
  show("collecttextOff", !pageState.collectionOn);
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
  show("pathsoverlay", false);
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
    showModal("Please select payment path");
    return;
  }
  let result = "";
  try {
    result = asText(await ConfirmPayment(pageState.chosenPath));
  } catch (e) {
    result = asText(e && e.message ? e.message : e);
  }
  if (result !== "") {
    showModal("Do payment error: " + result);
  } else {
    show("pathsoverlay", false);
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
  show("viewfull", false);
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

// The policy's source for the text between the first `open` tag and its
// `close` tag: 'sha256-' and the base64 of its SHA-256.
std::string InlineHash(const std::string& page, std::string_view open, std::string_view close) {
  // Both tags have to occur in the page exactly as passed; a missing one gives the hash of a
  // different stretch of text, not an error. Adding an attribute to the page's script tag
  // therefore means changing the argument in PaymentPageHtml too. The tag's length is added to
  // step past it: a 7-character style tag found at 500 puts begin at 507.
  const size_t begin = page.find(open) + open.size();
  // The browser also ends the element at the closing tag, even inside a JavaScript string or
  // comment, so neither the script nor the address built into it may contain that tag.
  const size_t end = page.find(close, begin);
  // Covers each byte between the tags, including the line breaks next to them, because the browser
  // hashes the element's whole text and refuses the element if one character differs. Cutting the
  // piece from a string_view hashes it in place; substr on the string itself would copy it first.
  const auto digest = qelkor::Sha256(AsBytes(std::string_view(page).substr(begin, end - begin)));
  // The digest's 32 bytes go on as raw characters with an explicit length, since a zero byte may
  // be among them. Padded base64 makes 44 characters of them, 51 with the prefix.
  return "sha256-" + platform::Base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

// Works in three steps whose order matters: the address goes in, both hashes are taken, the hashes
// go into the policy. A hash taken before the address is in would name a text the page no longer
// has; the browser would then refuse the script, leaving the markup with dead buttons and without
// the functions the host calls.
std::string PaymentPageHtml(std::string_view block_explorer_base_url) {
  // A fresh copy for each call, since kPage is a view of constant text. The replacements change
  // the page's length, so a position found before one of them may be stale after it; each mark is
  // searched for just before it is replaced.
  std::string page(kPage);
  // The mark has to be in the page: without it find returns npos and replace throws
  // std::out_of_range. The same holds for the two hash marks, so change a mark and its constant
  // together.
  const auto at = page.find(kExplorerMark);
  // The literal has to bring its own quotes and escapes. The raw address would leave a script that
  // does not parse, and a quote or backslash in it could change the script's meaning. The policy
  // does not hold up the finished link, because a click on it navigates and loads nothing into
  // this page.
  page.replace(at, kExplorerMark.size(), platform::ScriptStringLiteral(block_explorer_base_url));
  // Taken from the finished script, so an edit to it needs no hash updated by hand. The hash
  // admits this element's text alone: an onclick attribute would be refused, so handlers have to
  // be attached with addEventListener, as the page does.
  const std::string script_hash = InlineHash(page, "<script>", "</script>");
  // May be taken before or after the script's hash, as neither element contains the other or a
  // hash mark. The style element comes ahead of the script, so nothing in the script or the
  // address can be mistaken for its tags.
  const std::string style_hash = InlineHash(page, "<style>", "</style>");
  // The first match is the one in the policy, because the meta tag comes ahead of the script; an
  // address that contained the mark's text would not be hit. From here on the text inside both
  // elements must stay untouched, or its hash goes stale.
  page.replace(page.find(kScriptHashMark), kScriptHashMark.size(), script_hash);
  // Searched for in the changed page, since the script's hash stands ahead of it: 51 characters
  // have taken the place of 15, so this mark now lies 36 further on.
  page.replace(page.find(kStyleHashMark), kStyleHashMark.size(), style_hash);
  // Rules the host shares with this page: paths are numbered from 1 in the order given to
  // SelectPaymentPaths, which resets the choice to 0, meaning none. An empty answer to
  // PrequeryPayment frees the transfer button at once; after an error it stays blocked until 2000
  // ms from the click, so an error at 300 ms leaves 1700 to wait. An empty answer to
  // ConfirmPayment closes the list, while an error keeps it open for another try.
  return page;
}

}  // namespace varkel::client
