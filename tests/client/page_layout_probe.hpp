#pragma once
// A script for the payment page that tells whether elements can be seen and
// reached: each lies inside the viewport and its text is not covered by
// anything else there (what the pointer would hit is the element itself).
// The page makes everything behind its message box inert, which hides it
// from hit tests but not from the eye, so inert is lifted while it looks.

#include <string>
#include <vector>

#include "platform/browser/browser.hpp"

namespace varkel::client::testing {

// The script's value is the list of faults found, empty when every element
// given by id is in view and uncovered.
inline std::string InViewAndUncoveredScript(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ",") + platform::ScriptStringLiteral(id);
  return "((ids) => { const faults = [];"
         " const inert = Array.from(document.querySelectorAll('[inert]'));"
         " for (const el of inert) el.inert = false;"
         " for (const id of ids) {"
         "  const el = document.getElementById(id);"
         "  if (!el) { faults.push(id + ' missing'); continue; }"
         "  const box = el.getBoundingClientRect();"
         "  if (box.width === 0 || box.height === 0 || box.left < 0 || box.top < 0 ||"
         "      box.right > innerWidth || box.bottom > innerHeight) {"
         "   faults.push(id + ' outside the viewport ' + JSON.stringify([box.left, box.top, box.right, box.bottom]));"
         "   continue; }"
         "  const range = document.createRange(); range.selectNodeContents(el);"
         "  const text = range.getBoundingClientRect();"
         "  for (const [fx, fy] of [[0.5, 0.5], [0.05, 0.25], [0.95, 0.25], [0.05, 0.75], [0.95, 0.75]]) {"
         "   const hit = document.elementFromPoint(text.left + fx * text.width, text.top + fy * text.height);"
         "   if (!hit || !(hit === el || el.contains(hit))) {"
         "    faults.push(id + ' covered by ' + (hit ? (hit.id || hit.tagName) : 'nothing')); break; } } }"
         " for (const el of inert) el.inert = true;"
         " return faults; })([" +
         list + "])";
}

}  // namespace varkel::client::testing
