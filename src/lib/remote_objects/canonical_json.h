// The canonical JSON of manifests and manifest indexes: compact, keys in a
// fixed order, integers in plain decimal, strings with exactly the escapes of
// JsonWriter (quotation mark, backslash, \b \f \n \r \t, other controls as
// \u00xx in lower case, everything else raw). Identifiers are computed over
// these bytes, so every writer and reader of the format goes through here.
//
// Writers are templates over a sink so one serialization serves three uses:
// measuring the exact length (so the output buffer is allocated once and never
// reallocated, leaving no stray copies of the text), writing it, and comparing
// a decoded document's re-encoding with its input without a second buffer.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"
#include "remote_objects/content_id.h"
#include "secrets/secret_bytes.h"

namespace vqx::canonical_json {

class LengthSink {
 public:
  void put(char) { ++length_; }
  void put(std::string_view text) { length_ += text.size(); }
  std::uint64_t length() const { return length_; }

 private:
  std::uint64_t length_ = 0;
};

// Writes into a buffer sized by a LengthSink pass; overflow is recorded, never written.
class BufferSink {
 public:
  explicit BufferSink(std::span<std::uint8_t> out) : out_(out) {}
  void put(char c) {
    if (written_ < out_.size()) out_[written_] = static_cast<std::uint8_t>(c);
    ++written_;
  }
  void put(std::string_view text) {
    if (written_ <= out_.size() && text.size() <= out_.size() - written_ && !text.empty()) {
      std::memcpy(out_.data() + written_, text.data(), text.size());
    }
    written_ += text.size();
  }
  // True when exactly the whole buffer was written.
  bool complete() const { return written_ == out_.size(); }

 private:
  std::span<std::uint8_t> out_;
  std::size_t written_ = 0;
};

// Compares what would be written with `expected`, byte for byte.
class CompareSink {
 public:
  explicit CompareSink(std::span<const std::uint8_t> expected) : expected_(expected) {}
  void put(char c) {
    if (equal_ && position_ < expected_.size() && expected_[position_] == static_cast<std::uint8_t>(c)) {
      ++position_;
    } else {
      equal_ = false;
    }
  }
  void put(std::string_view text) {
    if (equal_ && text.size() <= expected_.size() - position_ &&
        std::memcmp(expected_.data() + position_, text.data(), text.size()) == 0) {
      position_ += text.size();
    } else {
      equal_ = false;
    }
  }
  bool matches() const { return equal_ && position_ == expected_.size(); }

 private:
  std::span<const std::uint8_t> expected_;
  std::size_t position_ = 0;
  bool equal_ = true;
};

// Hands what is written to a consumer in pieces of one fixed length (the
// last may be shorter) through one wiped buffer, so a large document is
// processed without ever being held whole. The consumer's first failure is
// kept and everything after it is dropped.
class PieceSink {
 public:
  using Consumer = std::function<Result<void>(std::span<const std::uint8_t>)>;

  PieceSink(std::size_t piece_length, const Consumer& consume) : buffer_(piece_length), consume_(consume) {}
  void put(char c) {
    if (filled_ == buffer_.size()) flush();
    buffer_.data()[filled_++] = static_cast<std::uint8_t>(c);
  }
  void put(std::string_view text) {
    while (!text.empty()) {
      if (filled_ == buffer_.size()) flush();
      const std::size_t n = std::min(text.size(), buffer_.size() - filled_);
      std::memcpy(buffer_.data() + filled_, text.data(), n);
      filled_ += n;
      text.remove_prefix(n);
    }
  }
  // Hands on the last piece; the first failure of the consumer, if any.
  Result<void> finish() {
    if (filled_ > 0) flush();
    return std::move(outcome_);
  }

 private:
  // Pieces are handed on only when the next byte arrives (or at finish), so every piece but the last is full.
  void flush() {
    if (outcome_.has_value()) outcome_ = consume_(std::span<const std::uint8_t>(buffer_.data(), filled_));
    filled_ = 0;
  }

  SecretBytes buffer_;
  std::size_t filled_ = 0;
  const Consumer& consume_;
  Result<void> outcome_ = ok();
};

template <typename Sink>
void write_string(Sink& sink, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  std::size_t run = 0;  // start of the pending run of bytes written as they are
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    sink.put(value.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': sink.put("\\\""); break;
      case '\\': sink.put("\\\\"); break;
      case '\b': sink.put("\\b"); break;
      case '\f': sink.put("\\f"); break;
      case '\n': sink.put("\\n"); break;
      case '\r': sink.put("\\r"); break;
      case '\t': sink.put("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        sink.put(std::string_view(escape, sizeof escape));
      }
    }
  }
  sink.put(value.substr(run));
  sink.put('"');
}

template <typename Sink>
void write_unsigned(Sink& sink, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  sink.put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

template <typename Sink>
void write_content_id(Sink& sink, const ContentId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[2 + ContentId::kTextLength];
  text[0] = '"';
  for (std::size_t i = 0; i < ContentId::kSize; ++i) {
    text[1 + 2 * i] = kHex[id.bytes[i] >> 4];
    text[2 + 2 * i] = kHex[id.bytes[i] & 0xF];
  }
  text[sizeof text - 1] = '"';
  sink.put(std::string_view(text, sizeof text));
}

// `"name":`, preceded by a comma unless it is the first member.
template <typename Sink>
void write_key(Sink& sink, std::string_view name, bool first = false) {
  if (!first) sink.put(',');
  sink.put('"');
  sink.put(name);
  sink.put("\":");
}

// The opening brace and the five identity members that a manifest and its
// index share, in their canonical order.
template <typename Sink, typename Document>
void write_identity_members(Sink& sink, const Document& document) {
  sink.put('{');
  write_key(sink, "schema", true);
  write_string(sink, document.schema);
  write_key(sink, "snapshotId");
  write_string(sink, document.snapshot_id);
  write_key(sink, "sourceId");
  write_string(sink, document.source_id);
  write_key(sink, "createdAt");
  write_string(sink, document.created_at);
  write_key(sink, "chunkingProfile");
  write_string(sink, document.chunking_profile);
}

// Runs `write(sink)` twice: once to measure, once into a buffer of exactly that size (so the text is
// never reallocated and no unwiped copy is left behind). ManifestSerialization on any mismatch or
// when the buffer cannot be had.
template <typename Write>
Result<SecretBytes> serialize(const Write& write) {
  LengthSink length;
  write(length);
  try {
    SecretBytes out(static_cast<std::size_t>(length.length()));
    BufferSink sink(out.span());
    write(sink);
    if (!sink.complete()) return AgentError::object(ObjectError::ManifestSerialization);
    return out;
  } catch (const std::bad_alloc&) {
    return AgentError::object(ObjectError::ManifestSerialization);
  }
}

// Reads exactly the canonical form: anything a canonical writer would not
// produce (white space, other escapes, leading zeros, raw control characters)
// fails. Failures are sticky; check ok() at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> text)
      : text_(reinterpret_cast<const char*>(text.data()), text.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && position_ == text_.size(); }

  void literal(std::string_view expected);
  // `"name":`, preceded by a comma unless it is the first member.
  void key(std::string_view name, bool first = false);
  // True (and consumed) when the next byte is `c`.
  bool consume(char c);
  void string(std::string& out);
  void unsigned_number(std::uint64_t& out);
  void content_id(ContentId& out);
  // For values of the right syntax but a shape the document does not allow.
  void fail() { ok_ = false; }

 private:

  std::string_view text_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace vqx::canonical_json
