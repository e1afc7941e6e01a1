// concat: one string from pieces, sized once and appended in order. It is
// also how text is joined where GCC 12 at -O3 misreads a chain of
// "a" + std::string + ... as overlapping copies (-Wrestrict).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vqx {

inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace vqx
