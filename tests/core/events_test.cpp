// Event lines of the command-line modes and the event channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/events.h"

namespace orvik {
namespace {

struct LineCase {
  const char* name;
  JobEvent event;
  std::string line;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class EventLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLine, PrintsTheTextForm) { EXPECT_EQ(event_line(GetParam().event), GetParam().line); }

const Account kAccount{"Steve", "069a79f444e94726a5befca90e38aaf5", "secret-access", "secret-refresh", 1700000000};

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLine,
    ::testing::Values(
        LineCase{"PlainLog", event::Log{"Downloading Asset object..."}, R"(Log("Downloading Asset object..."))"},
        LineCase{"EscapedQuotesAndWhiteSpace", event::Log{"a\\b\"c\td\re\nf"}, R"(Log("a\\b\"c\td\re\nf"))"},
        LineCase{"ControlCharacters", event::Log{std::string("x\x01y\x1b\x7fz\0", 7)}, R"(Log("x\u{1}y\u{1b}\u{7f}z\u{0}"))"},
        LineCase{"NonAsciiAndC1Control", event::Log{"caf\xC3\xA9 \xE3\x81\x82 \xC2\x85"}, "Log(\"caf\xC3\xA9 \xE3\x81\x82 \\u{85}\")"},
        LineCase{"Progress", event::Progress{"Library: a:b:1", 1, 37}, R"(Progress { label: "Library: a:b:1", current: 1, total: 37 })"},
        LineCase{"DeviceCode", event::DeviceCode{"https://www.microsoft.com/link", "ABCD-EFGH", "Open it"},
                 R"(DeviceCode { verification_uri: "https://www.microsoft.com/link", user_code: "ABCD-EFGH", message: "Open it" })"},
        LineCase{"AuthenticatedHidesTokens", event::Authenticated{kAccount},
                 R"(Authenticated(Microsoft { username: "Steve", uuid: "069a79f444e94726a5befca90e38aaf5", access_token: "<hidden>", refresh_token: "<hidden>", expires_at: 1700000000 }))"},
        LineCase{"AccountUpdatedHidesTokens", event::AccountUpdated{kAccount},
                 R"(AccountUpdated(Microsoft { username: "Steve", uuid: "069a79f444e94726a5befca90e38aaf5", access_token: "<hidden>", refresh_token: "<hidden>", expires_at: 1700000000 }))"},
        LineCase{"LaunchStarted", event::LaunchStarted{4242, nullptr}, "LaunchStarted(4242)"},
        LineCase{"Finished", event::Finished{"Prepare complete."}, R"(Finished("Prepare complete."))"},
        LineCase{"Failed", event::Failed{"x: y"}, R"(Failed("x: y"))"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventLine, NeverShowsTokens) {
  const std::string line = event_line(event::AccountUpdated{kAccount});
  EXPECT_EQ(line.find("secret"), std::string::npos);
}

// A job's thread never lets anything thrown escape: it becomes the job's last event, short,
// whatever was thrown.
TEST(RunGuarded, ThrownBecomesFailed) {
  auto [tx, rx] = make_event_channel();
  const struct {
    std::function<void()> body;
    std::string line;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, R"(Failed("unexpected failure: std::bad_alloc"))"},
      {[] { throw std::filesystem::filesystem_error("loop", std::make_error_code(std::errc::too_many_symbolic_link_levels)); },
       R"(Failed("unexpected failure: filesystem error: loop: Too many levels of symbolic links"))"},
      {[] { throw 42; }, R"(Failed("unexpected failure: an unknown exception"))"},
      {[] { throw std::runtime_error(std::string(100000, 'x')); },
       "Failed(\"unexpected failure: " + std::string(300, 'x') + "\xE2\x80\xA6\")"},
  };
  for (const auto& c : cases) {
    run_guarded(tx, c.body);
    std::optional<JobEvent> e;
    ASSERT_EQ(rx.try_recv(e), TryRecv::Value);
    EXPECT_EQ(event_line(*e), c.line);
  }
  run_guarded(tx, [&] { tx.log("fine"); });
  std::optional<JobEvent> e;
  ASSERT_EQ(rx.try_recv(e), TryRecv::Value);
  EXPECT_EQ(event_line(*e), R"(Log("fine"))");
  EXPECT_EQ(rx.try_recv(e), TryRecv::Empty);
}

TEST(Channel, KeepsOrderAcrossThreadsAndClosesWhenSendersGo) {
  auto [tx, rx] = make_event_channel();
  std::thread worker([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.log(std::to_string(i));
    tx.reset();
  });
  for (int i = 0; i < 1000; ++i) {
    auto ev = rx.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<event::Log>(*ev).text, std::to_string(i));
  }
  EXPECT_FALSE(rx.recv());
  worker.join();
}

TEST(Channel, SendAfterReceiverIsGoneIsDropped) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  rx.reset();
  EXPECT_FALSE(tx.send(2));
}

TEST(Channel, TryRecvReportsEmptyThenClosed) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> v;
  EXPECT_EQ(rx.try_recv(v), TryRecv::Empty);
  tx.send(5);
  EXPECT_EQ(rx.try_recv(v), TryRecv::Value);
  EXPECT_EQ(*v, 5);
  { auto copy = tx; }
  EXPECT_EQ(rx.try_recv(v), TryRecv::Empty);
  tx.reset();
  EXPECT_EQ(rx.try_recv(v), TryRecv::Closed);
}

}  // namespace
}  // namespace orvik
