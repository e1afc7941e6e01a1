// The relay operations over a scripted transport: the exact requests they
// send, what they refuse before sending, and how they read the answers.
#include "transfer/relay_client.h"

#include <gtest/gtest.h>

#include <deque>

#include "client/response_admission.h"
#include "crypto/sha256.h"
#include "remote_objects/manifest_set.h"
#include "text/base64url.h"

namespace vqx {
namespace {

constexpr std::string_view kConnect = "https://connect.example";
const std::string kTarget = "dev_target_0123456789abcdefgh";
// Both have the 64 hex digits of a SHA-256, and their different letters make two swapped fields
// visible in an expected body.
const std::string kManifest(64, 'a');
const std::string kManifestSha(64, 'b');

struct Answer {
  std::uint16_t status = 200;
  std::string body;
  std::vector<HttpHeader> headers;
};

// Answers each exchange with the next scripted answer and keeps the requests.
class ScriptedTransport final : public HttpTransport {
 public:
  // The request is recorded before the script is looked at, so sent() also counts a request that
  // gets no answer. Returning nullopt means the exchange itself worked, whatever the HTTP status
  // says.
  std::optional<TransportFailure> exchange(const HttpRequest& request, HttpResponseSink& sink) override {
    requests.push_back(request);
    // An empty script plays an unreachable server. A test provokes a connection failure simply by
    // queueing nothing.
    if (answers.empty()) return TransportFailure{false, true, "Couldn't connect to server", {}};
    // A copy, because pop_front destroys the element that front() refers to.
    const Answer answer = answers.front();
    answers.pop_front();
    HttpResponseHead head{answer.status, answer.headers};
    // A sink that declines the head ends the exchange without a body and without a transport
    // failure.
    if (!sink.on_head(head)) return std::nullopt;
    // Set even when the body is empty: it records that the sink agreed to read on, not that bytes
    // arrived. It is not cleared here, so a test that looks at it over several exchanges must
    // reset it.
    body_delivered = true;
    if (!answer.body.empty()) sink.on_body(answer.body);
    return std::nullopt;
  }

  std::deque<Answer> answers;
  std::vector<HttpRequest> requests;
  bool body_delivered = false;
};

// Serves the signing seed and nothing else. The other two reads fail, and the put calls report
// success without keeping what they are given, so a stored secret cannot be read back.
class MemorySecretStore final : public SecretStore {
 public:
  explicit MemorySecretStore(std::vector<std::uint8_t> seed) : seed_(std::move(seed)) {}
  Result<void> put_identity(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override { return ok(); }
  Result<SecretBytes> signing_seed() override { return SecretBytes::copy_of(seed_); }
  Result<SecretBytes> encryption_secret() override { return AgentError::identity("none"); }
  Result<SecretBytes> repository_secret() override { return AgentError::identity("none"); }
  Result<void> put_repository_secret(std::span<const std::uint8_t>) override { return ok(); }
  void clear_identity() override {}

 private:
  std::vector<std::uint8_t> seed_;
};

// Describes the given bytes truthfully in length and digest. The content id hashes the bytes with
// "id" appended, so it differs from the digest and a mix-up of the two fields shows in the
// requests.
ObjectDescriptor object_of(std::string_view bytes, std::string kind = "chunk") {
  return ObjectDescriptor{sha256_hex(std::string(bytes) + "id"), std::move(kind), bytes.size(), sha256_hex(bytes)};
}

// The ids are hashes of "0", "1", "2" and so on: well-formed, distinct and the same on each run,
// so a list of any length is wrong in its count alone.
std::vector<std::string> ids(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(sha256_hex(std::to_string(i)));
  return out;
}

// A pending status whose heartbeat is a valid date-time of exactly `length` bytes.
std::string heartbeat(std::size_t length) {
  // The date, time and dot take 20 bytes and the offset 6, which leaves length - 26 for the
  // fraction: 38 zeros for a length of 64. The length must be at least 27, or the fraction has no
  // digit.
  const std::string text = "2026-01-05T10:20:30." + std::string(length - 26, '0') + "+00:00";
  return R"({"commitId":"Commit-1","status":"pending","verificationHeartbeatAt":")" + text + R"("})";
}

// A description that passes the range checks, for tests to use whole or to spoil in one field. Its
// 5000 ids would fill two pages of at most 4096, the second with 904.
PagedCommitInventory inventory() {
  return PagedCommitInventory{"inv_" + std::string(32, 'c'), kTarget, kManifest, kManifestSha,
                              std::string(64, 'd'),          5000,    2};
}

class RelayClientTest : public ::testing::Test {
 protected:
  // One generated key plays two parts: its public half is the service key pinned in the client,
  // and its seed, held by the store, signs the device's requests. signature_verifies can therefore
  // check against key_ directly.
  RelayClientTest() : key_(*Ed25519SigningKey::generate()) {
    TrustPin pin{"vqx.service-trust.v1", "Ed25519", "key-1", base64url_encode(key_.public_key())};
    auto transport = std::make_unique<ScriptedTransport>();
    // Taken before the move below hands the transport to the client. The pointer only observes, so
    // it must not be used once client_ is gone.
    transport_ = transport.get();
    client_.emplace(
        std::move(ControlClient::create("https://api.example", kConnect, pin, std::move(transport)).value()));
    config_.device_id = "dev_agent_0123456789abcdefghij";
    store_ = std::make_unique<MemorySecretStore>(
        std::vector<std::uint8_t>(key_.seed().span().begin(), key_.seed().span().end()));
  }

