// The test harness itself: its evaluations when an answer comes late, and the ports and origins each test
// program serves its pages with.
#include <cerrno>

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/asset_table.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/origins.hpp"

namespace {

using testing_support::Driver;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(Harness, AnAnswerAfterItsTimeOutChangesNothingLater) {
  auto driver = Driver::start();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(driver->wait_mounted("main"));
  auto late = driver->eval("main", "await new Promise((r) => setTimeout(r, 300)); return 'late';", 30ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "time-out");
  // The late answer arrives while this evaluation waits, from the same place on the stack as the first.
  auto second = driver->eval("main", "await new Promise((r) => setTimeout(r, 900)); return 'second';");
  EXPECT_EQ(second.value_or(json()), "second");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(driver->eval("main", fmt::format("return {};", i)).value_or(json()), i);
  }
}

TEST(Harness, EachProgramHasTwoPortsOfItsOwn) {
  const std::uint16_t ports[] = {testing_support::catalogue_port(), testing_support::content_port()};
  EXPECT_NE(ports[0], ports[1]);
  for (std::uint16_t port : ports) {
    SCOPED_TRACE(port);
    EXPECT_GT(port, 0);
    // Reserved for this program: another program's plain bind is refused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(fd);
  }
  EXPECT_EQ(testing_support::catalogue_port(), ports[0]);  // the same for the program's whole life
}

TEST(Harness, PagesAreServedWithTheProgramsOrigins) {
  testing_support::ServedAssets served(host::asset_table());
  EXPECT_GE(served.rewritten(), 2u);  // the page shell (content network) and the page script (catalogue)
  ASSERT_EQ(served.table().entries().size(), host::asset_table().entries().size());
  std::string everything;
  for (const auto& entry : served.table().entries()) {
    auto plain = shell::decompress(entry);
    ASSERT_TRUE(plain) << entry.key;
    EXPECT_EQ(plain->size(), entry.plain_size) << entry.key;
    EXPECT_EQ(plain->find(testing_support::kCatalogueOriginPlaceholder), std::string::npos) << entry.key;
    EXPECT_EQ(plain->find(testing_support::kContentOriginPlaceholder), std::string::npos) << entry.key;
    everything += *plain;
  }
  EXPECT_NE(everything.find(testing_support::catalogue_origin()), std::string::npos);
  EXPECT_NE(everything.find(testing_support::content_origin() + "/8.10.0/video.min.js"), std::string::npos);
}

}  // namespace
