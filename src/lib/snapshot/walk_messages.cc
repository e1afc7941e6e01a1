/*
 * Builds the texts that the source walk reports and turns operating-system errors into them.
 * Messages that name an entry quote its path through displayed_source_path(), which copies whole
 * valid characters and escapes other bytes one at a time. explain_open_failure() builds on
 * explain_entry_failure() and gives the Io errors left over a meaning of their own.
 */
#include "snapshot/walk_messages.h"

#include <cerrno>
#include <initializer_list>

#include "text/utf8.h"

namespace vqx {
namespace {

// Length of the valid UTF-8 character starting at `text[0]`, or 0 when the byte does not start one.
std::size_t utf8_character_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  // The lead byte only suggests a length: a stray continuation byte (0x80 to 0xBF) gets 0, but
  // 0xFF gets 4 although UTF-8 never uses it, so the validity check below has the last word.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0;
  return is_valid_utf8(text.substr(0, length)) ? length : 0;
}

void append_escaped_byte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

bool os_error_is(const AgentError& error, std::initializer_list<int> codes) {
  // Only Io errors are matched by code, so an error of another kind passes through the explain
  // functions unchanged.
  if (!error.is(ErrorKind::Io)) return false;
  for (int code : codes) {
    if (error.os_error() == code) return true;
  }
  return false;
}

}  // namespace

std::string displayed_source_path(std::string_view relative) {
  std::string out = "\"";
  while (!relative.empty()) {
    const auto byte = static_cast<unsigned char>(relative.front());
    const std::size_t length = utf8_character_length(relative);
    // Only one byte is escaped before trying again, so a broken sequence does not swallow the
    // valid text after it: the bytes 61 FF 62 come out as a\xffb. A backslash is itself written as
    // \x5c, which keeps a real one distinct from an escape.
    if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
      append_escaped_byte(out, byte);
      relative.remove_prefix(1);
      continue;
    }
    out.append(relative.substr(0, length));
    relative.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string unrepresentable_name_message(std::string_view relative) {
  return std::string(kUnrepresentableName) + ": " + displayed_source_path(relative);
}

std::string access_denied_message(std::string_view relative) {
  return "VQX is not allowed to read " + displayed_source_path(relative) +
         " in this folder; give VQX access to it or exclude it from the backup";
}

std::string nesting_too_deep_message(std::string_view relative) {
  return "VQX could not open " + displayed_source_path(relative) +
         ": the folder is nested deeper than the open-file limit allows";
}

std::string object_limit_message(std::uint64_t count) {
  return "The prepared VQX snapshot contains " + std::to_string(count) + " encrypted objects; the safe limit is " +
         std::to_string(kMaxSnapshotObjects) + " per recovery point";
}

AgentError explain_entry_failure(AgentError error, std::string_view relative) {
  if (os_error_is(error, {EACCES, EPERM})) return AgentError::invalid_input(access_denied_message(relative));
  if (os_error_is(error, {EMFILE, ENFILE})) return AgentError::invalid_input(nesting_too_deep_message(relative));
  return error;
}

AgentError explain_open_failure(AgentError error, std::string_view relative) {
  AgentError explained = explain_entry_failure(std::move(error), relative);
  // The two named causes are no longer Io at this point, so what is still Io, such as ENOENT for
  // an entry that has vanished, counts as a changed source.
  if (explained.is(ErrorKind::Io)) return AgentError::invalid_input(kSourceChanged);
  return explained;
}

}  // namespace vqx
