/*
 * Turns the engine's JSON into the application's structs and back. The JsonKind specialisations
 * give the shared record code a way to read and write Qt strings and string lists, so they stand
 * before the decode and encode functions that use them. Decoding parses first and then matches
 * members leniently, while both encoders share one compact form.
 */
#include "app/agent_records.h"

#include <string>
#include <string_view>

#include "records/ui_status_fields.h"
#include "text/json_value.h"
#include "text/json_writer.h"

// The application's text types as record members: UTF-8 on the wire.
namespace vqx::records {

template <>
struct JsonKind<QString> {
  static bool read(const JsonValue& value, QString& out, Reading) {
    const std::string* text = value.as_string();
    if (text == nullptr) return false;
    out = QString::fromStdString(*text);
    return true;
  }
  static void write(JsonWriter& w, const QString& value) { w.string(value.toStdString()); }
};

template <>
struct JsonKind<QStringList> {
  static bool read(const JsonValue& value, QStringList& out, Reading reading) {
    const JsonArray* array = value.as_array();
    if (array == nullptr) return false;
    // Items gather in a local list and reach `out` only when all of them were strings. For ["a",
    // 1] the read fails at the second item and `out` keeps what it held.
    QStringList items;
    for (const JsonValue& item : *array) {
      QString text;
      if (!JsonKind<QString>::read(item, text, reading)) return false;
      items.push_back(text);
    }
    out = items;
    return true;
  }
  static void write(JsonWriter& w, const QStringList& values) {
    w.begin_array();
    for (const QString& value : values) JsonKind<QString>::write(w, value);
    w.end_array();
  }
};

}  // namespace vqx::records

namespace vqx::app {
namespace {

// What the application sends: compact, members in byte order of their names,
// absent optional members left out.
constexpr records::Form kSentForm{JsonWriter::Style::Compact, records::Order::ByName, true};

}  // namespace

std::optional<AgentUIStatus> decode_ui_status(const QByteArray& document) {
  // The view borrows the bytes of `document`, which the caller keeps alive for the whole call.
  const std::string_view text(document.constData(), static_cast<std::size_t>(document.size()));
  const auto parsed = parse_json_last_member_wins(text);
  // Text that is not JSON gives the same empty answer as JSON that fails the decoding below.
  if (!parsed) return std::nullopt;
  return records::decode_lenient<AgentUIStatus>(*parsed, records::ui_status_fields<AgentUIStatus>());
}

QByteArray encode_settings(const AgentSettingsRecord& settings) {
  return QByteArray::fromStdString(
      records::encode(settings, records::agent_settings_fields<AgentSettingsRecord>(), kSentForm));
}

QByteArray encode_transfer_policy(const TransferPolicyRecord& policy) {
  return QByteArray::fromStdString(
      records::encode(policy, records::transfer_policy_fields<TransferPolicyRecord>(), kSentForm));
}

}  // namespace vqx::app
