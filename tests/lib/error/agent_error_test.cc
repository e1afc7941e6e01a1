/*
 * Pins what an AgentError shows, whether it may be retried, and which numbers stand for its kinds.
 * Network errors are built from free text that is matched against ordered rules, while service
 * errors are built from a status number; both can lead to the same sentence with different retry
 * flags. Local errors keep their details for diagnostics only.
 */
#include "error/agent_error.h"

#include <gtest/gtest.h>

#include "product/build_config.h"

namespace vqx {
namespace {

// Linux names this computer where macOS names the Mac.
constexpr std::string_view kAuth =
    "VQX authentication was rejected; verify this computer's automatic date and time, then retry from the Agent";
constexpr std::string_view kLimited = "The VQX service temporarily limited requests; the Agent will retry automatically";
// Used for status 507 alone; the other 5xx codes tested here share the general "unavailable"
// sentence.
constexpr std::string_view kRelayFull =
    "The VQX relay is temporarily short of capacity; the Agent will retry automatically";
constexpr std::string_view kUnavailable =
    "The VQX service is temporarily unavailable; the Agent will retry automatically";
constexpr std::string_view kTimedOut = "The VQX service did not respond before the secure connection timed out";
constexpr std::string_view kTls =
    "VQX could not establish a trusted TLS connection; check this computer's date and network inspection settings";
constexpr std::string_view kSend =
    "VQX could not send its secure request; check the Internet connection, VPN, proxy, and automatic date and time";
constexpr std::string_view kRejected = "The VQX service rejected a secure request; the Agent will retry automatically";
constexpr std::string_view kGeneric = "VQX could not complete a secure network request";

struct NetworkCase {
  std::string diagnostic;
  std::string display;
  bool retryable;
};

// The order of the rules matters: "http 500 after timeout" contains both a status and a timeout,
// and the status wins. Matching ignores case, as the upper-case 403 row shows. Text that fits no
// rule, including empty text, gets the generic sentence and is retryable.
TEST(AgentError, NetworkDiagnosticsFollowTheRuleTableInOrder) {
  // Copied into a std::string so that it can be joined with + into the expected sentences, which
  // follow the configured domain.
  const std::string domain(build::kServiceDomain);
  const NetworkCase cases[] = {
      {"VQX service returned HTTP 401", std::string(kAuth), false},
      {"VQX SERVICE RETURNED HTTP 403", std::string(kAuth), false},
      {"VQX service returned HTTP 429", std::string(kLimited), false},
      {"VQX service returned HTTP 507", std::string(kRelayFull), false},
      {"VQX service returned HTTP 503", std::string(kUnavailable), true},
      {"VQX service returned HTTP 504", std::string(kUnavailable), true},
      {"http 500 after timeout", std::string(kUnavailable), true},
      {"VQX service returned HTTP 404", std::string(kRejected), false},
      {"timeout", std::string(kTimedOut), true},
      {"operation timed out", std::string(kTimedOut), true},
      {"dns", "The " + domain + " service address could not be resolved by DNS", true},
      {"could not resolve host", "The " + domain + " service address could not be resolved by DNS", true},
      {"tls", std::string(kTls), true},
      {"SSL certificate problem", std::string(kTls), true},
      {"connect", "VQX could not reach " + domain + "; check the Internet connection, firewall, VPN, or proxy", true},
      {"network down", "VQX could not reach " + domain + "; check the Internet connection, firewall, VPN, or proxy", true},
      {"request", std::string(kSend), true},
      {"something else", std::string(kGeneric), true},
      {"", std::string(kGeneric), true},
  };
  for (const auto& c : cases) {
    const AgentError error = AgentError::network(c.diagnostic);
    EXPECT_EQ(error.display(), c.display) << c.diagnostic;
    // The flag does not follow from the sentence: 429 and 507 given as diagnostic text are not
    // retryable here, while the same codes given to service_status() are.
    EXPECT_EQ(error.is_retryable(), c.retryable) << c.diagnostic;
  }
}

TEST(AgentError, ServiceStatusTextsDifferAndAllAreRetryable) {
  // The second argument is the delay in seconds that the service asked for, or nullopt when there
  // is none. It does not change the sentence.
  EXPECT_EQ(AgentError::service_status(429, 5).display(), kLimited);
  EXPECT_EQ(AgentError::service_status(507, std::nullopt).display(), kRelayFull);
  EXPECT_EQ(AgentError::service_status(500, std::nullopt).display(), kUnavailable);
  for (std::uint16_t status : {429, 507, 500}) {
    EXPECT_TRUE(AgentError::service_status(status, std::nullopt).is_retryable());
  }
  // The delay comes back as it was given: 600 stays 600.
  EXPECT_EQ(AgentError::service_status(429, 600).retry_after_seconds(), 600u);
}

TEST(AgentError, IoAlwaysShowsTheFixedSentence) {
  // Zero is included: an error without a system code shows the same sentence. The code itself is
  // kept and can be read back.
  for (int os_error : {0, ENOENT, EACCES, ENOSPC}) {
    const AgentError error = AgentError::io(os_error, {});
    EXPECT_EQ(error.display(), "VQX could not access the requested local data");
    EXPECT_EQ(error.os_error(), os_error);
    EXPECT_FALSE(error.is_retryable());
  }
}

TEST(AgentError, IoContextIsKeptForDiagnosticsButNeitherShownNorCompared) {
  const AgentError error = AgentError::io(ENOENT, {"open", "/state/settings.json"});
  EXPECT_EQ(error.context(), "open /state/settings.json");
  EXPECT_EQ(error.io_context().operation, "open");
  EXPECT_EQ(error.io_context().subject, "/state/settings.json");
  // With an empty subject the context is the operation alone, without a trailing space.
  EXPECT_EQ(AgentError::io(EBADF, {"fstat", {}}).context(), "fstat");
  EXPECT_EQ(error.display(), AgentError::io(ENOENT, {}).display());
  // Equality looks at the code and not at the context, so tests and callers can compare errors
  // without knowing the path involved. The next line differs in its code and is unequal.
  EXPECT_EQ(error, AgentError::io(ENOENT, {}));
  EXPECT_NE(error, AgentError::io(EACCES, {"open", "/state/settings.json"}));
}

TEST(AgentError, ObjectErrorsShowTheirCodeText) {
  EXPECT_EQ(AgentError::object(ObjectError::TooLarge).display(), "the protected object exceeds the supported size");
  EXPECT_EQ(AgentError::object(ObjectError::RandomUnavailable).display(), "secure random data is unavailable");
  EXPECT_EQ(AgentError::object(ObjectError::ManifestSerialization).display(), "snapshot manifest serialization failed");
}

// Adding an enumerator before one of these, or reordering them, shifts the numbers and fails here.
// Add new ones where the existing values stay put.
TEST(AgentError, KindNumbersAreStable) {
  EXPECT_EQ(static_cast<int>(ErrorKind::Cancelled), 0);
  EXPECT_EQ(static_cast<int>(ErrorKind::Io), 6);
  EXPECT_EQ(static_cast<int>(ErrorKind::Encoding), 10);
  EXPECT_EQ(static_cast<int>(ObjectError::ManifestSerialization), 10);
}

TEST(AgentError, OnlyNetworkAndServiceStatusCanBeRetried) {
  const AgentError never[] = {
      AgentError::cancelled(),          AgentError::invalid_input("x"), AgentError::message("x"),
      AgentError::crypto("x"),          AgentError::identity("x"),      AgentError::protocol("x"),
      AgentError::object(ObjectError::Authentication), AgentError::encoding("x"),
  };
  // The kind number is printed on failure because several of these errors carry the same text "x".
  for (const auto& error : never) EXPECT_FALSE(error.is_retryable()) << static_cast<int>(error.kind());
  EXPECT_EQ(AgentError::cancelled().display(), "The VQX backup was stopped by an authorized fleet command");
}

}  // namespace
}  // namespace vqx
