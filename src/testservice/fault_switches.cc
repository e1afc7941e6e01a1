/*
 * Stores the named fault texts behind one mutex, so requests can read them while a test changes
 * them. Readers get copies, never a reference into the map.
 */
#include "testservice/fault_switches.h"

#include <charconv>

namespace vqx::testservice {

void FaultSwitches::replace(std::map<std::string, std::string> switches) {
  const std::lock_guard lock(mutex_);
  switches_.clear();
  // The two maps differ in their comparator type, so the entries are carried over one by one.
  for (auto& [name, value] : switches) switches_.emplace(name, std::move(value));
}

void FaultSwitches::set(const std::string& name, const std::string& value) {
  const std::lock_guard lock(mutex_);
  switches_[name] = value;
}

std::optional<std::string> FaultSwitches::get(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto found = switches_.find(name);
  if (found == switches_.end()) return std::nullopt;
  return found->second;
}

std::optional<unsigned long long> FaultSwitches::number(std::string_view name) const {
  const auto text = get(name);
  if (!text) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number within range: "250" gives 250, while "250ms", "-1" and an
  // empty text give nullopt.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, std::string>> parse_fault_assignment(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  // Only the first "=" splits, so "a=b=c" gives "a" and "b=c", and "a=" gives an empty value.
  return std::make_pair(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
}

}  // namespace vqx::testservice
