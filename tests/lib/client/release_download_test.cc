// The package download over a scripted transport: the trusted-URL rule, the
// 512 MiB bounds on declared and read bytes, the digest and what is left on
// disk after each outcome.
#include "client/release_download.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "client/control_client.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "product/build_config.h"
#include "support/temp_dir.h"
#include "text/base64url.h"
#include "text/hex.h"

namespace vqx {
namespace {

// Streams `size` bytes of `fill` in 64 KiB pieces after a head with the given
// status and declared length; optionally fails after `fail_after` bytes.
class StreamingTransport final : public HttpTransport {
 public:
  // Records the request first, so a test can count calls even when the transfer is cut short. When
  // the sink turns down the head or a piece, this returns no failure: the transport worked, and
  // the reason for stopping is the downloader's to report.
  std::optional<TransportFailure> exchange(const HttpRequest& request, HttpResponseSink& sink) override {
    requests.push_back(request);
    HttpResponseHead head{status, {}};
    if (declared) head.headers.push_back({"content-length", std::to_string(*declared)});
    if (!sink.on_head(head)) return std::nullopt;
    const std::string piece(kReleaseDownloadPiece, fill);
    std::uint64_t sent = 0;
    while (sent < size) {
      // The check runs between pieces, so the cut falls on a whole piece: fail_after = 131,072
      // lets two pieces of 65,536 through and then fails. It is reached only while bytes remain,
      // so a fail_after at or above size has no effect.
      if (fail_after && sent >= *fail_after) return TransportFailure{false, false, "Connection reset by peer", {}};
      // The last piece is cut to what is left: for 200,000 bytes, three full pieces make 196,608
      // and the fourth carries 3,392.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - sent));
      sent += n;
      if (!sink.on_body(std::string_view(piece).substr(0, n))) return std::nullopt;
    }
    return std::nullopt;
  }

  std::uint16_t status = 200;
  // Independent of size, so a test can declare one length and send another. When unset, no
  // content-length header is sent at all.
  std::optional<std::uint64_t> declared;
  std::uint64_t size = 0;
  char fill = 'p';
  std::optional<std::uint64_t> fail_after;
  std::vector<HttpRequest> requests;
};

// Hashes the same byte stream the transport sends without holding it in memory, which matters for
// the 512 MiB case. The last update is shortened just as in exchange(); a size of 0 gives the
// digest of empty input.
std::string digest_of(std::uint64_t size, char fill) {
  Sha256 digest;
  const std::string piece(kReleaseDownloadPiece, fill);
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    digest.update(std::string_view(piece).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done))));
  }
  return hex_encode(digest.finish());
}

class ReleaseDownload : public ::testing::Test {
 protected:
  // The client gets a copy of script_, so status, size and faults must be set before this call;
  // later changes reach only the next client. transport_ points at that copy, which the client
  // owns, and is valid only while the client returned by the latest call lives.
  ControlClient client() {
    auto transport = std::make_unique<StreamingTransport>(*script_);
    transport_ = transport.get();
    // The pin only has to be well formed for create(), so a throwaway key serves and its private
    // half is dropped.
    const auto key = Ed25519SigningKey::generate();
    TrustPin pin{"vqx.service-trust.v1", "Ed25519", "key-1", base64url_encode(key.value().public_key())};
    return ControlClient::create("https://api.vqx.example", "https://connect.vqx.example", pin, std::move(transport))
        .value();
  }

  // The URL is built from the configured release host, so it passes the trust rule whichever host
  // the build names. Tests that need a bad URL overwrite the field afterwards.
  ProductRelease release(std::string sha256) {
    return ProductRelease{"0.5.0", "https://" + std::string(build::kReleaseHost) + "/p/VQX-Agent-0.5.0.deb",
                          std::move(sha256), "2026-12-01T10:00:00Z", "0.4.0"};
  }

