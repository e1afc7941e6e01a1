#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "product/build_config.h"

namespace vqx::app {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
// A running instance answers at once; one that is still starting gets this
// long to begin listening.
constexpr int kAnswerTimeoutMs = 30000;

QString file_in(const QString& folder, const char* suffix) {
  const QString id = QString::fromUtf8(build::kAgentIdentifier.data(), static_cast<qsizetype>(build::kAgentIdentifier.size()));
  return QDir(folder).filePath(id + QString::fromLatin1(suffix));
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), socket_path_(file_in(folder, "-app.socket")), lock_(file_in(folder, "-app.lock")) {
  // The lock of a running application never ages out; one left by an
  // application that crashed is taken over at once, as the lock file names
  // its process, which no longer runs.
  lock_.setStaleLockTime(0);
}

bool SingleInstance::claim() {
  if (!lock_.tryLock(0)) {
    if (lock_.error() == QLockFile::LockFailedError) return false;
    // No lock can be made there (no such folder, no rights): run all the same.
    qWarning("VQX Agent: cannot keep to one instance in %s", qPrintable(QFileInfo(lock_.fileName()).path()));
    return true;
  }
  // A socket file left by an earlier instance that crashed is ours to replace.
  QLocalServer::removeServer(socket_path_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::serve_pending);
  // Without the socket this is still the one instance; later launches then
  // cannot reach it and say so.
  if (!server_.listen(socket_path_)) qWarning("VQX Agent: %s", qPrintable(server_.errorString()));
  return true;
}

void SingleInstance::serve_pending() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      const QByteArray line = socket->readLine();
      if (line == kShowRequest) {
        emit show_requested();
        socket->write(kShown);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::ask_running_to_show() {
  const QDeadlineTimer deadline(kAnswerTimeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
      QThread::msleep(100);  // the running instance may not listen yet
      continue;
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) continue;
    while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    return socket.readLine() == kShown;
  }
  return false;
}

QString instance_folder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }

}  // namespace vqx::app