  RelaySession session() { return RelaySession{*client_, config_, *store_}; }
  // Queues one answer. Answers are used up in order, one for each exchange, so they must be queued
  // before the calls that need them.
  void answer(std::uint16_t status, std::string body = "", std::vector<HttpHeader> headers = {}) {
    transport_->answers.push_back({status, std::move(body), std::move(headers)});
  }
  // The first request of the test, not the latest. When nothing was sent, at() throws and the test
  // fails instead of reading past the end.
  const HttpRequest& request() { return transport_->requests.at(0); }
  std::size_t sent() const { return transport_->requests.size(); }

  std::vector<std::string> header_names(const HttpRequest& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.name);
    return names;
  }

  // The request's signature verifies over its method, path and exact body.
  bool signature_verifies(const HttpRequest& r, std::string_view path) {
    // Looking up an absent header gives an empty string. For the timestamp, stoll then throws, so
    // a request without that header fails the test too.
    std::map<std::string, std::string> h;
    for (const auto& header : r.headers) h[header.name] = header.value;
    // The text is rebuilt from the headers as sent and the exact body, so a change to the body
    // after signing breaks the check. The path goes in without scheme and host.
    const std::string text =
        signing_bytes(h["X-VQX-Device"], std::stoll(h["X-VQX-Timestamp"]), h["X-VQX-Nonce"], r.method, path, r.body);
    return Ed25519VerifyingKey::from_bytes(key_.public_key())->verify(text, *base64url_decode(h["X-VQX-Signature"]));
  }

  Ed25519SigningKey key_;
  ScriptedTransport* transport_ = nullptr;
  std::optional<ControlClient> client_;
  AgentConfig config_;
  std::unique_ptr<SecretStore> store_;
};

TEST_F(RelayClientTest, QueryBodyIsCompactWithSortedKeysAndIsSigned) {
  const ObjectDescriptor d = object_of("hello");
  // The unknown member "extra" must be passed over, and the two lists that are absent must read as
  // empty.
  answer(200, R"({"missing":[")" + d.content_id + R"("],"extra":1})");
  const auto result = relay_query(session(), kTarget, std::span(&d, 1));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->missing, std::vector<std::string>{d.content_id});
  EXPECT_TRUE(result->received.empty());
  EXPECT_TRUE(result->queued.empty());

  EXPECT_EQ(request().method, "POST");
  EXPECT_EQ(request().url, std::string(kConnect) + "/v1/relay/query");
  // The keys are in alphabetical order on both levels and no spaces are added. encodedLength is 5,
  // the size of "hello".
  EXPECT_EQ(request().body, R"({"objects":[{"contentId":")" + d.content_id +
                                R"(","encodedLength":5,"kind":"chunk","sha256":")" + d.sha256 +
                                R"("}],"targetDeviceId":")" + kTarget + R"("})");
  EXPECT_EQ(header_names(request()), (std::vector<std::string>{"Content-Type", "X-VQX-Device", "X-VQX-Timestamp",
                                                               "X-VQX-Nonce", "X-VQX-Signature"}));
  EXPECT_EQ(request().headers[0].value, "application/json");
  EXPECT_TRUE(signature_verifies(request(), "/v1/relay/query"));
}

