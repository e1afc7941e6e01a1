/*
 * Carries the model's desktop requests to Qt dialogs, the session D-Bus and the URL handler. The
 * folder chooser blocks until the user answers, while a notification is sent without waiting. The
 * one state kept between calls is the fallback status item, used when the bus or the notification
 * service is absent; with no fallback set, the message is dropped.
 */
#include "app/desktop_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>
#include <QUuid>

#include "product/desktop_integration.h"

namespace vqx::app {
namespace {

// The view need not end in a null byte, so its length is passed along.
QString text_of(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

}  // namespace

std::optional<QStringList> DesktopSession::choose_folders() {
  QFileDialog dialog(nullptr, QStringLiteral("Choose folders VQX should protect"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::ReadOnly, true);  // no button for creating folders
  // Several folders at once needs Qt's own dialog, whose views allow it.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // These views exist only in Qt's own dialog, so the search must follow the option above.
  for (auto* view : dialog.findChildren<QListView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (auto* view : dialog.findChildren<QTreeView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Protect folders"));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

void DesktopSession::post_user_notification(const QString& title, const QString& body) {
  const QString service = text_of(kDesktopIntegration.notification_service);
  auto bus = QDBusConnection::sessionBus();
  // The order matters: interface() is null without a bus connection. A failed registration query
  // yields false and so leads to the fallback.
  const bool available = !service.isEmpty() && bus.isConnected() && bus.interface() != nullptr &&
                         bus.interface()->isServiceRegistered(service).value();
  if (!available) {
    if (fallback_ != nullptr) fallback_->showMessage(title, body, QSystemTrayIcon::Information);
    return;
  }
  // Notify takes its arguments by position and D-Bus type: 0u, unsigned, replaces no earlier
  // notification, and -1 leaves the expiry to the server.
  auto message = QDBusMessage::createMethodCall(service, text_of(kDesktopIntegration.notification_path),
                                                text_of(kDesktopIntegration.notification_interface),
                                                QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("sound-name"), text_of(kDesktopIntegration.notification_sound)},
                          {QStringLiteral("x-vqx-id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
  // Notification servers may read the body as markup; the engine's text is shown as written.
  message << QStringLiteral("VQX Agent") << 0u << QString() << title << body.toHtmlEscaped() << QStringList() << hints << -1;
  // No reply is awaited, so an error here does not reach the fallback.
  bus.asyncCall(message);  // delivery errors are not the user's concern
}

void DesktopSession::open_url(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace vqx::app
