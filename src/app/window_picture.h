// WindowPicture: the application's picture mode (--screenshot FILE). When the
// model's first status refresh completes, the window, grown to show its whole
// content, is saved to FILE as a PNG and the application exits with 0. A
// refresh that fails, or that has not completed within the deadline, ends it
// with 1 and a line on standard error, and saves nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace vqx::app {

class AgentModel;

class WindowPicture : public QObject {
  Q_OBJECT
 public:
  // Watches `model` from now on; `window` is the model's window.
  WindowPicture(AgentModel& model, QWidget& window, QString file, std::chrono::milliseconds deadline);

 private:
  void first_run_finished(const QString& command);
  void save();
  void fail(const QString& reason);

  AgentModel& model_;
  QWidget& window_;
  QString file_;
  QTimer deadline_;
  bool done_ = false;
};

}  // namespace vqx::app
