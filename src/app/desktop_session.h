// DesktopSession: the Desktop of a real user session: Qt's folder chooser,
// user notifications through the desktop notification service (the status
// item's own message when no such service answers) and the file manager.
#pragma once

#include <QSystemTrayIcon>

#include "app/desktop.h"

namespace vqx::app {

class DesktopSession : public Desktop {
 public:
  // `fallback` shows notifications when the notification service is missing.
  void set_fallback(QSystemTrayIcon* fallback) { fallback_ = fallback; }

  std::optional<QStringList> choose_folders() override;
  void request_notification_permission() override {}  // the notification service asks nothing of its senders
  void post_user_notification(const QString& title, const QString& body) override;
  void open_url(const QUrl& url) override;

 private:
  QSystemTrayIcon* fallback_ = nullptr;
};

}  // namespace vqx::app
