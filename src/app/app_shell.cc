/*
 * Connects the tray item, the main window and the in-process notifications. Status news arrives
 * through the NotificationCenter and changes only the icon and the recorded tint. Menu picks go
 * the other way, as a call on the window, a posted check request or the quit signal.
 */
#include "app/app_shell.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/notification_center.h"
#include "app/status_widgets.h"
#include "app/symbols.h"

namespace vqx::app {

AppShell::AppShell(NotificationCenter& center, QWidget& main_window, QObject* parent)
    : QObject(parent), center_(center), main_window_(&main_window) {
  // The status item shows the drive symbol in the desktop's text colour
  // until the first status tints it.
  status_item_.setIcon(symbol_icon("externaldrive.badge.checkmark", QApplication::palette().color(QPalette::WindowText)));
  status_item_.setToolTip(QStringLiteral("VQX Agent"));
  menu_.addAction(QStringLiteral("Open VQX Agent"), this, &AppShell::open_agent);
  menu_.addAction(QStringLiteral("Check Connection"), this, &AppShell::check_connection);
  menu_.addSeparator();
  menu_.addAction(QStringLiteral("Quit VQX Agent"), QKeySequence(QStringLiteral("Ctrl+Q")), this, &AppShell::quit);
  status_item_.setContextMenu(&menu_);
  connect(&status_item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trigger is the plain click; the context menu opens through setContextMenu and needs no
    // handling here.
    if (reason == QSystemTrayIcon::Trigger) open_agent();
  });
  connect(&center_, &NotificationCenter::posted, this, [this](const QString& name, const QVariantMap& info) {
    // The same signal also carries the check request posted by this class, so the name has to be
    // tested.
    if (name == QLatin1String(kStatusNotification)) status_changed(info);
  });
  status_item_.show();
  main_window.installEventFilter(this);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  // Without a status area the closed window could not be opened again, and
  // the application would run on unseen with no way to quit it.
  if (watched == main_window_ && event->type() == QEvent::Close && !QSystemTrayIcon::isSystemTrayAvailable()) quit();
  return QObject::eventFilter(watched, event);
}

void AppShell::open_agent() {
  if (main_window_.isNull()) return;
  main_window_->show();
  // Clears only the minimized bit, so a window that was maximized comes back maximized.
  main_window_->setWindowState(main_window_->windowState() & ~Qt::WindowMinimized);
  main_window_->raise();
  main_window_->activateWindow();
}

void AppShell::check_connection() {
  center_.post(QString::fromUtf8(kCheckRequestNotification));
  open_agent();
}

// Only announces the wish. main() connects the signal queued, so a close event still being
// filtered is finished before the application quits.
void AppShell::quit() { emit quit_requested(); }

void AppShell::status_changed(const QVariantMap& info) {
  // A missing "state" entry reads as empty text and so tints orange, like every state other than
  // "connected".
  const bool connected = info.value(QStringLiteral("state")).toString() == QStringLiteral("connected");
  tint_ = connected ? QStringLiteral("green") : QStringLiteral("orange");
  status_item_.setIcon(symbol_icon("externaldrive.badge.checkmark", tone_colour(connected ? Tone::Green : Tone::Orange)));
}

}  // namespace vqx::app
