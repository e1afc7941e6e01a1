// Test entry of the application's tests: one QApplication on the offscreen
// platform, so no display is needed, and SIGPIPE ignored as the application
// itself does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLocale>

// Qt, fontconfig and D-Bus keep process-lifetime caches they never free;
// the leak checker of sanitizer builds is told about those libraries only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6DBus\n"
         "leak:libQt6Svg\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfreetype\n";
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("0.0.0-test"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
