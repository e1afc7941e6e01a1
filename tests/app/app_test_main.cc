// Test entry of the application's tests: one QApplication on the offscreen
// platform, so no display is needed, and SIGPIPE ignored as the application
// itself does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("0.0.0-test"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
