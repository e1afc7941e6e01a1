// AppShell: the application around the window: the status item with its
// menu ("Open VQX Agent", "Check Connection", "Quit VQX Agent"), tinted by
// the engine's state, and the one main window it brings back. Closing the
// window leaves the application and its status item running; on a desktop
// without a status area there is no item to come back through, so closing
// the window quits.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

namespace vqx::app {

class NotificationCenter;

class AppShell : public QObject {
  Q_OBJECT
 public:
  AppShell(NotificationCenter& center, QWidget& main_window, QObject* parent = nullptr);

  void open_agent();
  void check_connection();
  void quit();

  QSystemTrayIcon& status_item() { return status_item_; }
  QMenu& menu() { return menu_; }
  // The status item's tint: none before the first status arrives.
  const QString& tint() const { return tint_; }

 signals:
  // "Quit VQX Agent", or the window closed where no status area shows the item.
  void quit_requested();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void status_changed(const QVariantMap& info);

  NotificationCenter& center_;
  QPointer<QWidget> main_window_;
  QMenu menu_;
  QSystemTrayIcon status_item_;
  QString tint_;
};

}  // namespace vqx::app
