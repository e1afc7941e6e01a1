// vqx-agent-app: the VQX Agent desktop application.
//
// Usage: vqx-agent-app [--engine PATH] [--state DIR] [--screenshot FILE]
// The options exist for tests and demonstrations against a build tree; the
// installed application uses the installed engine and the user's own state
// directory. With --screenshot the application saves a picture of its window
// after the first status refresh and exits (see window_picture.h).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <chrono>
#include <memory>

#include "app/agent_model.h"
#include "app/agent_runner.h"
#include "app/agent_window.h"
#include "app/app_shell.h"
#include "app/desktop_session.h"
#include "app/notification_center.h"
#include "app/single_instance.h"
#include "app/window_picture.h"
#include "os/this_process.h"
#include "product/build_config.h"

int main(int argc, char** argv) {
  // A pipe to an engine that exited must end in an error, not end the application.
  vqx::ignore_broken_pipes();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VQX Agent"));
  QApplication::setApplicationVersion(
      QString::fromUtf8(vqx::build::kAgentVersion.data(), static_cast<qsizetype>(vqx::build::kAgentVersion.size())));
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("Engine to run instead of the installed one."),
                            QStringLiteral("path"));
  QCommandLineOption state(QStringLiteral("state"), QStringLiteral("State directory instead of the user's own."),
                           QStringLiteral("dir"));
  QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a PNG picture of the window to this file after the first status refresh, then exit "
                     "(1 when the refresh fails or takes over 60 seconds). Runs beside a running application."),
      QStringLiteral("file"));
  parser.addOptions({engine, state, screenshot});
  parser.addHelpOption();
  parser.process(application);

  // One application per user: a second launch brings the first one's window
  // forward and ends. A picture run is no launch of the user's application:
  // it neither hands over to a running one nor keeps a later one from starting.
  const bool picture_run = parser.isSet(screenshot);
  vqx::app::SingleInstance instance(vqx::app::instance_folder());
  if (!picture_run && !instance.claim()) {
    if (instance.ask_running_to_show()) return 0;
    qWarning("VQX Agent: the running application did not answer.");
    return 1;
  }

  vqx::app::EngineLocation location = vqx::app::installed_engine_location();
  if (parser.isSet(engine)) location.engine = QDir(parser.value(engine)).absolutePath();
  if (parser.isSet(state)) location.state_directory = QDir(parser.value(state)).absolutePath();

  vqx::app::NotificationCenter center;
  vqx::app::DesktopSession desktop;
  vqx::app::AgentModel model(vqx::app::AgentRunner(location), center, desktop);
  vqx::app::AgentWindow window(model);
  vqx::app::AppShell shell(center, window);
  desktop.set_fallback(&shell.status_item());
  QObject::connect(&shell, &vqx::app::AppShell::quit_requested, &application, &QApplication::quit, Qt::QueuedConnection);
  QObject::connect(&instance, &vqx::app::SingleInstance::show_requested, &shell, &vqx::app::AppShell::open_agent);
  std::unique_ptr<vqx::app::WindowPicture> picture;
  if (picture_run) {
    picture = std::make_unique<vqx::app::WindowPicture>(model, window, QDir(parser.value(screenshot)).absolutePath(),
                                                        std::chrono::seconds(60));
  }
  window.show();
  return QApplication::exec();
}
