// RecordingDesktop: a Desktop for tests that answers the folder chooser with
// a prepared choice and records notifications and opened places.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop.h"

namespace vqx::app::test {

class RecordingDesktop : public Desktop {
 public:
  std::optional<QStringList> choose_folders() override { return next_choice; }
  void request_notification_permission() override { ++permission_requests; }
  void post_user_notification(const QString& title, const QString& body) override {
    notifications.emplace_back(title, body);
  }
  void open_url(const QUrl& url) override { opened.push_back(url); }

  std::optional<QStringList> next_choice;
  int permission_requests = 0;
  std::vector<std::pair<QString, QString>> notifications;
  std::vector<QUrl> opened;
};

}  // namespace vqx::app::test
