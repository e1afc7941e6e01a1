// Desktop: what the model asks of the user's desktop session: a folder
// chooser, user notifications and opening a place in the file manager. The
// application uses the real session; tests use a recording one.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace vqx::app {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The chosen folders' paths, or nothing when the user cancelled.
  virtual std::optional<QStringList> choose_folders() = 0;
  virtual void request_notification_permission() = 0;
  virtual void post_user_notification(const QString& title, const QString& body) = 0;
  virtual void open_url(const QUrl& url) = 0;
};

}  // namespace vqx::app
