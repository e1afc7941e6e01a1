/*
 * Reads JSON from left to right in one fixed spelling: no whitespace, and members in the order the
 * caller asks for them. Each method moves position_ past what it accepted, and a failed reader
 * accepts nothing further, so calls can be chained without testing each one. Refusing alternative
 * spellings keeps one value from having several texts.
 */
#include "remote_objects/canonical_json.h"

namespace vqx::canonical_json {

// substr throws if its start lies past the end, so every method must keep position_ within
// text_.size().
void Reader::literal(std::string_view expected) {
  if (!ok_ || text_.substr(position_, expected.size()) != expected) return fail();
  position_ += expected.size();
}

// key("id", false) accepts exactly `,"id":`. The name is matched raw, so it must be one that needs
// no escaping.
void Reader::key(std::string_view name, bool first) {
  if (!first) literal(",");
  literal("\"");
  literal(name);
  literal("\":");
}

// A mismatch returns false without failing the reader; the caller decides whether it is an error.
bool Reader::consume(char c) {
  if (!ok_ || position_ >= text_.size() || text_[position_] != c) return false;
  ++position_;
  return true;
}

void Reader::string(std::string& out) {
  out.clear();
  if (!consume('"')) return fail();
  while (ok_) {
    // Text up to the next quote or backslash is copied as one run, after a check that it holds no
    // raw control characters.
    const std::size_t run = text_.find_first_of("\"\\", position_);
    if (run == std::string_view::npos) return fail();
    for (std::size_t i = position_; i < run; ++i) {
      if (static_cast<unsigned char>(text_[i]) < 0x20) return fail();
    }
    out.append(text_.substr(position_, run - position_));
    position_ = run + 1;
    if (text_[run] == '"') return;
    if (position_ >= text_.size()) return fail();
    const char escape = text_[position_++];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Only the control characters without a short escape are written this way.
        const std::string_view hex = text_.substr(position_, 4);
        static constexpr std::string_view kDigits = "0123456789abcdef";
        if (hex.size() != 4 || hex[0] != '0' || hex[1] != '0' || (hex[2] != '0' && hex[2] != '1') ||
            kDigits.find(hex[3]) == std::string_view::npos) {
          return fail();
        }
        // "001f" gives 1 * 16 + 15 = 31. Upper-case hex digits were refused above.
        const char c = static_cast<char>((hex[2] - '0') * 16 + static_cast<int>(kDigits.find(hex[3])));
        if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return fail();
        out.push_back(c);
        position_ += 4;
        break;
      }
      default:
        return fail();
    }
  }
}

void Reader::unsigned_number(std::uint64_t& out) {
  if (!ok_) return;
  const char* begin = text_.data() + position_;
  const char* end = text_.data() + text_.size();
  if (begin == end || *begin < '0' || *begin > '9') return fail();
  // No leading zeros: "0" itself, or a number starting with 1-9.
  if (*begin == '0' && begin + 1 < end && begin[1] >= '0' && begin[1] <= '9') return fail();
  // from_chars stops at the first non-digit, leaving it for the next call, and reports a value
  // beyond 64 bits as an error.
  const auto result = std::from_chars(begin, end, out);
  if (result.ec != std::errc()) return fail();
  position_ += static_cast<std::size_t>(result.ptr - begin);
}

void Reader::content_id(ContentId& out) {
  // Ids are plain hex, so no escapes can occur; either case is read, and the
  // re-encoding comparison then refuses anything but lower case.
  if (!consume('"') || position_ + ContentId::kTextLength >= text_.size() ||
      text_[position_ + ContentId::kTextLength] != '"') {
    return fail();
  }
  auto parsed = ContentId::parse(text_.substr(position_, ContentId::kTextLength));
  if (parsed.has_error()) return fail();
  out = parsed.value();
  position_ += ContentId::kTextLength + 1;
}

}  // namespace vqx::canonical_json
