// The updater hand-over against a small socket stub that records the request
// and sends a scripted answer.
#include "agent/update/privileged_install.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace vqx::update {
namespace {

// Listens on a Unix socket; its one connection reads the request to its end,
// sends `answer` and closes.
class UpdaterStub {
 public:
  // Bind and listen finish before the thread starts, so a client that connects once the
  // constructor has returned finds a listening socket, even if the thread has not reached accept
  // yet.
  UpdaterStub(std::filesystem::path path, std::string answer) : path_(std::move(path)) {
    ::unlink(path_.c_str());  // the previous exchange's stub leaves its name behind
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short, so the path stays null-terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      // The destructor's shutdown makes a pending accept fail; the thread then ends with an empty
      // request.
      if (connection < 0) return;
      // The loop runs until read reports end of input, so the client has to close its sending side
      // before it gets any answer.
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(connection, buffer, sizeof(buffer))) > 0) request_.append(buffer, static_cast<std::size_t>(n));
      std::string_view rest(answer);
      while (!rest.empty()) {
        // A client may hang up before it has taken the whole answer. MSG_NOSIGNAL turns that into
        // an error return instead of a SIGPIPE that would end the test program.
        const ssize_t w = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (w <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
      ::close(connection);
    });
  }
  ~UpdaterStub() {
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is shut down first to wake a blocked accept, and closed only after the join, so
    // the thread never uses a closed descriptor.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // The request as the stub read it; valid once the exchange has ended.
  const std::string& request() {
    // The join is what makes reading request_ from the test's thread free of a race. It blocks
    // until a client has connected and finished.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  std::string request_;
  std::thread thread_;
};

std::string response(std::string_view members) {
  // `members` has to bring its own leading comma, since it is pasted straight after the schema.
  return R"({"schema":"vqx.privileged-update-response.v1")" + std::string(members) + "}";
}

// A response of exactly `size` bytes: the installed answer padded with spaces.
std::string padded_installed(std::size_t size) {
  // Whitespace after the closing brace is still valid JSON, so only the length varies. A `size`
  // below the text's own length would cut the JSON instead.
  std::string text = response(R"(,"status":"installed")");
  text.resize(size, ' ');
  return text;
}

class PrivilegedInstall : public ::testing::Test {
 protected:
  Result<std::string> exchange(std::string answer, std::string_view package = "/home/ann/u/VQX-Agent-0.5.0.deb") {
    UpdaterStub stub(socket_, std::move(answer));
    auto result = hand_package_to_updater(env_, socket_, package, 5);
    // Waits for the stub's thread, so the request is complete before the stub goes away.
    request_ = stub.request();
    return result;
  }

  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::filesystem::path socket_ = dir_ / "updater.sock";
  std::string request_;
  Env env_;
};

TEST_F(PrivilegedInstall, SendsTheCompactRequestAndReturnsTheInstalledText) {
  const auto result = exchange(response(R"(,"status":"installed")"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result.value(), "The verified Agent update was handed to the autonomous VQX updater.");
  // The comparison is byte for byte: no spaces, and the keys in alphabetical order.
  EXPECT_EQ(request_,
            R"({"packagePath":"/home/ann/u/VQX-Agent-0.5.0.deb","schema":"vqx.privileged-update-request.v1"})");
}

TEST_F(PrivilegedInstall, AnAnswerOf8192BytesIsReadAndOneMoreIsTooLarge) {
  EXPECT_TRUE(exchange(padded_installed(8192)).has_value());
  const auto too_large = exchange(padded_installed(8193));
  EXPECT_EQ(too_large.error().kind(), ErrorKind::Protocol);
  EXPECT_EQ(too_large.error().display(), "VQX updater response is too large");
}

TEST_F(PrivilegedInstall, AnswersAreJudgedBySchemaStatusAndReason) {
  // In the raw strings \t and \n are JSON escapes. The refused case therefore covers decoding,
  // dropping the "VQX Agent: " prefix, turning the tab into a space and trimming the end. A reason
  // of 42 counts as no reason, and a blank reason without a status gets a message of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "VQX updater response is invalid"},
      {"[]", "VQX updater response is invalid"},
      {"", "VQX updater response is invalid"},
      {R"({"status":"installed"})", "VQX updater response schema is invalid"},
      {R"({"schema":"vqx.privileged-update-response.v2","status":"installed"})", "VQX updater response schema is invalid"},
      {response(R"(,"status":"failed","failureReason":"VQX Agent: Updater refused\tthe package\n")"),
       "Updater refused the package"},
      {response(R"(,"status":"failed","failureReason":42)"), "VQX autonomous update was rejected."},
      {response(R"(,"status":"failed")"), "VQX autonomous update was rejected."},
      {response(R"(,"failureReason":"  \n")"), "The verified Agent update did not complete."},
  };
  for (const auto& [answer, message] : cases) {
    const auto result = exchange(answer);
    ASSERT_FALSE(result.has_value()) << answer;
    EXPECT_EQ(result.error().display(), message) << answer;
  }
  // The updater's own refusal is a Message error, unlike the Protocol error for an oversized
  // answer.
  EXPECT_EQ(exchange(response(R"(,"status":"failed","failureReason":"x")")).error().kind(), ErrorKind::Message);
}

TEST_F(PrivilegedInstall, NoUpdaterMeansThePasswordAuthorizedInstallationIsMissing) {
  // No stub listens here and the socket file does not exist, so the hand-over ends before any
  // request is sent.
  const auto result = hand_package_to_updater(env_, dir_ / "absent.sock", "/home/ann/p.deb");
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().display(), "Autonomous updates require one password-authorized VQX Agent 0.4 installation");
}

}  // namespace
}  // namespace vqx::update
