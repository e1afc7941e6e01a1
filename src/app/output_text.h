// How the bytes an engine run wrote become the texts the application shows:
// checked as UTF-8 (anything else becomes the empty text), cut to a number of
// user-perceived characters and trimmed at both ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace vqx::app {

// Collects one output stream piece by piece. Every byte is checked as UTF-8,
// but only a bounded prefix is kept, so a chatty child costs no memory
// beyond its cap.
class OutputText {
 public:
  explicit OutputText(std::size_t character_cap);

  void append(const char* data, std::size_t size);
  // The first `character_cap` characters, trimmed; empty when the stream was
  // not valid UTF-8.
  QString finish() const;
  // True when the stream held more than `character_cap` characters (before
  // trimming), so that finish() gives only a part of it.
  bool exceeded_cap() const;

 private:
  void check(unsigned char byte);

  std::size_t character_cap_;
  std::size_t kept_bytes_cap_;
  QByteArray kept_;
  bool dropped_ = false;  // bytes beyond kept_bytes_cap_ arrived
  qsizetype kept_complete_ = 0;  // kept_ up to here ends on a character boundary
  int continuation_left_ = 0;
  unsigned char next_low_ = 0x80;
  unsigned char next_high_ = 0xBF;
  bool valid_ = true;
};

// The first `cap` user-perceived characters (grapheme clusters) of `text`.
QString first_characters(const QString& text, std::size_t cap);
// How many user-perceived characters `text` holds.
std::size_t character_count(const QString& text);

}  // namespace vqx::app
