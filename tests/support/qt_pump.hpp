#pragma once
// Helpers for tests that drive Qt widgets on the offscreen platform.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QWidget>

#include <chrono>

namespace varkel::testsupport {

// Processes events until `done` holds; false when it did not within the
// limit (a safety net against hangs, not a measurement).
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(40)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The dialog now shown, if any.
inline QDialog* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

}  // namespace varkel::testsupport