TEST_F(RelayClientTest, QueryAnswersAreStrictAboutKnownMembersOnly) {
  const ObjectDescriptor d = object_of("x");
  struct Case {
    std::string body;
    bool accepted;
  };
  // A known list may be absent or null, but otherwise has to be an array of strings. Unknown
  // members may hold any JSON value. A repeated key is refused although both lists are empty and
  // would agree.
  const Case cases[] = {
      {"{}", true},
      {R"({"received":null,"other":{"a":[1]}})", true},
      {R"({"received":[1]})", false},
      {R"({"queued":"x"})", false},
      {R"({"missing":[],"missing":[]})", false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // One answer is queued and one request takes it, so no case sees the answer meant for another.
    answer(200, c.body);
    const auto result = relay_query(session(), kTarget, std::span(&d, 1));
    EXPECT_EQ(result.has_value(), c.accepted) << c.body;
    if (!c.accepted) {
      EXPECT_EQ(result.error(), AgentError::protocol(kResponseInvalid)) << c.body;
    }
  }
}

TEST_F(RelayClientTest, UploadSendsTheObjectWithItsHeadersInOrder) {
  const std::string bytes = "encoded object";
  const ObjectDescriptor d = object_of(bytes, "manifest");
  // Success rests on the status: a body that is not JSON does not turn the upload into an error.
  answer(201, "ignored, not even JSON");
  ASSERT_TRUE(relay_upload(session(), kTarget, d, bytes).has_value());
  EXPECT_EQ(request().method, "PUT");
  EXPECT_EQ(request().url, std::string(kConnect) + "/v1/relay/objects/" + d.content_id);
  EXPECT_EQ(request().body, bytes);
  EXPECT_EQ(header_names(request()),
            (std::vector<std::string>{"Content-Type", "X-VQX-Target", "X-VQX-Object-Kind", "X-VQX-Content-SHA256",
                                      "X-VQX-Device", "X-VQX-Timestamp", "X-VQX-Nonce", "X-VQX-Signature"}));
  EXPECT_EQ(request().headers[0].value, "application/octet-stream");
  EXPECT_EQ(request().headers[1].value, kTarget);
  EXPECT_EQ(request().headers[2].value, "manifest");
  // The header carries the digest of the body, while the URL names the object by its content id.
  // object_of makes the two differ, so neither can stand in for the other.
  EXPECT_EQ(request().headers[3].value, d.sha256);
  EXPECT_TRUE(signature_verifies(request(), "/v1/relay/objects/" + d.content_id));
}

TEST_F(RelayClientTest, InconsistentUploadsAreRefusedBeforeSending) {
  const std::string bytes = "encoded object";
  const ObjectDescriptor good = object_of(bytes);
  struct Case {
    std::string name;
    ObjectDescriptor descriptor;
    std::string bytes;
  };
  // The descriptors that follow are copies of a good one with a single field spoiled, so the
  // refusal can be traced to that field.
  ObjectDescriptor upper_kind = good;
  upper_kind.kind = "Chunk";
  ObjectDescriptor short_id = good;
  short_id.content_id.pop_back();
  ObjectDescriptor other_digest = good;
  other_digest.sha256 = sha256_hex(std::string_view("other"));
  ObjectDescriptor empty = object_of("");
  // One byte over the limit. Its descriptor is made from these same bytes, so length and digest
  // agree and the size alone is wrong.
  const std::string too_big(kLargestRelayObject + 1, 'x');
  // The empty object is consistent as well, with length 0 and a matching digest, so it is refused
  // for being empty. The first case drops one byte, which puts both length and digest at odds with
  // the descriptor.
  const Case cases[] = {
      {"one byte short", good, bytes.substr(1)},
      {"kind in capitals", upper_kind, bytes},
      {"63-digit id", short_id, bytes},
      {"other digest", other_digest, bytes},
      {"empty object", empty, ""},
      {"too large", object_of(too_big), too_big},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_upload(session(), kTarget, c.descriptor, c.bytes).error(),
              AgentError::protocol(kRelayObjectInvalid))
        << c.name;
  }
  // The refusals come before any network use. With no answer queued, a request that went out would
  // have ended in a connection error instead.
  EXPECT_EQ(sent(), 0u);
}

