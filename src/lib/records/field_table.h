// A record declared once: a table of its JSON members, each bound to the
// struct member that holds it. The strict reader of the engine's documents,
// the lenient reader of the application and every writer are generated from
// the same table, so a member renamed or left out in one program fails to
// compile or fails a test in the other.
//
// A table is a std::tuple of Field values, written as a function template
// over the struct type (see settings_fields.h), so the engine and the
// application each bind it to their own struct: a name appears once, in the
// table, whatever the types of the members.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/json_kinds.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::records {

// How a member may appear. Optional and Omissible members may be absent or
// null (absent lists read as empty); when absent, an Optional one is written
// as null and an Omissible one is left out. Ignored is for the lenient reader
// only: the member is written but never read there.
enum class Presence : std::uint8_t { Required, Optional, Omissible, Ignored };

// No nested table: the member is a plain value.
struct Plain {};

template <typename Record, typename Member, typename Nested = Plain>
struct Field {
  std::string_view name;
  Member Record::*member;
  Presence strict = Presence::Required;
  Presence lenient = Presence::Required;
  Nested nested{};  // the member's own table, for members that are records
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view name, M R::*member, Presence presence = Presence::Required) {
  return {name, member, presence, presence, {}};
}

// A member the lenient reader treats differently from the strict one.
template <typename R, typename M>
constexpr Field<R, M> field(std::string_view name, M R::*member, Presence strict, Presence lenient) {
  return {name, member, strict, lenient, {}};
}

// A member that is itself a record (or an optional one), with its table.
template <typename R, typename M, typename Table>
constexpr Field<R, M, Table> record_field(std::string_view name, M R::*member, Table nested,
                                          Presence presence = Presence::Required) {
  return {name, member, presence, presence, nested};
}

// The record type of a member that may be an optional record.
template <typename T>
struct optional_value {
  using type = T;
};
template <typename T>
struct optional_value<std::optional<T>> {
  using type = T;
};

// How a document is written: pretty with members in table order (state
// files), compact in byte order of the names (ui-status), and whether absent
// optional values are left out altogether.
enum class Order : std::uint8_t { Table, ByName };
struct Form {
  JsonWriter::Style style = JsonWriter::Style::Compact;
  Order order = Order::Table;
  bool omit_absent = false;
};
inline constexpr Form kStateFileForm{JsonWriter::Style::Pretty, Order::Table, false};
inline constexpr Form kWireForm{JsonWriter::Style::Compact, Order::Table, false};
inline constexpr Form kSortedForm{JsonWriter::Style::Compact, Order::ByName, false};

