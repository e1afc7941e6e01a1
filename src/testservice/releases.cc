/*
 * Publishes a release into the data directory and serves it back over HTTP as a signed catalog and
 * as package bytes. publish_release writes the packages and release.json; the two routes keep
 * nothing in memory and load that record anew for each request, so the folder is all the state
 * they share with it. The catalog route turns the record into a JSON payload and signs it, while
 * the package route sends a file the record names. The "release" fault steps in at three places:
 * before signing, on the signed payload, or in the way the package bytes are sent.
 */
#include "testservice/releases.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "crypto/sha256.h"
#include "os/clock.h"
#include "os/utc_time.h"
#include "testservice/responder.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

// Builds the catalog's URLs and is cut off the request path to get the file name. The route
// pattern in add_release_routes spells the same prefix out, so the two must change together.
constexpr std::string_view kPackagePath = "/v1/release-packages/";
constexpr std::int64_t kValiditySeconds = 300;
constexpr std::uint64_t kOversizedLength = 536870913;

// The content of release.json. The two application members are written together or not at all, and
// the catalog uses them only when both are present.
struct Published {
  std::string version;
  std::string minimum_version;
  std::string file_name;
  std::string sha256;
  std::optional<std::string> application_file;
  std::optional<std::string> application_sha256;
};

std::filesystem::path releases_folder(const std::filesystem::path& data) { return data / "releases"; }

// Nothing when the file cannot be opened; an empty file gives an empty string, which callers treat
// as content.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A missing file, text that is not JSON and a record the reader refuses all give nothing, which
// both routes answer with 404.
std::optional<Published> load_published(const std::filesystem::path& data) {
  const auto text = read_whole(releases_folder(data) / "release.json");
  const auto document = text ? parse_json(*text) : std::nullopt;
  if (!document) return std::nullopt;
  Published p;
  JsonObjectReader r(*document);
  r.required_string("version", p.version);
  r.required_string("minimumCompatibleVersion", p.minimum_version);
  r.required_string("file", p.file_name);
  r.required_string("sha256", p.sha256);
  r.optional_string("applicationFile", p.application_file);
  r.optional_string("applicationSha256", p.application_sha256);
  if (!r.finish()) return std::nullopt;
  return p;
}

// Adds one product to the object that is open in the writer, so the caller must have begun
// "products" and must end it.
void release_entry(JsonWriter& w, std::string_view product, std::string_view version, std::string_view minimum,
                   std::string_view url, std::string_view digest, std::string_view published_at) {
  w.key(product)
      .begin_object()
      .member("version", version)
      .member("url", url)
      .member("sha256", digest)
      .member("publishedAt", published_at)
      .member("minimumCompatibleVersion", minimum)
      .end_object();
}

// Builds the unsigned catalog from the record and the current time. With no fault the window runs
// from now to now + 300.
std::string catalog_payload(const ServiceContext& context, const Published& published) {
  const auto& faults = context.faults;
  UtcTime now = system_clock().wall_now();
  now.nanoseconds = 0;
  std::int64_t issued = now.seconds;
  std::int64_t expires = now.seconds + kValiditySeconds;
  // Both ends move back by 600 seconds, so the window keeps its length but runs from now - 600 to
  // now - 300. With "future" only the start moves, giving now + 120 to now + 300.
  if (faults.is("release", "expired")) issued -= 2 * kValiditySeconds, expires -= 2 * kValiditySeconds;
  if (faults.is("release", "future")) issued += 120;
  std::string origin = context.api_origin;
  if (faults.is("release", "untrusted-host")) origin.replace(origin.find("127.0.0.1"), 9, "localhost");
  const std::string url = origin + std::string(kPackagePath) + published.file_name;
  // 64 characters, the length of a SHA-256 in hex, so the digest fails on comparison with the
  // package rather than on its length.
  const std::string digest = faults.is("release", "wrong-digest") ? std::string(64, 'a') : published.sha256;
  const std::string published_at = format_rfc3339({now.seconds - 3600, 0});
  const std::string other_url = context.api_origin + std::string(kPackagePath) + "other";

  JsonWriter w;
  w.begin_object()
      .member("schema", std::string_view("vqx.release-catalog.v1"))
      .member("issuedAt", format_rfc3339({issued, 0}))
      .member("expiresAt", format_rfc3339({expires, 0}))
      .key("products")
      .begin_object();
  release_entry(w, "agent", published.version, published.minimum_version, url, digest, published_at);
  // This entry does not depend on the publication. Its URL ends in "other", which serve_package
  // answers with 404 unless a published file bears that name.
  release_entry(w, "target", "0.4.12", "0.4.0", other_url, std::string(64, '0'), published_at);
  // The desktop release shares the agent's versions, as the record holds one pair for both.
  // Without an application the entry is still present, with fixed values.
  if (published.application_file && published.application_sha256) {
    release_entry(w, "desktop", published.version, published.minimum_version,
                  context.api_origin + std::string(kPackagePath) + *published.application_file,
                  *published.application_sha256, published_at);
  } else {
    release_entry(w, "desktop", "0.4.12", "0.4.0", other_url, std::string(64, '0'), published_at);
  }
  w.end_object().end_object();
  return w.take();
}

