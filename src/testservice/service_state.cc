/*
 * Keeps invitations, devices, nonces, events and presences in one SQLite database that several
 * processes may open at once. open prepares the file and the schema; the queries and updates after
 * that run on one shared connection under the object's mutex. Within a process the mutex keeps a
 * write and the sqlite3_changes that reads its effect together; between processes BEGIN IMMEDIATE
 * and the busy timeout do the ordering. SQL errors are thrown as std::runtime_error, while
 * expected refusals, such as a used invitation, come back as values.
 */
#include "testservice/service_state.h"

#include <sqlite3.h>

#include <array>
#include <stdexcept>

#include "crypto/random.h"
#include "os/clock.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/utc_time.h"
#include "text/hex.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

constexpr const char* kDatabaseFile = "service.db";
// How long a statement waits for a lock held by another process before it fails and the failure is
// thrown.
constexpr int kBusyTimeoutMs = 10'000;

// Runs at every open, hence IF NOT EXISTS, so an edited column list does not reach a table that
// already exists. A null used_at means the invitation is still free, the (device_id, nonce) key
// lets a device store a nonce once, and events are marked acknowledged instead of being deleted.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS invitations (
  code TEXT PRIMARY KEY, role TEXT NOT NULL, created_at INTEGER NOT NULL, used_at INTEGER);
CREATE TABLE IF NOT EXISTS devices (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, tenant_id TEXT NOT NULL,
  repository_id TEXT NOT NULL, role TEXT NOT NULL, platform TEXT NOT NULL, signing_public_key TEXT NOT NULL,
  encryption_public_key TEXT NOT NULL, created_at TEXT NOT NULL, credential_issued_at TEXT NOT NULL,
  credential_expires_at TEXT NOT NULL, simulated INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS nonces (
  device_id TEXT NOT NULL, nonce TEXT NOT NULL, keep_until INTEGER NOT NULL, PRIMARY KEY (device_id, nonce));
CREATE INDEX IF NOT EXISTS nonces_by_expiry ON nonces (keep_until);
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, from_device TEXT NOT NULL,
  to_device TEXT NOT NULL, created_seconds INTEGER NOT NULL, created_at TEXT NOT NULL, expires_at TEXT NOT NULL,
  ciphertext TEXT NOT NULL, acknowledged INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS events_by_recipient ON events (to_device, acknowledged, seq);
CREATE TABLE IF NOT EXISTS presences (
  device_id TEXT PRIMARY KEY, capabilities TEXT NOT NULL, endpoints TEXT NOT NULL, updated_at TEXT NOT NULL,
  expires_at TEXT NOT NULL);
)sql";

// read_device picks these by position, from 0 for id to 10 for simulated, so a change of order
// here must be made there too. kEventColumns and read_event are tied in the same way.
constexpr const char* kDeviceColumns =
    "id, tenant_id, repository_id, role, platform, signing_public_key, encryption_public_key, created_at, "
    "credential_issued_at, credential_expires_at, simulated";
constexpr const char* kEventColumns =
    "id, kind, from_device, to_device, created_seconds, created_at, expires_at, ciphertext, acknowledged";

// sqlite3_errmsg describes the most recent call on the connection, so this must run before
// anything else uses db.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// One prepared statement, bound and run once: the parameter counter only rises and nothing resets
// it. The destructor finalizes it, which also ends a query that was left before its last row.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      fail(db, "prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, hence the increment first, and calls must follow the order of the
  // question marks. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result
  // of json_array may be bound.
  Statement& bind(std::string_view text) {
    check(sqlite3_bind_text(stmt_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, ++bound_, value));
    return *this;
  }
  // True while rows come; false once the statement is done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  void run() {
    while (step()) {
    }
  }
  std::string text(int column) const {
    // The text is fetched before its length, as sqlite3_column_bytes then reports the size of that
    // same UTF-8 form. NULL becomes an empty string, so is_null is needed where the two must
    // differ.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int bound_ = 0;
};

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "execute");
}

// One write transaction; rolled back unless committed. IMMEDIATE takes the
// write lock at once, so two processes never both read and then both write.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // This can run while an exception is unwinding, so the result is ignored and nothing is
    // thrown.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    execute(db_, "COMMIT");
    // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

DeviceRecord read_device(const Statement& s) {
  return DeviceRecord{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5),
                      s.text(6), s.text(7), s.text(8), s.text(9), s.integer(10) != 0};
}