namespace detail {

// Whether a member is an optional value: optional_value unwraps it.
template <typename T>
inline constexpr bool is_optional_v = !std::is_same_v<typename optional_value<T>::type, T>;

template <typename Record, typename Table>
bool read_object(const JsonValue& document, Record& record, const Table& table, Reading reading);
template <typename Record, typename Table>
void write_object(JsonWriter& w, const Record& record, const Table& table, const Form& form);

template <typename M, typename Nested>
bool read_value(const JsonValue& value, M& target, const Nested& nested, Reading reading) {
  if constexpr (is_optional_v<M>) {
    typename M::value_type item{};
    if (!read_value(value, item, nested, reading)) return false;
    target = std::move(item);
    return true;
  } else if constexpr (!std::is_same_v<Nested, Plain>) {
    return read_object(value, target, nested, reading);
  } else {
    return JsonKind<M>::read(value, target, reading);
  }
}

template <typename M, typename Nested>
void write_value(JsonWriter& w, const M& value, const Nested& nested, const Form& form) {
  if constexpr (is_optional_v<M>) {
    write_value(w, *value, nested, form);
  } else if constexpr (!std::is_same_v<Nested, Plain>) {
    write_object(w, value, nested, form);
  } else {
    JsonKind<M>::write(w, value);
  }
}

inline const JsonValue* find_member(const JsonObject& object, std::string_view name) {
  for (const auto& [key, value] : object) {
    if (key == name) return &value;
  }
  return nullptr;
}

template <typename Record, typename R, typename M, typename N>
bool read_field(const JsonObject& object, Record& record, const Field<R, M, N>& f, Reading reading,
                std::size_t& matched) {
  const Presence presence = reading == Reading::Strict ? f.strict : f.lenient;
  if (presence == Presence::Ignored) return true;
  const JsonValue* value = find_member(object, f.name);
  if (value != nullptr) ++matched;
  M& target = record.*f.member;
  if (value == nullptr || value->is_null()) {
    if (presence == Presence::Required) return false;
    target = M{};
    return true;
  }
  return read_value(*value, target, f.nested, reading);
}

template <typename Record, typename Table>
bool read_object(const JsonValue& document, Record& record, const Table& table, Reading reading) {
  const JsonObject* object = document.as_object();
  if (object == nullptr) return false;
  std::size_t matched = 0;
  const bool read = std::apply(
      [&](const auto&... f) { return (read_field(*object, record, f, reading, matched) && ...); }, table);
  // The parser refuses repeated names, so every member matched means none is unknown.
  return read && (reading == Reading::Lenient || matched == object->size());
}

template <typename Record, typename R, typename M, typename N>
void write_field(JsonWriter& w, const Record& record, const Field<R, M, N>& f, const Form& form) {
  const M& value = record.*f.member;
  if constexpr (is_optional_v<M>) {
    if (!value.has_value()) {
      if (form.omit_absent || f.strict == Presence::Omissible) return;
      w.key(f.name).null();
      return;
    }
  }
  w.key(f.name);
  write_value(w, value, f.nested, form);
}

// The fields' positions in byte order of their names.
template <typename Table, std::size_t... I>
std::array<std::size_t, sizeof...(I)> by_name(const Table& table, std::index_sequence<I...>) {
  const std::array<std::string_view, sizeof...(I)> names{std::get<I>(table).name...};
  std::array<std::size_t, sizeof...(I)> order{I...};
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

template <typename Record, typename Table, std::size_t... I>
void write_at(JsonWriter& w, const Record& record, const Table& table, std::size_t at, const Form& form,
              std::index_sequence<I...>) {
  ((I == at ? write_field(w, record, std::get<I>(table), form) : void()), ...);
}

template <typename Record, typename Table>
void write_object(JsonWriter& w, const Record& record, const Table& table, const Form& form) {
  constexpr std::size_t kCount = std::tuple_size_v<Table>;
  w.begin_object();
  if (form.order == Order::Table) {
    std::apply([&](const auto&... f) { (write_field(w, record, f, form), ...); }, table);
  } else {
    for (std::size_t at : by_name(table, std::make_index_sequence<kCount>{})) {
      write_at(w, record, table, at, form, std::make_index_sequence<kCount>{});
    }
  }
  w.end_object();
}

}  // namespace detail

namespace detail {
template <typename F, typename R, typename M>
constexpr bool names_member(const F& f, M R::*member) {
  if constexpr (std::is_same_v<decltype(f.member), M R::*>) return f.member == member;
  else return false;
}
}  // namespace detail

// The JSON name a table gives to a struct member, for messages that name it
// (empty when the table does not list it).
template <typename Table, typename R, typename M>
constexpr std::string_view member_name(const Table& table, M R::*member) {
  std::string_view name;
  std::apply([&](const auto&... f) { ((name = detail::names_member(f, member) ? f.name : name), ...); }, table);
  return name;
}

// Concatenates tables (records that share a run of members).
template <typename... Tables>
constexpr auto join(Tables... tables) {
  return std::tuple_cat(tables...);
}

// The engine's documents: every listed member in its place, nothing else.
template <typename Record, typename Table>
std::optional<Record> decode_strict(const JsonValue& document, const Table& table) {
  Record record{};
  if (!detail::read_object(document, record, table, Reading::Strict)) return std::nullopt;
  return record;
}

// The application's reading: unknown members are ignored.
template <typename Record, typename Table>
std::optional<Record> decode_lenient(const JsonValue& document, const Table& table) {
  Record record{};
  if (!detail::read_object(document, record, table, Reading::Lenient)) return std::nullopt;
  return record;
}

template <typename Record, typename Table>
std::string encode(const Record& record, const Table& table, const Form& form) {
  JsonWriter w(form.style);
  detail::write_object(w, record, table, form);
  return w.take();
}

// For documents that embed a record inside a larger one.
template <typename Record, typename Table>
void write_record(JsonWriter& w, const Record& record, const Table& table, const Form& form) {
  detail::write_object(w, record, table, form);
}

}  // namespace vqx::records
