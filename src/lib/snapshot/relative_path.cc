/*
 * Builds the relative path of a source entry from its parent's path and its own name, and tests
 * whether one path lies under another. The joined text goes through three checks, for components,
 * representable bytes and bounds, and the first that fails picks the message.
 */
#include "snapshot/relative_path.h"

#include "snapshot/walk_messages.h"
#include "text/utf8.h"

namespace vqx {
namespace {

bool normal_components(std::string_view path) {
  // The last component is checked too, so "a/" fails on its empty end and "" fails at once.
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Control bytes (line feed, tab, DEL…) are refused by the manifest; catching
// them here lets the message say which entry carries one.
bool has_unrepresentable_byte(std::string_view path) {
  // A zero byte passes here, so that relative_child refuses it with the bounds message.
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != 0) || c == 0x7F || c == '\\') return true;
  }
  return false;
}

}  // namespace

Result<RelativeChild> relative_child(std::string_view parent, std::string_view name) {
  std::string text;
  text.reserve(parent.size() + 1 + name.size());
  if (!parent.empty()) {
    text.append(parent);
    text.push_back('/');
  }
  text.append(name);

  if (!normal_components(text)) return AgentError::invalid_input(kUnsafeRelativePath);
  if (!is_valid_utf8(text) || has_unrepresentable_byte(text)) {
    return AgentError::invalid_input(unrepresentable_name_message(text));
  }
  if (text.size() > kMaxRelativePathBytes || text.find('\0') != std::string::npos) {
    return AgentError::invalid_input(kPathOutOfBounds);
  }
  // Members are initialised in order: path copies the text before it is moved away.
  return RelativeChild{.path = std::filesystem::path(text), .text = std::move(text)};
}

bool relative_path_within(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (!path.starts_with(prefix)) return false;
  // The prefix "a/b" covers "a/b/c" but not "a/bc", whose next byte is "c".
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace vqx
