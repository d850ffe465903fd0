#include "hosts/stationd/control_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond what a socket holds: a client that does not read it leaves the
// station with most of it unsent.
constexpr size_t kHugeAnswer = 16 * 1024 * 1024;

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ControlServer>([](const std::vector<std::string>& words) {
      if (words.front() == "huge") return ControlAnswer{true, std::string(kHugeAnswer, 'x') + "\n"};
      return ControlAnswer{true, "answer to " + words.front() + "\n"};
    });
    std::string error;
    ASSERT_TRUE(server_->Start(socket_, error)) << error;
  }

  // A raw client, connected; it says and reads only what the test makes it.
  UniqueFd Connect() const {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket_.c_str());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    return fd;
  }

  // A request as the ctl client sends it, and how long its answer took.
  std::chrono::milliseconds Ask(const std::string& word, ControlAnswer& answer) const {
    const auto start = Clock::now();
    bool reached = false;
    answer = SendControlRequest(socket_, {word}, reached);
    EXPECT_TRUE(reached);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  test::TempDir dir_;
  std::string socket_ = (dir_ / "control.sock").string();
  std::unique_ptr<ControlServer> server_;
};

// Clients that connect and never speak each wait out their own patience, side
// by side: a real request is answered at once, however many there are.
TEST_F(ControlServerTest, SilentClientsDoNotHoldUpARequest) {
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(Connect());
  std::this_thread::sleep_for(100ms);
  ControlAnswer answer;
  EXPECT_LT(Ask("status", answer), 1000ms);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "answer to status\n");
}

// A client that never reads its answer: the others are served meanwhile, it
// is let go once its patience is over, and a stop ends the thread at once
// whatever it does.
TEST_F(ControlServerTest, ClientThatNeverReadsHoldsUpNobodyNorTheStop) {
  const UniqueFd stuck = Connect();
  ASSERT_EQ(::send(stuck.get(), "huge\n", 5, MSG_NOSIGNAL), 5);
  std::this_thread::sleep_for(200ms);
  ControlAnswer answer;
  EXPECT_LT(Ask("status", answer), 1000ms);
  EXPECT_EQ(answer.text, "answer to status\n");

  // Let go after its patience: what it has not taken is gone.
  const auto start = Clock::now();
  size_t got = 0;
  char buffer[65536];
  std::this_thread::sleep_for(6s);
  for (ssize_t n; (n = ::recv(stuck.get(), buffer, sizeof buffer, 0)) > 0;) got += static_cast<size_t>(n);
  EXPECT_LT(got, kHugeAnswer);
  EXPECT_LT(Clock::now() - start, 8s);

  const UniqueFd another = Connect();
  ASSERT_EQ(::send(another.get(), "huge\n", 5, MSG_NOSIGNAL), 5);
  const UniqueFd silent = Connect();
  std::this_thread::sleep_for(200ms);
  const auto stop = Clock::now();
  server_->Stop();
  EXPECT_LT(Clock::now() - stop, 1s) << "the stop waited for its clients";
}

TEST_F(ControlServerTest, RequestsTooLongOrMalformedAreRefusedWithoutTheHandler) {
  const std::string too_long(kMaxControlRequest + 10, 'x');
  for (const std::string& request : {too_long, too_long + "\n", std::string("status\x01\n")}) {
    const UniqueFd fd = Connect();
    static_cast<void>(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL));
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    EXPECT_THAT(reply, HasSubstr("error\n"));
    EXPECT_THAT(reply, ::testing::Not(HasSubstr("answer to")));
  }
}

}  // namespace
}  // namespace veltra