EventRecord read_event(const Statement& s) {
  return EventRecord{s.text(0), s.text(1), s.text(2), s.text(3), s.integer(4),
                     s.text(5), s.text(6), s.text(7), s.integer(8) != 0};
}

std::string json_array(const std::vector<std::string>& items) {
  JsonWriter w;
  w.string_array(items);
  return w.take();
}

// Reads back what json_array wrote, leniently: text that does not parse or is no array gives an
// empty list, and items that are not strings are left out, so ["a", 1, "b"] gives a and b.
std::vector<std::string> strings_of(const std::string& text) {
  std::vector<std::string> out;
  const auto document = parse_json(text);
  if (!document || document->as_array() == nullptr) return out;
  for (const auto& item : *document->as_array()) {
    if (item.as_string()) out.push_back(*item.as_string());
  }
  return out;
}

std::string meta_value(sqlite3* db, std::string_view name) {
  Statement s(db, "SELECT value FROM meta WHERE name = ?");
  s.bind(name);
  if (!s.step()) fail(db, "meta");
  return s.text(0);
}

}  // namespace

std::string random_identifier(std::string_view prefix) {
  // Sixteen random bytes give 32 hexadecimal digits, so the prefix "evt_" yields 36 characters.
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_secure_random(bytes)) throw std::runtime_error("no secure randomness");
  return std::string(prefix) + hex_encode(bytes);
}

ServiceState::ServiceState(std::filesystem::path data_directory) : data_directory_(std::move(data_directory)) {}

// Also runs when open throws midway; closing a null handle does nothing.
ServiceState::~ServiceState() { sqlite3_close_v2(db_); }