TEST_F(RelayClientTest, UploadStatusesMapAsEveryRequest) {
  const std::string bytes = "x";
  const ObjectDescriptor d = object_of(bytes);
  // The header name is in lower case and its value reaches the error as the number 30.
  answer(507, "", {{"retry-after", "30"}});
  EXPECT_EQ(relay_upload(session(), kTarget, d, bytes).error(), AgentError::service_status(507, 30));
  // Unlike 507, a 403 does not keep its status as a number: it becomes a network error that names
  // the status in its text.
  answer(403);
  EXPECT_EQ(relay_upload(session(), kTarget, d, bytes).error(), AgentError::network("VQX service returned HTTP 403"));
  // No answer at all.
  EXPECT_EQ(relay_upload(session(), kTarget, d, bytes).error(), AgentError::network("connect"));
}

TEST_F(RelayClientTest, CommitOfExactly4096IdsIsSentAnd4097AreRefused) {
  answer(200, R"({"commitId":"c-1","status":"committed"})");
  const auto at_limit = relay_commit(session(), kTarget, kManifest, kManifestSha, ids(4096));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
  // Two layers are checked: the outer result says that no error occurred, the inner optional that
  // the relay accepted the commit. An empty inner value would mean "not yet".
  ASSERT_TRUE(at_limit->has_value());
  EXPECT_EQ((*at_limit)->commit_id, "c-1");
  EXPECT_EQ(sent(), 1u);

  const std::vector<std::string> bad_id = {"xyz"};
  // The first list holds well-formed ids and is one too long, the second is empty, and the third
  // has an acceptable count but a malformed id.
  for (const auto& list : {ids(4097), std::vector<std::string>{}, bad_id}) {
    EXPECT_EQ(relay_commit(session(), kTarget, kManifest, kManifestSha, list).error(),
              AgentError::protocol(kCommitInventoryInvalid));
  }
  EXPECT_EQ(relay_commit(session(), kTarget, "short", kManifestSha, ids(1)).error(),
            AgentError::protocol(kCommitInventoryInvalid));
  // Still the one request from the accepted commit above, so none of the refused calls reached the
  // transport.
  EXPECT_EQ(sent(), 1u);
}

TEST_F(RelayClientTest, CommitBodyListsTheIdsInOrder) {
  answer(200, R"({"commitId":"c-1","status":"pending"})");
  const auto list = ids(2);
  ASSERT_TRUE(relay_commit(session(), kTarget, kManifest, kManifestSha, list).has_value());
  EXPECT_EQ(request().url, std::string(kConnect) + "/v1/relay/commits");
  // The ids are spelled out one by one, so a reordered or dropped id changes the text. The keys
  // around them are sorted, the array is not.
  EXPECT_EQ(request().body, R"({"manifestId":")" + kManifest + R"(","manifestSha256":")" + kManifestSha +
                                R"(","objectIds":[")" + list[0] + R"(",")" + list[1] + R"("],"targetDeviceId":")" +
                                kTarget + R"("})");
}

TEST_F(RelayClientTest, CommitAnswersAreNotYetAcceptedOrRefused) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<AgentError> error;  // none: accepted or not yet
    bool not_yet;
  };
  // A 409 means "not yet" even when its body claims a commit. For a 200, a missing or non-string
  // member breaks the answer's shape, while an empty id or the status "verified" has the right
  // shape and fails as a receipt. "verified" is a valid word in a status answer, but not here.
  const Case cases[] = {
      {409, R"({"commitId":"c","status":"committed"})", std::nullopt, true},
      {200, R"({"commitId":"c","status":"committed","more":true})", std::nullopt, false},
      {200, R"({"commitId":"c","status":"verified"})", AgentError::protocol(kCommitReceiptInvalid), false},
      {200, R"({"commitId":"","status":"pending"})", AgentError::protocol(kCommitReceiptInvalid), false},
      {200, R"({"status":"pending"})", AgentError::protocol(kResponseInvalid), false},
      {200, R"({"commitId":7,"status":"pending"})", AgentError::protocol(kResponseInvalid), false},
      {429, "", AgentError::service_status(429, std::nullopt), false},
  };
  for (const auto& c : cases) {
    // The transport only ever sets this flag, so without the reset an earlier case would make the
    // 409 check fail.
    transport_->body_delivered = false;
    answer(c.status, c.body);
    const auto result = relay_commit(session(), kTarget, kManifest, kManifestSha, ids(1));
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.body;
    EXPECT_EQ(result->has_value(), !c.not_yet) << c.body;
    // The body of a 409 is dropped unread.
    if (c.not_yet) {
      EXPECT_FALSE(transport_->body_delivered);
    }
  }
}