  // Takes the path from the code under test, so the checks follow its naming of partial files.
  std::filesystem::path partial() const { return release_partial_path(dir_ / "updates"); }

  // Must stay ahead of destination_, whose initializer reads it; members are initialized in the
  // order they are declared.
  test::TempDir dir_;
  std::filesystem::path destination_ = dir_ / "updates" / "VQX-Agent-0.5.0.deb";
  std::unique_ptr<StreamingTransport> script_ = std::make_unique<StreamingTransport>();
  StreamingTransport* transport_ = nullptr;
};

TEST_F(ReleaseDownload, AnUpperCaseDigestMatchesAndThePackageReplacesNothingElse) {
  script_->size = 200'000;
  script_->declared = 200'000;
  std::string upper = digest_of(200'000, 'p');
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto c = client();
  ASSERT_TRUE(c.download_release(release(upper), destination_).has_value());
  EXPECT_EQ(std::filesystem::file_size(destination_), 200'000u);
  // Masking with perms::all compares the whole mode, so a stray group, other or set-id bit fails
  // too: the package must be 0600 and its directory 0700.
  EXPECT_EQ(std::filesystem::status(destination_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dir_ / "updates").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(partial()));
  ASSERT_EQ(transport_->requests.size(), 1u);
  EXPECT_EQ(transport_->requests[0].url, release("").url);
  // The download goes out without any header, so no signed device headers reach the release host.
  EXPECT_TRUE(transport_->requests[0].headers.empty());
}

TEST_F(ReleaseDownload, ADeclaredLengthAboveTheBoundIsRefusedBeforeAnythingIsCreated) {
  // One byte above 512 * 1024 * 1024 = 536,870,912. The body is only 10 bytes, so the refusal can
  // come from nothing but the declared length.
  script_->declared = 536'870'913;
  script_->size = 10;
  auto c = client();
  EXPECT_EQ(c.download_release(release(std::string(64, 'a')), destination_).error().display(),
            "VQX update package is too large");
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

TEST_F(ReleaseDownload, ABodyWithoutDeclaredLengthStopsOneByteAfterTheBoundAndLeavesNothing) {
  // With no declared length the head passes and only the count of read bytes can stop the
  // transfer: 8,192 full pieces reach the bound exactly and a last piece of one byte crosses it.
  script_->size = 536'870'913;
  auto c = client();
  const auto result = c.download_release(release(std::string(64, 'a')), destination_);
  EXPECT_EQ(result.error().kind(), ErrorKind::Protocol);
  EXPECT_EQ(result.error().display(), "VQX update package is too large");
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// The bound itself is allowed, the counterpart to the refusal one byte later. This writes a 512
// MiB file into the temporary directory and hashes the same amount twice, so it needs disk space
// and time.
TEST_F(ReleaseDownload, ExactlyTheBoundWithoutDeclaredLengthIsRead) {
  script_->size = 536'870'912;
  script_->fill = 'q';
  auto c = client();
  ASSERT_TRUE(c.download_release(release(digest_of(536'870'912, 'q')), destination_).has_value());
  EXPECT_EQ(std::filesystem::file_size(destination_), 536'870'912u);
}

TEST_F(ReleaseDownload, ADigestMismatchRemovesThePartialFile) {
  script_->size = 1000;
  auto c = client();
  // Sixty-four zeros have the form of a SHA-256 digest, so the failure comes from comparing it
  // after the whole body was read, not from its format.
  EXPECT_EQ(c.download_release(release(std::string(64, '0')), destination_).error().display(),
            "VQX update package digest did not verify");
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

TEST_F(ReleaseDownload, AReadFailureKeepsThePartialFileForInspection) {
  script_->size = 300'000;
  // Exactly two pieces, so the expected size of the partial file is the same number with no
  // rounding.
  script_->fail_after = 131'072;
  auto c = client();
  const auto result = c.download_release(release(digest_of(300'000, 'p')), destination_);
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
  EXPECT_EQ(std::filesystem::file_size(partial()), 131'072u);
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// One client serves the four refused calls, and its empty request list shows that none of them got
// as far as the transport. The plain http case uses the right host, so the scheme alone must be
// enough to refuse it.
TEST_F(ReleaseDownload, UrlDestinationAndStatusAreCheckedFirst) {
  auto c = client();
  auto other_host = release(std::string(64, 'a'));
  other_host.url = "https://elsewhere.example/p.deb";
  EXPECT_EQ(c.download_release(other_host, destination_).error().display(), "VQX release URL is not trusted");
  auto plain = release(std::string(64, 'a'));
  plain.url = "http://" + std::string(build::kReleaseHost) + "/p.deb";
  EXPECT_EQ(c.download_release(plain, destination_).error().display(), "VQX release URL is not trusted");
  auto no_url = release(std::string(64, 'a'));
  no_url.url = "not a url";
  EXPECT_EQ(c.download_release(no_url, destination_).error().display(), "VQX release URL is invalid");
  // A bare file name has no parent directory, so there is no place for the partial file.
  const auto no_parent = c.download_release(release(std::string(64, 'a')), "VQX-Agent-0.5.0.deb");
  EXPECT_EQ(no_parent.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(no_parent.error().display(), "VQX update destination is invalid");
  EXPECT_TRUE(transport_->requests.empty());

  // The first client holds its own copy of the script, so the new status needs a second client.
  // From here transport_ points at that one's transport.
  script_->status = 503;
  auto failing = client();
  EXPECT_EQ(failing.download_release(release(std::string(64, 'a')), destination_).error().kind(), ErrorKind::Network);
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(ReleaseDownload, AStalePartialFileOfThisProcessIsReplaced) {
  std::filesystem::create_directories(dir_ / "updates");
  { std::ofstream(partial()) << "left over"; }
  script_->size = 10;
  auto c = client();
  ASSERT_TRUE(c.download_release(release(digest_of(10, 'p')), destination_).has_value());
  // The leftover text is 9 bytes long; appending to it would give 19, so a size of 10 shows that
  // the old content was dropped.
  EXPECT_EQ(std::filesystem::file_size(destination_), 10u);
}

// The id of a process that has ended (and was reaped) just now.
pid_t ended_process_id() {
  // The child leaves through _exit, which skips the exit handlers and stream buffers it inherited
  // from the test process; a plain exit could run or flush them twice.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Returned only after waitpid. An ended child that was not reaped keeps its process id in use
  // and could still look like a running process.
  return child;
}

TEST_F(ReleaseDownload, PartialFilesOfEndedProcessesAreRemovedAndThoseOfRunningOnesKept) {
  const auto updates = dir_ / "updates";
  std::filesystem::create_directories(updates);
  const auto named = [&](const std::string& name) { return updates / name; };
  const std::string ended = ".update-" + std::to_string(ended_process_id()) + ".partial";
  // The parent of the test process is a convenient process that is running and is not this one.
  const std::string running = ".update-" + std::to_string(::getppid()) + ".partial";
  // Besides the running process's file, these are near misses of the pattern: a letter before the
  // number, a leading zero, no leading dot, and an ordinary package. Cleanup must match the name
  // strictly and leave them alone.
  const std::vector<std::string> kept = {running, ".update-x1.partial", ".update-01.partial", "update-1.partial",
                                         "VQX-Agent-0.4.0.deb"};
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the download starts.
  for (const auto& name : kept) std::ofstream(named(name)) << "kept";
  { std::ofstream(named(ended)) << std::string(100'000, 'x'); }

  script_->size = 10;
  auto c = client();
  ASSERT_TRUE(c.download_release(release(digest_of(10, 'p')), destination_).has_value());
  EXPECT_FALSE(std::filesystem::exists(named(ended)));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(named(name))) << name;
}

}  // namespace
}  // namespace vqx