std::unique_ptr<ServiceState> ServiceState::open(const std::filesystem::path& data_directory) {
  if (create_private_directory(data_directory).has_error()) {
    throw std::runtime_error("data directory " + data_directory.string() + " cannot be created");
  }
  const auto path = data_directory / kDatabaseFile;
  {
    // Created private before SQLite opens it; its journal files inherit the
    // mode. Closed before SQLite opens the file: closing any descriptor of a
    // file drops the process's POSIX locks on it, SQLite's included.
    if (open_or_create(path, 0600).has_error()) throw std::runtime_error("the service database cannot be created in " + data_directory.string());
  }

  // Owned from here on, so a throw below closes the handle, which SQLite may hand out even when
  // opening fails.
  std::unique_ptr<ServiceState> state(new ServiceState(data_directory));
  // Without SQLITE_OPEN_CREATE, SQLite opens the file made above and cannot create one with other
  // permissions.
  if (sqlite3_open_v2(path.c_str(), &state->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    fail(state->db_, "open");
  }
  // Set before initialize, whose statements may already meet another process's lock.
  sqlite3_busy_timeout(state->db_, kBusyTimeoutMs);
  state->initialize();
  return state;
}

void ServiceState::initialize() {
  execute(db_, "PRAGMA journal_mode=WAL");
  execute(db_, "PRAGMA synchronous=NORMAL");
  Transaction t(db_);
  execute(db_, kSchema);
  // Whichever process creates the database picks the tenant and repository it serves.
  Statement s(db_, "INSERT OR IGNORE INTO meta (name, value) VALUES ('tenant', ?), ('repository', ?)");
  // New ids are made at every open but ignored when the rows exist, so the values in force are
  // read back from the table.
  s.bind(random_identifier("ten_")).bind(random_identifier("repo_")).run();
  tenant_id_ = meta_value(db_, "tenant");
  repository_id_ = meta_value(db_, "repository");
  t.commit();
}

std::string ServiceState::create_invitation(std::string_view role) {
  std::array<std::uint8_t, 30> bytes{};
  if (!fill_secure_random(bytes)) throw std::runtime_error("no secure randomness");
  // "inv_" and 60 hexadecimal digits: 64 characters, inside the 40 to 80 the agents accept.
  const std::string code = "inv_" + hex_encode(bytes);
  const std::lock_guard lock(mutex_);
  // used_at is left out and so stays null, which marks the code as unused.
  Statement s(db_, "INSERT INTO invitations (code, role, created_at) VALUES (?, ?, ?)");
  s.bind(code).bind(role).bind(system_clock().wall_now().seconds).run();
  return code;
}

// Spends the invitation and adds the device in one transaction, so neither happens without the
// other. Each early return leaves t uncommitted, and a failing insert, such as a repeated device
// id, throws; either way the rollback leaves the invitation as it was.
EnrollOutcome ServiceState::enroll(std::string_view invitation, const DeviceRecord& device) {
  const std::lock_guard lock(mutex_);
  Transaction t(db_);
  {
    Statement s(db_, "SELECT role, used_at FROM invitations WHERE code = ?");
    s.bind(invitation);
    if (!s.step()) return EnrollOutcome::UnknownInvitation;
    if (!s.is_null(1)) return EnrollOutcome::UsedInvitation;
    if (s.text(0) != device.role) return EnrollOutcome::WrongRole;
  }
  {
    // One matching key is enough to refuse, even when the other is new.
    Statement s(db_, "SELECT 1 FROM devices WHERE signing_public_key = ? OR encryption_public_key = ?");
    s.bind(device.signing_public_key).bind(device.encryption_public_key);
    if (s.step()) return EnrollOutcome::KeyInUse;
  }
  Statement used(db_, "UPDATE invitations SET used_at = ? WHERE code = ?");
  used.bind(system_clock().wall_now().seconds).bind(invitation).run();
  Statement insert(db_,
                   "INSERT INTO devices (id, tenant_id, repository_id, role, platform, signing_public_key, "
                   "encryption_public_key, created_at, credential_issued_at, credential_expires_at, simulated) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(device.id).bind(device.tenant_id).bind(device.repository_id).bind(device.role).bind(device.platform);
  insert.bind(device.signing_public_key).bind(device.encryption_public_key).bind(device.created_at);
  insert.bind(device.credential_issued_at).bind(device.credential_expires_at).bind(std::int64_t{device.simulated});
  insert.run();
  t.commit();
  return EnrollOutcome::Enrolled;
}

// Inserts or, for a known id, overwrites every column but seq, so the device keeps its place in
// the order devices returns. No invitation is needed, and the keys are not compared with those of
// other devices.
void ServiceState::put_device(const DeviceRecord& device) {
  const std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO devices (id, tenant_id, repository_id, role, platform, signing_public_key, "
              "encryption_public_key, created_at, credential_issued_at, credential_expires_at, simulated) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET tenant_id = excluded.tenant_id, "
              "repository_id = excluded.repository_id, role = excluded.role, platform = excluded.platform, "
              "signing_public_key = excluded.signing_public_key, encryption_public_key = excluded.encryption_public_key, "
              "created_at = excluded.created_at, credential_issued_at = excluded.credential_issued_at, "
              "credential_expires_at = excluded.credential_expires_at, simulated = excluded.simulated");
  s.bind(device.id).bind(device.tenant_id).bind(device.repository_id).bind(device.role).bind(device.platform);
  s.bind(device.signing_public_key).bind(device.encryption_public_key).bind(device.created_at);
  s.bind(device.credential_issued_at).bind(device.credential_expires_at).bind(std::int64_t{device.simulated});
  s.run();
}

std::optional<DeviceRecord> ServiceState::device(std::string_view id) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id = ?");
  s.bind(id);
  if (!s.step()) return std::nullopt;
  return read_device(s);
}

std::vector<DeviceRecord> ServiceState::devices(std::string_view tenant_id, std::string_view repository_id) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kDeviceColumns +
                       " FROM devices WHERE tenant_id = ? AND repository_id = ? ORDER BY seq");
  s.bind(tenant_id).bind(repository_id);
  std::vector<DeviceRecord> out;
  while (s.step()) out.push_back(read_device(s));
  return out;
}

bool ServiceState::spend_nonce(std::string_view device_id, std::string_view nonce, std::int64_t keep_until,
                               std::int64_t now) {
  const std::lock_guard lock(mutex_);
  Transaction t(db_);
  // A row whose keep_until equals now stays: one kept until 1600 goes when now is 1601.
  Statement forget(db_, "DELETE FROM nonces WHERE keep_until < ?");
  forget.bind(now).run();
  Statement insert(db_, "INSERT OR IGNORE INTO nonces (device_id, nonce, keep_until) VALUES (?, ?, ?)");
  insert.bind(device_id).bind(nonce).bind(keep_until).run();
  // INSERT OR IGNORE changes one row for a new pair and none for a stored one, so the count tells
  // fresh from repeated. It must be read before another write on this connection.
  const bool fresh = sqlite3_changes(db_) == 1;
  // Commits for a repeated nonce too, which keeps the cleanup above.
  t.commit();
  return fresh;
}