TEST_F(RelayClientTest, PagedCommitDescriptionsOutOfRangeAreRefused) {
  struct Case {
    std::string name;
    PagedCommitInventory inventory;
  };
  std::vector<Case> cases;
  // Starts from a valid description each time and changes one field, so a refusal can only come
  // from that field.
  const auto with = [&](std::string name, auto change) {
    PagedCommitInventory i = inventory();
    change(i);
    cases.push_back({std::move(name), i});
  };
  with("4,095 objects", [](auto& i) { i.object_count = 4095; });
  with("1,000,000 objects", [](auto& i) { i.object_count = 1'000'000; });
  with("257 pages", [](auto& i) { i.inventory_pages = 257; });
  with("no pages", [](auto& i) { i.inventory_pages = 0; });
  with("prefix in capitals", [](auto& i) { i.inventory_id = "INV_" + std::string(32, 'c'); });
  with("short digest", [](auto& i) { i.object_ids_sha256.pop_back(); });
  for (const auto& c : cases) {
    EXPECT_EQ(relay_commit_paged(session(), c.inventory).error(), AgentError::protocol(kPagedCommitInvalid)) << c.name;
    // The same bad description must stop the page call too, under that call's own error, although
    // the id passed with it is well-formed.
    EXPECT_EQ(relay_commit_inventory_page(session(), c.inventory, 0, ids(1)).error(),
              AgentError::protocol(kInventoryPageInvalid))
        << c.name;
  }
  EXPECT_EQ(sent(), 0u);
}

TEST_F(RelayClientTest, PagedCommitAndPagesCarryTheirBodies) {
  const PagedCommitInventory i = inventory();
  answer(200, R"({"commitId":"c-9","status":"committed"})");
  ASSERT_TRUE(relay_commit_paged(session(), i).has_value());
  // The page count appears here as inventoryPages, while the page request below sends the same 2
  // as totalPages.
  EXPECT_EQ(request().body, R"({"inventoryId":")" + i.inventory_id + R"(","inventoryPages":2,"manifestId":")" +
                                kManifest + R"(","manifestSha256":")" + kManifestSha +
                                R"(","objectCount":5000,"objectIdsSha256":")" + i.object_ids_sha256 +
                                R"(","targetDeviceId":")" + kTarget + R"("})");

  // An array is accepted as the answer to a page: it has to be JSON, but no particular member is
  // required.
  answer(200, "[1,2]");
  const auto list = ids(1);
  // Index 1 is the last of two pages. The single id is fewer than the 904 that would complete
  // 5000, and the call does not object, so the totals are not checked per page.
  ASSERT_TRUE(relay_commit_inventory_page(session(), i, 1, list).has_value());
  const HttpRequest& page = transport_->requests.at(1);
  EXPECT_EQ(page.url, std::string(kConnect) + "/v1/relay/commit-inventories");
  EXPECT_EQ(page.body, R"({"inventoryId":")" + i.inventory_id + R"(","manifestId":")" + kManifest +
                           R"(","manifestSha256":")" + kManifestSha + R"(","objectCount":5000,"objectIds":[")" +
                           list[0] + R"("],"objectIdsSha256":")" + i.object_ids_sha256 +
                           R"(","pageIndex":1,"targetDeviceId":")" + kTarget + R"(","totalPages":2})");
}

TEST_F(RelayClientTest, InventoryPagesOutOfRangeAreRefused) {
  // Page indexes start at zero, so a description with two pages allows 0 and 1, and 2 is the first
  // one outside.
  EXPECT_EQ(relay_commit_inventory_page(session(), inventory(), 2, ids(1)).error(),
            AgentError::protocol(kInventoryPageInvalid));
  EXPECT_EQ(relay_commit_inventory_page(session(), inventory(), 0, ids(4097)).error(),
            AgentError::protocol(kInventoryPageInvalid));
  EXPECT_EQ(relay_commit_inventory_page(session(), inventory(), 0, {}).error(),
            AgentError::protocol(kInventoryPageInvalid));
  EXPECT_EQ(sent(), 0u);
  answer(200, "not json");
  // A full page of 4096 ids passes the checks and is sent. The error about the response proves it,
  // since a refusal beforehand would be kInventoryPageInvalid.
  EXPECT_EQ(relay_commit_inventory_page(session(), inventory(), 0, ids(4096)).error(),
            AgentError::protocol(kResponseInvalid));
}

