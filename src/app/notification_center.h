// NotificationCenter: the application's in-process notifications, posted by
// one part and observed by another without either knowing the other (the
// model tells the status item about a new state; the status item asks the
// model for a connection check). Nothing crosses the process.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vqx::app {

inline constexpr char kStatusNotification[] = "VQXAgentStatusDidChange";
inline constexpr char kCheckRequestNotification[] = "VQXAgentCheckConnection";

class NotificationCenter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  void post(const QString& name, const QVariantMap& info = {}) { emit posted(name, info); }

 signals:
  void posted(const QString& name, const QVariantMap& info);
};

}  // namespace vqx::app