// The tampered catalog: signed as published, then one member changed.
std::string signed_catalog(const ServiceContext& context, const Published& published) {
  const std::string payload = catalog_payload(context, published);
  if (!context.faults.is("release", "tampered")) return sign_envelope(context, payload);
  std::string envelope = sign_envelope(context, payload);
  std::string altered = payload;
  // Puts one space after the first "version" colon, in the agent's entry. The JSON still means the
  // same, but its bytes are no longer those that were signed. The search relies on the writer
  // putting no space there itself.
  altered.replace(altered.find("\"version\":\""), 11, "\"version\": \"");
  const std::string encoded_original = base64url_encode(payload);
  // The envelope carries the payload in base64url, so the whole encoded text is swapped and the
  // signature beside it stays as it was. This needs sign_envelope to encode exactly as
  // base64url_encode does here.
  envelope.replace(envelope.find(encoded_original), encoded_original.size(), base64url_encode(altered));
  return envelope;
}

void serve_package(const ServiceContext& context, const std::filesystem::path& data, const httplib::Request& request,
                   httplib::Response& response) {
  const auto published = load_published(data);
  const std::string name = request.path.substr(kPackagePath.size());
  // The name must equal one in the record before it becomes part of a path, so other files left in
  // the folder are not served. An absent application_file compares unequal to every name.
  if (!published || (name != published->file_name && name != published->application_file)) {
    return send_error(response, 404, "no such package");
  }
  auto bytes = read_whole(releases_folder(data) / name);
  if (!bytes) return send_error(response, 404, "no such package");
  const auto& faults = context.faults;
  if (faults.is("release", "oversized-length")) {
    // Declares more than any package may be; the agent must stop at the head.
    response.set_content_provider(
        kOversizedLength, "application/octet-stream",
        [bytes = std::move(*bytes)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Once the real bytes are out, false makes httplib give up the answer; otherwise it
          // would keep asking for the rest of the declared length.
          if (offset >= bytes.size()) return false;
          return sink.write(bytes.data() + offset, bytes.size() - offset);
        });
    return;
  }
  if (faults.is("release", "longer-body")) {
    // The declared length covers the first half of the package; the rest
    // follows anyway. (A declared length of 0 would read as "until close".)
    const std::size_t declared = std::max<std::size_t>(bytes->size() / 2, 1);
    // A package of 1000 bytes declares 500. One of a single byte would halve to 0 and is lifted to
    // 1, so at least two bytes are needed for the body to overrun its length.
    response.set_content_provider(declared, "application/octet-stream",
                                  [bytes = std::move(*bytes)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset != 0) return true;
                                    // The whole package goes out in the first call, past the
                                    // declared length, because httplib stops calling once that
                                    // length is reached.
                                    return sink.write(bytes.data(), bytes.size());
                                  });
    return;
  }
  if (faults.is("release", "trickle") || faults.is("release", "stall")) {
    // Slow but steady: 512 bytes every 50 ms. Stalled: 512 bytes, then
    // nothing for 8 s (or until the agent hangs up), then the rest at once.
    const bool stall = faults.is("release", "stall");
    const std::size_t length = bytes->size();  // read before the provider takes the bytes
    response.set_content_provider(
        length, "application/octet-stream",
        [bytes = std::move(*bytes), stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset != 0 && stall) {
            // 80 naps of 100 ms make up the 8 seconds. The wait is cut into short naps so that a
            // closed connection is noticed between them instead of holding the thread to the end.
            for (int i = 0; i < 80 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(bytes.data() + offset, bytes.size() - offset);
          }
          // The first piece leaves without a pause. A package of 2000 bytes goes out as 512, 512,
          // 512 and 464, with three pauses, 150 ms in all.
          if (offset != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return sink.write(bytes.data() + offset, std::min<std::size_t>(512, bytes.size() - offset));
        });
    return;
  }
  response.set_content(std::move(*bytes), "application/octet-stream");
}

}  // namespace