TEST_F(RelayClientTest, CommitStatusAnswersAreChecked) {
  struct Case {
    std::string body;
    std::optional<AgentError> error;
  };
  const AgentError invalid = AgentError::protocol(kCommitStatusInvalid);
  // Two errors are told apart: a wrong type or a repeated key spoils the whole response, while a
  // well-shaped answer with a wrong value is an invalid status. The id must match the requested
  // one including case. An empty heartbeat counts as none. The 65-byte heartbeat is still a proper
  // date-time with 39 zeros, so its length is what gets it refused.
  const Case cases[] = {
      {R"({"commitId":"Commit-1","status":"pending"})", std::nullopt},
      {R"({"commitId":"commit-1","status":"pending"})", invalid},
      {R"({"commitId":"Commit-1","status":"done"})", invalid},
      {R"({"commitId":"Commit-1","status":"pending","verificationHeartbeatAt":""})", std::nullopt},
      {R"({"commitId":"Commit-1","status":"pending","verificationHeartbeatAt":"2026-01-05T10:20:30Z"})", std::nullopt},
      {heartbeat(64), std::nullopt},
      {heartbeat(65), invalid},
      {R"({"commitId":"Commit-1","status":"pending","verificationHeartbeatAt":"yesterday"})", invalid},
      {R"({"commitId":"Commit-1","status":"verified","verificationPayload":5})",
       AgentError::protocol(kResponseInvalid)},
      {R"({"commitId":"Commit-1","commitId":"Commit-1","status":"pending"})", AgentError::protocol(kResponseInvalid)},
  };
  for (const auto& c : cases) {
    answer(200, c.body);
    const auto result = relay_commit_status(session(), "Commit-1");
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.body;
    } else {
      EXPECT_TRUE(result.has_value()) << c.body;
    }
  }
}

TEST_F(RelayClientTest, CommitStatusRequestCarriesTheIdAndReadsOptionalTextsAsEmpty) {
  // Only one of the optional texts is present. The absent ones must read as empty strings, and the
  // unknown array must not disturb the answer.
  answer(200, R"({"commitId":"c-1","status":"verified","verificationSignature":"sig","unknown":[]})");
  const auto status = relay_commit_status(session(), "c-1");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->verification_payload, "");
  EXPECT_EQ(status->verification_signature, "sig");
  EXPECT_EQ(status->committed_at, "");
  EXPECT_EQ(request().url, std::string(kConnect) + "/v1/relay/commit-status");
  EXPECT_EQ(request().body, R"({"commitId":"c-1"})");
}

TEST_F(RelayClientTest, CommitIdsOutsideOneTo128BytesAreRefusedBeforeSending) {
  EXPECT_EQ(relay_commit_status(session(), "").error(), AgentError::protocol(kCommitIdInvalid));
  EXPECT_EQ(relay_commit_status(session(), std::string(129, 'c')).error(), AgentError::protocol(kCommitIdInvalid));
  EXPECT_EQ(sent(), 0u);
  // The longest id allowed. The answer has to repeat it, because the status call compares the two.
  const std::string longest(128, 'c');
  answer(200, R"({"commitId":")" + longest + R"(","status":"committed"})");
  EXPECT_TRUE(relay_commit_status(session(), longest).has_value());
}

TEST_F(RelayClientTest, TextsThatAreNotUtf8CannotBeSerialized) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so the text cannot be put into a JSON body.
  const std::string bad = "dev_\xff\xfe";
  const ObjectDescriptor d = object_of("x");
  EXPECT_EQ(relay_query(session(), bad, std::span(&d, 1)).error(), AgentError::encoding(kQueryEncodingFailed));
  EXPECT_EQ(relay_commit(session(), bad, kManifest, kManifestSha, ids(1)).error(),
            AgentError::encoding(kCommitEncodingFailed));
  PagedCommitInventory i = inventory();
  // The target id is not what the range checks look at, so both paged calls get as far as building
  // the body and fail there.
  i.target_device_id = bad;
  EXPECT_EQ(relay_commit_paged(session(), i).error(), AgentError::encoding(kPagedCommitEncodingFailed));
  EXPECT_EQ(relay_commit_inventory_page(session(), i, 0, ids(1)).error(),
            AgentError::encoding(kInventoryPageEncodingFailed));
  // The byte 0xc3 opens a two-byte character that never ends. As an id of one byte it passes the
  // length check, so the encoding error is the one returned.
  EXPECT_EQ(relay_commit_status(session(), "\xc3").error(), AgentError::encoding(kStatusEncodingFailed));
  EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace vqx
