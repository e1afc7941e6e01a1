/*
 * Checks a byte stream as UTF-8 while it arrives and later cuts it to whole user-perceived
 * characters. append() passes each byte to check() before storing it, so the state left by check()
 * tells whether that byte completed a code point. Pieces may split a code point anywhere, since
 * the state carries over between calls.
 */
#include "app/output_text.h"

#include <QTextBoundaryFinder>

namespace vqx::app {
namespace {

// A character of the cap may span several code points (combining marks,
// joined emoji); keeping this many bytes per character leaves room for all
// but pathological clusters.
constexpr std::size_t kBytesPerCharacter = 16;

}  // namespace

OutputText::OutputText(std::size_t character_cap)
    : character_cap_(character_cap), kept_bytes_cap_(character_cap * kBytesPerCharacter) {}

void OutputText::append(const char* data, std::size_t size) {
  // Stops at the first bad byte; valid_ is never set back, so later pieces are ignored.
  for (std::size_t i = 0; i < size && valid_; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    check(byte);
    if (static_cast<std::size_t>(kept_.size()) < kept_bytes_cap_) {
      kept_.append(static_cast<char>(byte));
      // Moves only when a code point is complete. If the byte cap falls inside one, the mark stays
      // before it and the fragment is left out of the text.
      if (continuation_left_ == 0) kept_complete_ = kept_.size();
    } else {
      dropped_ = true;
    }
  }
}

// One step of a strict UTF-8 check: no overlong forms, no surrogates, nothing
// above U+10FFFF.
void OutputText::check(unsigned char byte) {
  if (continuation_left_ > 0) {
    if (byte < next_low_ || byte > next_high_) {
      valid_ = false;
      return;
    }
    --continuation_left_;
    // Only the second byte of a sequence can have a narrowed range; the bytes after it use the
    // full one again.
    next_low_ = 0x80;
    next_high_ = 0xBF;
    return;
  }
  if (byte < 0x80) return;
  if (byte >= 0xC2 && byte <= 0xDF) {
    continuation_left_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    continuation_left_ = 2;
    // For example, E0 80 80 would be an overlong form, and ED A0 80 would encode the surrogate
    // U+D800.
    if (byte == 0xE0) next_low_ = 0xA0;
    if (byte == 0xED) next_high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    continuation_left_ = 3;
    if (byte == 0xF0) next_low_ = 0x90;
    if (byte == 0xF4) next_high_ = 0x8F;
  } else {
    valid_ = false;
  }
}

QString OutputText::finish() const {
  // A stream that ends inside a code point counts as invalid too.
  if (!valid_ || continuation_left_ != 0) return QString();
  const QString text = QString::fromUtf8(kept_.constData(), kept_complete_);
  return first_characters(text, character_cap_).trimmed();
}

bool OutputText::exceeded_cap() const {
  if (dropped_) return true;
  return character_count(QString::fromUtf8(kept_.constData(), kept_complete_)) > character_cap_;
}

QString first_characters(const QString& text, std::size_t cap) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype position = 0;
  for (std::size_t count = 0; count < cap; ++count) {
    const qsizetype next = finder.toNextBoundary();
    // Reaching the end within the cap returns the text whole: "abc" with cap 3 stops here, while
    // cap 2 leaves the loop at position 2 and gives "ab".
    if (next < 0 || next >= text.size()) return text;
    position = next;
  }
  return text.left(position);
}

std::size_t character_count(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

}  // namespace vqx::app
