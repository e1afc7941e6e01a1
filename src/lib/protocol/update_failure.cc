/*
 * Trims the text, drops one command-line prefix, then rebuilds the rest in a single pass over code
 * points.
 */
#include "protocol/update_failure.h"

#include "text/utf8.h"

namespace vqx {
namespace {

constexpr std::u32string_view kCommandLinePrefix = U"VQX Agent:";

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_unicode_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string sanitize_update_failure(std::string_view text) {
  const std::u32string decoded = decode_utf8_lossy(text);
  std::u32string_view view = trim(decoded);
  // Trimming comes first, since leading white space would hide the prefix.
  if (view.starts_with(kCommandLinePrefix)) view.remove_prefix(kCommandLinePrefix.size());

  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : view) {
    if (is_control(c)) c = U' ';
    // Unicode spaces count, so text copied from anywhere splits the same way.
    if (is_unicode_white_space(c)) {
      // A space is held back until another character follows, so "a\t\n b " becomes "a b" with
      // nothing trailing.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  if (joined.empty()) return std::string(kUpdateDidNotComplete);
  // The limit counts code points, so the cut cannot split a UTF-8 sequence.
  if (joined.size() > kUpdateFailureCharacters) joined.resize(kUpdateFailureCharacters);
  return encode_utf8(joined);
}

}  // namespace vqx
