// SecretPrompt: asks the person at the terminal for one line that must not
// be shown, such as a one-time invitation. TerminalPrompt is the real one:
// the controlling terminal with echo turned off while the line is typed.
#pragma once

#include <cstddef>
#include <string_view>

#include "error/result.h"
#include "secrets/secret_bytes.h"

namespace vqx {

// Longer lines are read to their end, but only this much is kept.
inline constexpr std::size_t kSecretLineMaxBytes = 4096;

class SecretPrompt {
 public:
  virtual ~SecretPrompt() = default;
  // Shows `prompt` and returns the line typed after it, without its line
  // feed and otherwise unchanged. Failure to reach the terminal or to read: Io.
  virtual Result<SecretBytes> read_secret_line(std::string_view prompt) = 0;
};

class TerminalPrompt final : public SecretPrompt {
 public:
  // Reads through "/dev/tty", so redirected standard streams do not matter.
  // Echo is restored before returning, and also when the process is
  // interrupted or terminated by a signal while the line is typed.
  Result<SecretBytes> read_secret_line(std::string_view prompt) override;
};

}  // namespace vqx