std::string ServiceState::enqueue(EventRecord event) {
  // Replaces any id the caller set. The insert does not name acknowledged, so an event starts at
  // the column's default of 0.
  event.id = random_identifier("evt_");
  const std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT INTO events (id, kind, from_device, to_device, created_seconds, created_at, expires_at, "
                   "ciphertext) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(event.id).bind(event.kind).bind(event.from_device_id).bind(event.to_device_id).bind(event.created_seconds);
  s.bind(event.created_at).bind(event.expires_at).bind(event.ciphertext_json).run();
  return event.id;
}

// Reading changes nothing: the same events come back, oldest first, on each call until acknowledge
// marks them.
std::vector<EventRecord> ServiceState::pending_events(std::string_view to_device_id, std::size_t limit) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kEventColumns +
                       " FROM events WHERE to_device = ? AND acknowledged = 0 ORDER BY seq LIMIT ?");
  s.bind(to_device_id).bind(static_cast<std::int64_t>(limit));
  std::vector<EventRecord> out;
  while (s.step()) out.push_back(read_event(s));
  return out;
}

// Unlike pending_events, this includes acknowledged events and has no limit.
std::vector<EventRecord> ServiceState::all_events(std::string_view to_device_id) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kEventColumns + " FROM events WHERE to_device = ? ORDER BY seq");
  s.bind(to_device_id);
  std::vector<EventRecord> out;
  while (s.step()) out.push_back(read_event(s));
  return out;
}

// All or nothing: if the second of two ids belongs to another device, its update changes no row,
// false is returned and the rollback undoes the first. Repeating an acknowledged id succeeds,
// since SQLite counts a matched row even when its value stays the same. An empty list returns
// true.
bool ServiceState::acknowledge(std::string_view to_device_id, const std::vector<std::string>& event_ids) {
  const std::lock_guard lock(mutex_);
  Transaction t(db_);
  for (const auto& id : event_ids) {
    Statement s(db_, "UPDATE events SET acknowledged = 1 WHERE id = ? AND to_device = ?");
    s.bind(id).bind(to_device_id).run();
    if (sqlite3_changes(db_) != 1) return false;
  }
  t.commit();
  return true;
}

ServiceState::KeyOfferState ServiceState::key_offer_state(std::string_view target_id, std::string_view agent_id) {
  const std::lock_guard lock(mutex_);
  // An aggregate without GROUP BY gives one row even when nothing matches, with NULL in both
  // columns, hence the null tests below. One offer acknowledged at 100 and two pending from 200
  // and 250 give acknowledged true and a newest pending time of 250.
  Statement s(db_,
              "SELECT MAX(acknowledged), MAX(CASE WHEN acknowledged = 0 THEN created_seconds END) FROM events "
              "WHERE kind = 'key-offer' AND from_device = ? AND to_device = ?");
  s.bind(target_id).bind(agent_id);
  KeyOfferState state;
  if (s.step()) {
    state.acknowledged = !s.is_null(0) && s.integer(0) != 0;
    if (!s.is_null(1)) state.newest_pending_seconds = s.integer(1);
  }
  return state;
}

void ServiceState::put_presence(const Presence& presence) {
  const std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO presences (device_id, capabilities, endpoints, updated_at, expires_at) VALUES (?, ?, ?, ?, ?) "
              "ON CONFLICT (device_id) DO UPDATE SET capabilities = excluded.capabilities, endpoints = "
              "excluded.endpoints, updated_at = excluded.updated_at, expires_at = excluded.expires_at");
  // Each list is stored as one JSON text and replaced whole, so an endpoint missing from the new
  // presence does not linger.
  s.bind(presence.device_id).bind(json_array(presence.capabilities)).bind(json_array(presence.endpoints));
  s.bind(presence.updated_at).bind(presence.expires_at).run();
}

std::optional<Presence> ServiceState::presence(std::string_view device_id) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT device_id, capabilities, endpoints, updated_at, expires_at FROM presences WHERE device_id = ?");
  s.bind(device_id);
  if (!s.step()) return std::nullopt;
  // The stored expiry is handed back as it is; no comparison with the clock happens here.
  return Presence{s.text(0), strings_of(s.text(1)), strings_of(s.text(2)), s.text(3), s.text(4)};
}

}  // namespace vqx::testservice
