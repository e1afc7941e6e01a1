// The release side of the service client: the signed catalog and the
// streamed, bounded and digest-checked download of a package.
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "client/control_client.h"
#include "client/release_download.h"
#include "client/response_admission.h"
#include "crypto/sha256.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/this_process.h"
#include "os/unique_fd.h"
#include "os/utc_time.h"
#include "product/build_config.h"
#include "text/hex.h"
#include "text/url_parts.h"

namespace vqx {
namespace {

std::optional<std::uint64_t> declared_length(const HttpResponseHead& head) {
  const auto value = head.header("content-length");
  if (!value || value->empty() || value->size() > 20) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
    length = length * 10 + digit;
  }
  return length;
}

void remove_quietly(const std::filesystem::path& path) { (void)remove_if_present(path); }

constexpr std::string_view kPartialPrefix = ".update-";
constexpr std::string_view kPartialSuffix = ".partial";

// The process id in a name of release_partial_path; nothing for any other name.
std::optional<pid_t> partial_download_owner(std::string_view name) {
  if (!name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) return std::nullopt;
  name.remove_prefix(kPartialPrefix.size());
  name.remove_suffix(kPartialSuffix.size());
  if (name.empty() || name.front() < '1' || name.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Removes what interrupted downloads of processes that no longer run left in
// `directory`: each had its own name, so nothing else ever replaces them,
// and on a small volume they would make every later download fail. A file of
// a process that still runs is its download under way and is kept.
void remove_abandoned_partials(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return;
  for (const auto& entry : entries) {
    const auto owner = partial_download_owner(entry.path().filename().string());
    if (owner && *owner != this_process_id() && process_is_gone(*owner)) remove_quietly(entry.path());
  }
}

// Receives the package: refuses an error status or an oversized declared
// length before anything is created, then writes and hashes each piece as it
// arrives. The first problem ends the exchange and is kept for the caller.
class PackageSink final : public HttpResponseSink {
 public:
  explicit PackageSink(std::filesystem::path temporary) : temporary_(std::move(temporary)) {}

  bool on_head(const HttpResponseHead& head) override {
    head_ = head;
    if (expect_success(head).has_error()) return false;
    const auto length = declared_length(head);
    if (length && *length > kReleasePackageLimit) {
      problem_ = AgentError::protocol(kUpdatePackageTooLarge);
      return false;
    }
    auto created = create_exclusive(temporary_, 0600);
    if (created.has_error()) {
      problem_ = std::move(created).error();
      return false;
    }
    file_ = std::move(created).value();
    return true;
  }

  bool on_body(std::string_view piece) override {
    while (!piece.empty()) {
      // Pieces larger than the stated size are taken in stated-size steps, so
      // the bound and the memory held are what they claim to be.
      const std::string_view step = piece.substr(0, kReleaseDownloadPiece);
      piece.remove_prefix(step.size());
      total_ = step.size() > std::numeric_limits<std::uint64_t>::max() - total_
                   ? std::numeric_limits<std::uint64_t>::max()
                   : total_ + step.size();
      if (total_ > kReleasePackageLimit) {
        problem_ = AgentError::protocol(kUpdatePackageTooLarge);
        too_large_ = true;
        return false;
      }
      digest_.update(step);
      if (auto written = write_all(file_.get(), step); written.has_error()) {
        problem_ = std::move(written).error();
        return false;
      }
    }
    return true;
  }

  const std::optional<HttpResponseHead>& head() const { return head_; }
  std::optional<AgentError>& problem() { return problem_; }
  bool too_large() const { return too_large_; }
  bool file_created() const { return file_.valid(); }

  Result<void> finish_file() { return sync_and_close(file_); }
  std::string digest_hex() { return hex_encode(digest_.finish()); }

 private:
  std::filesystem::path temporary_;
  std::optional<HttpResponseHead> head_;
  std::optional<AgentError> problem_;
  UniqueFd file_;
  Sha256 digest_;
  std::uint64_t total_ = 0;
  bool too_large_ = false;
};

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

std::filesystem::path release_partial_path(const std::filesystem::path& directory) {
  return directory / (".update-" + std::to_string(this_process_id()) + ".partial");
}

Result<std::optional<ReleaseCatalogPayload>> ControlClient::release_catalog() {
  HttpRequest request{"GET", api_origin() + "/v1/releases", {}, {}};
  BoundedResponse response;
  const auto failure = transport_->exchange(request, response);
  if (!failure && response.has_head() && response.head().status == 404) {
    return std::optional<ReleaseCatalogPayload>();
  }
  VQX_TRY(const std::string body, std::move(response).admit(failure));
  const auto document = parse_json(body);
  auto envelope = document ? SignedEnvelope::from_json(*document) : std::nullopt;
  if (!envelope) return AgentError::protocol(kResponseInvalid);
  VQX_TRY(ReleaseCatalogPayload payload, verify_envelope<ReleaseCatalogPayload>(*envelope, trust_pin()));
  VQX_RETURN_IF_ERROR(validate_release_catalog(payload, build::kAgentVersion, clock_->wall_now()));
  return std::optional<ReleaseCatalogPayload>(std::move(payload));
}

Result<void> ControlClient::download_release(const ProductRelease& release, const std::filesystem::path& destination) {
  if (!parse_absolute_url(release.url)) return AgentError::protocol(kReleaseUrlInvalid);
  if (!release_url_is_trusted(release.url)) return AgentError::protocol(kReleaseUrlNotTrusted);
  if (!destination.has_parent_path() || !destination.has_filename()) {
    return AgentError::invalid_input(kUpdateDestinationInvalid);
  }
  const std::filesystem::path directory = destination.parent_path();
  VQX_RETURN_IF_ERROR(create_private_directory(directory));
  const std::filesystem::path temporary = release_partial_path(directory);
  remove_quietly(temporary);
  remove_abandoned_partials(directory);

  PackageSink sink(temporary);
  const auto failure = transport_->exchange(HttpRequest{"GET", release.url, {}, {}}, sink);
  if (auto& problem = sink.problem()) {
    if (sink.too_large()) remove_quietly(temporary);
    return std::move(*problem);
  }
  if (failure) {
    if (!sink.head()) return request_failure(*failure);
    return AgentError::network(failure->description);
  }
  if (!sink.head()) return AgentError::protocol(kResponseInvalid);
  VQX_RETURN_IF_ERROR(expect_success(*sink.head()));

  VQX_RETURN_IF_ERROR(sink.finish_file());
  if (sink.digest_hex() != lower_case(release.sha256)) {
    remove_quietly(temporary);
    return AgentError::protocol(kUpdatePackageDigestMismatch);
  }
  return rename_file(temporary, destination);
}

}  // namespace vqx
