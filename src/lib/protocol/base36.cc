/*
 * Takes base-36 digits off the low end and reverses them: 71 yields "z", then "1", hence "1z".
 */
#include "protocol/base36.h"

#include <algorithm>

namespace vqx {

std::string base36(std::uint64_t n) {
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Zero still yields one digit.
  do {
    out.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vqx
