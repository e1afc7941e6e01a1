// SingleInstance: one application per user. The first launch holds a lock
// file in the user's runtime directory and listens on a local socket beside
// it; a later launch finds the lock held, asks the running application over
// the socket to show its window, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace vqx::app {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder`: the user's private runtime directory.
  explicit SingleInstance(const QString& folder, QObject* parent = nullptr);

  // True when this process is now the one instance (and listens for
  // requests); false when another one runs.
  bool claim();
  // Asks the running instance to show its window; true once it has answered.
  bool ask_running_to_show();

 signals:
  // Another launch asked for the window.
  void show_requested();

 private:
  void serve_pending();

  QString socket_path_;
  QLockFile lock_;
  QLocalServer server_;
};

// The user's private runtime directory (XDG_RUNTIME_DIR, or Qt's fallback
// for it), where the instance's lock and socket live.
QString instance_folder();

}  // namespace vqx::app