// Both packages are read in full before any file is written, so an unreadable input leaves the
// earlier publication as it was.
bool publish_release(const std::filesystem::path& data_directory, const ReleasePublication& publication,
                     std::string& error) {
  const auto bytes = read_whole(publication.package);
  if (!bytes) {
    error = "the package could not be read";
    return false;
  }
  // Collects a failure to create the folder or to write the application's copy; it is looked at
  // once, after all the writing.
  std::error_code ec;
  const std::filesystem::path folder = releases_folder(data_directory);
  std::filesystem::create_directories(folder, ec);
  const std::string file_name = publication.package.filename().string();
  std::optional<std::string> application;
  if (!publication.application.empty()) {
    application = read_whole(publication.application);
    if (!application) {
      error = "the application package could not be read";
      return false;
    }
  }
  const std::string application_name = publication.application.filename().string();
  JsonWriter w;
  w.begin_object()
      .member("version", publication.version)
      .member("minimumCompatibleVersion", publication.minimum_version)
      .member("file", file_name)
      .member("sha256", sha256_hex(*bytes));
  // The digests are taken from the same bytes that are written to the folder, not from a second
  // read of the source.
  if (application) w.member("applicationFile", application_name).member("applicationSha256", sha256_hex(*application));
  w.end_object();
  std::ofstream package(folder / file_name, std::ios::binary | std::ios::trunc);
  package << *bytes;
  if (application) {
    std::ofstream copy(folder / application_name, std::ios::binary | std::ios::trunc);
    copy << *application;
    if (!copy) ec = std::make_error_code(std::errc::io_error);
  }
  // Truncating replaces the earlier record. Packages of an earlier publication under other names
  // stay in the folder but are no longer served.
  std::ofstream record(folder / "release.json", std::ios::trunc);
  record << w.text() << "\n";
  package.close();
  // Closing flushes what is still buffered, so an error such as a full disk may show only now; the
  // test of both streams has to follow the closes.
  record.close();
  if (ec || !package || !record) {
    error = "the release could not be recorded";
    return false;
  }
  return true;
}

// The handlers keep a reference to the context, which must outlive the server, but their own copy
// of the directory path.
void add_release_routes(httplib::Server& api, const ServiceContext& context,
                        const std::filesystem::path& data_directory) {
  api.Get("/v1/releases", [&context, data_directory](const httplib::Request&, httplib::Response& response) {
    const auto published = load_published(data_directory);
    if (!published) return send_error(response, 404, "no release is published");
    send_json(context.faults, response, signed_catalog(context, *published));
  });
  api.Get(R"(/v1/release-packages/[^/]+)",
          [&context, data_directory](const httplib::Request& request, httplib::Response& response) {
            serve_package(context, data_directory, request, response);
          });
}

}  // namespace vqx::testservice
