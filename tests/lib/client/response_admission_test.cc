/*
 * Pins down how a service response becomes a body or an error. The head is judged first, by status
 * and then by declared length; the body is then counted against 262,144 bytes, and admit() gives
 * the final verdict, taking in any transport failure. The helpers for retry delays, status codes
 * and failure classes are also tested alone, because their exact values and words end up in the
 * errors that callers see.
 */
#include "client/response_admission.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

TEST(RetryAfter, DelayIsBoundedAndOnlyDecimal) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> delay;
  };
  // Accepted values are clamped to 1 through 120, so "0" becomes 1 and "600" becomes 120. The
  // largest 64-bit number still parses and is clamped, while one more overflows and gives no delay
  // at all. Surrounding blanks and a single plus sign are allowed; dates, units and other
  // characters are not.
  const Case cases[] = {
      {"0", 1},
      {"1", 1},
      {"600", 120},
      {"120", 120},
      {"+5", 5},
      {" \t7 ", 7},
      {"18446744073709551615", 120},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"5s", std::nullopt},
      {"", std::nullopt},
      {"5\x01", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_delay(c.value), c.delay) << c.value.value_or("(absent)");
}

HttpResponseHead head(std::uint16_t status, std::vector<HttpHeader> headers = {}) {
  return HttpResponseHead{status, std::move(headers)};
}

TEST(StatusMapping, MapsEveryStatusClass) {
  EXPECT_TRUE(expect_success(head(200)).has_value());
  EXPECT_TRUE(expect_success(head(299)).has_value());
  // 429 and 507 keep their status in the error, with a delay when the header supplies one. Other
  // codes outside 200 to 299, redirects included, become a plain network error.
  EXPECT_EQ(expect_success(head(429, {{"retry-after", "30"}})).error(), AgentError::service_status(429, 30));
  EXPECT_EQ(expect_success(head(507)).error(), AgentError::service_status(507, std::nullopt));
  EXPECT_EQ(expect_success(head(403)).error(), AgentError::network("VQX service returned HTTP 403"));
  EXPECT_EQ(expect_success(head(302)).error(), AgentError::network("VQX service returned HTTP 302"));
  EXPECT_EQ(expect_success(head(199)).error(), AgentError::network("VQX service returned HTTP 199"));
}

TEST(RequestFailure, ClassifiesTransportFailures) {
  struct Case {
    TransportFailure failure;
    std::string_view word;
  };
  // The order of the checks matters. The first flag gives "timeout" even when the text mentions
  // SSL; certificate text, in the message or in a cause, beats the connect flag; name resolution
  // is also known by its text. What matches nothing is "request".
  const Case cases[] = {
      {{true, true, "SSL connect error", {}}, "timeout"},
      {{false, false, "SSL peer certificate or SSH remote key was not OK", {}}, "tls"},
      {{false, true, "Couldn't connect to server", {"SSL certificate problem"}}, "tls"},
      {{false, false, "Couldn't resolve host name", {"Could not resolve host: api.vqx.example"}}, "dns"},
      {{false, true, "Couldn't connect to server", {"Failed to connect to 127.0.0.1 port 1"}}, "connect"},
      {{false, false, "Failure when receiving data from the peer", {}}, "request"},
      // Only six causes are read.
      {{false, false, "Failure", {"a", "b", "c", "d", "e", "f", "TLS alert"}}, "request"},
      {{false, false, "Failure", {"a", "b", "c", "d", "e", "TLS alert"}}, "tls"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_failure(c.failure), AgentError::network(std::string(c.word)));
}

TEST(BoundedResponse, DeclaredLengthOverTheLimitIsRefusedWithoutReading) {
  BoundedResponse response;
  // One byte over 256 * 1024. Returning false from on_head tells the transport not to deliver the
  // body.
  EXPECT_FALSE(response.on_head(head(200, {{"content-length", "262145"}})));
  EXPECT_EQ(std::move(response).admit(std::nullopt).error(), AgentError::protocol(kResponseTooLarge));
}

TEST(BoundedResponse, BodyIsAdmittedUpToTheLimitInclusive) {
  BoundedResponse exact;
  ASSERT_TRUE(exact.on_head(head(200, {{"content-length", "262144"}})));
  // The limit applies to the sum of the pieces: 200,000 + 62,144 = 262,144 is still admitted. The
  // second response declares no length, so the single extra byte is caught by counting.
  EXPECT_TRUE(exact.on_body(std::string(200'000, 'a')));
  EXPECT_TRUE(exact.on_body(std::string(62'144, 'a')));
  EXPECT_EQ(std::move(exact).admit(std::nullopt).value().size(), kResponseBodyLimit);

  BoundedResponse over;
  ASSERT_TRUE(over.on_head(head(200)));
  EXPECT_TRUE(over.on_body(std::string(262'144, 'a')));
  EXPECT_FALSE(over.on_body("a"));
  EXPECT_EQ(std::move(over).admit(std::nullopt).error(), AgentError::protocol(kResponseTooLarge));
}

TEST(BoundedResponse, ErrorStatusWinsAndItsBodyIsNotRead) {
  BoundedResponse response;
  // The declared length is also over the limit, so the HTTP 500 error shows that the status is
  // judged before the size.
  EXPECT_FALSE(response.on_head(head(500, {{"content-length", "999999"}})));
  EXPECT_EQ(std::move(response).admit(std::nullopt).error(), AgentError::network("VQX service returned HTTP 500"));
}

TEST(BoundedResponse, BrokenBodyIsANetworkErrorWithTheReadText) {
  BoundedResponse response;
  ASSERT_TRUE(response.on_head(head(200)));
  // Once a head has arrived the transport's own text is kept. Without a head, as in the next test,
  // the failure is reduced to its class word.
  const auto error = std::move(response).admit(TransportFailure{false, false, "Transferred a partial file", {}}).error();
  EXPECT_EQ(error.kind(), ErrorKind::Network);
  EXPECT_EQ(error.text(), "Transferred a partial file");
}

TEST(BoundedResponse, NoHeadIsATransportFailure) {
  BoundedResponse response;
  EXPECT_EQ(std::move(response).admit(TransportFailure{false, true, "Couldn't connect to server", {}}).error(),
            AgentError::network("connect"));
}

}  // namespace
}  // namespace vqx
