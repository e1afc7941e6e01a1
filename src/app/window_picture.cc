/*
 * Waits for the model's first ui-status run or the deadline, whichever comes first, and turns the
 * outcome into an exit code. The done_ flag makes that first outcome final, so later refreshes are
 * ignored.
 */
#include "app/window_picture.h"

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/agent_model.h"

namespace vqx::app {

WindowPicture::WindowPicture(AgentModel& model, QWidget& window, QString file, std::chrono::milliseconds deadline)
    : model_(model), window_(window), file_(std::move(file)) {
  connect(&model_, &AgentModel::run_finished, this, &WindowPicture::first_run_finished);
  deadline_.setSingleShot(true);
  deadline_.setInterval(deadline);
  connect(&deadline_, &QTimer::timeout, this, [this, deadline] {
    fail(QStringLiteral("the status refresh did not complete within %1 seconds")
             .arg(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
  });
  deadline_.start();
}

void WindowPicture::first_run_finished(const QString& command) {
  if (done_ || command != QLatin1String("ui-status")) return;
  if (!model_.status()) {
    fail(QStringLiteral("the status refresh failed: %1")
             .arg(model_.error().value_or(QStringLiteral("the engine gave no readable status"))));
    return;
  }
  // The window takes the new status in with the events the refresh posted.
  done_ = true;
  deadline_.stop();
  // Returns to the event loop first, so the save does not run inside the model's signal.
  QTimer::singleShot(0, this, &WindowPicture::save);
}

void WindowPicture::save() {
  QApplication::processEvents();
  // Tall enough that the scroll area shows all of its content.
  if (auto* scroll = window_.findChild<QScrollArea*>(); scroll != nullptr && scroll->widget() != nullptr) {
    // Height taken up by everything outside the viewport. A window of 600 with a viewport of 540
    // gives 60, so content of 900 needs 960; the window never shrinks.
    const int frame = window_.height() - scroll->viewport()->height();
    window_.resize(window_.width(), std::max(window_.height(), scroll->widget()->sizeHint().height() + frame));
    QApplication::processEvents();
  }
  if (!window_.grab().save(file_, "PNG")) {
    fail(QStringLiteral("could not write %1").arg(file_));
    return;
  }
  QApplication::exit(0);
}

// QApplication::exit just asks the event loop to stop, so callers must still return after this.
void WindowPicture::fail(const QString& reason) {
  done_ = true;
  deadline_.stop();
  std::fprintf(stderr, "vqx-agent-app: no picture: %s\n", reason.toLocal8Bit().constData());
  QApplication::exit(1);
}

}  // namespace vqx::app
