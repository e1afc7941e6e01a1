// The one Unix-socket code of the engine and the updater, end to end on a
// socket in a private folder.
#include "os/unix_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "os/descriptor_wait.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using namespace std::chrono_literals;

// Gives each test a listening socket in a fresh folder. A test connects by path_ and accepts from
// listener_ in the same thread; this does not block, because the kernel completes the connection
// in the listen queue before accept is called.
class UnixSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = bound_unix_socket(path_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use listener_
    // without checking it.
    ASSERT_TRUE(listener_.valid());
    ASSERT_TRUE(start_listening(listener_.get()));
  }

  // The order of the members matters: path_ is built from dir_, and destruction in reverse order
  // drops the listener before the folder.
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "s.sock";
  UniqueFd listener_;
};

TEST_F(UnixSocket, ARequestSentAndEndedArrivesWholeWithItsSender) {
  auto client = connect_unix_socket(path_);
  ASSERT_TRUE(client.has_value()) << client.error().context();
  UniqueFd server = accept_connection(listener_.get());
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(connection_peer_user(server.get()), ::getuid());

  ASSERT_TRUE(send_all(client->get(), "request bytes").has_value());
  // This gives the server its end of stream. Without it the 13 bytes, short of the capacity of 64,
  // would leave the read waiting for its deadline.
  ASSERT_TRUE(shut_down_sending(client->get()).has_value());
  const auto got = read_until_end_by(server.get(), 64, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "request bytes");
}

TEST_F(UnixSocket, AReadStopsAtItsCapacityAndAtItsDeadline) {
  auto client = connect_unix_socket(path_);
  ASSERT_TRUE(client.has_value());
  UniqueFd server = accept_connection(listener_.get());
  ASSERT_TRUE(send_all(client->get(), "0123456789").has_value());
  // Four of the ten bytes satisfy the read, although the client has not ended its side.
  const auto capped = read_until_end_by(server.get(), 4, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(*capped, "0123");

  // The client neither sends more nor ends its side: the deadline ends the read.
  const auto started = std::chrono::steady_clock::now();
  const auto late = read_until_end_by(server.get(), 64, started + 200ms);
  ASSERT_TRUE(late.has_error());
  EXPECT_EQ(late.error().os_error(), ETIMEDOUT);
  // Only a lower bound is checked, since a busy machine may return later than the deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST_F(UnixSocket, NothingListeningAndAPathTooLongAreIoErrorsNamingThePath) {
  const auto absent = dir_ / "absent.sock";
  const auto refused = connect_unix_socket(absent);
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error().os_error(), ENOENT);
  EXPECT_EQ(refused.error().context(), "connect " + absent.string());

  // 200 characters do not fit in a Unix socket address, whose path field holds 108 bytes on Linux.
  const std::filesystem::path long_path = dir_ / std::string(200, 'a');
  EXPECT_EQ(connect_unix_socket(long_path).error().os_error(), ENAMETOOLONG);
  EXPECT_FALSE(bound_unix_socket(long_path).valid());
}

TEST_F(UnixSocket, SendingToAPeerThatHungUpIsAnErrorNotASignal) {
  auto client = connect_unix_socket(path_);
  ASSERT_TRUE(client.has_value());
  accept_connection(listener_.get()).reset();  // accepted and closed at once
  Result<void> sent = ok();
  // The first send may still be buffered; a later one meets the closed end.
  for (int i = 0; i < 100 && sent.has_value(); ++i) sent = send_all(client->get(), std::string(65536, 'x'));
  ASSERT_TRUE(sent.has_error());
  // Reaching this line is part of the check: an unhandled SIGPIPE would have ended the test
  // process.
  EXPECT_EQ(sent.error().os_error(), EPIPE);
}

TEST_F(UnixSocket, AWaitReportsTheFirstReadableDescriptor) {
  auto client = connect_unix_socket(path_);
  ASSERT_TRUE(client.has_value());
  int quiet[2];
  ASSERT_EQ(::pipe(quiet), 0);
  // The write end must stay open and unused. Closing it would put the read end at end of file,
  // which counts as ready, and index 0 would be reported.
  const UniqueFd quiet_read(quiet[0]), quiet_write(quiet[1]);
  const int watched[] = {quiet_read.get(), listener_.get()};
  // The result is an index into watched, not a descriptor; the connection waiting to be accepted
  // makes the listener readable.
  EXPECT_EQ(wait_first_readable(watched), std::size_t{1});
}

}  // namespace
}  // namespace vqx
