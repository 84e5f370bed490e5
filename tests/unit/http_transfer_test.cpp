// The HTTP transfer's text helpers: url escaping, password masking, tokens and header lines.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "io/http_transfer.h"

namespace kiv::http {
namespace {

TEST(HttpTransfer, EncodesOnlyWhatMayNotStandInAUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/a%20b", "http://h/a%20b"},       // an escape already there is kept
      {"http://h/100%", "http://h/100%25"},       // a bare percent sign is escaped
      {"http://h/%zz", "http://h/%25zz"},
      {"http://h/a\r\nX: y", "http://h/a%0D%0AX:%20y"},
      {"http://[::1]:80/p?q=1&r=~#f", "http://[::1]:80/p?q=1&r=~#f"},
      {"http://h/<\"{|}\\^`>", "http://h/%3C%22%7B%7C%7D%5C%5E%60%3E"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(encode_url(url), want) << url;
}

TEST(HttpTransfer, MasksTheUserInformationsPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:pw@h/x", "http://u:***@h/x"},
      {"http://u:p@ss@h:1/", "http://u:***@h:1/"},  // the last "@" ends the user information
      {"http://u@h/x", "http://u@h/x"},
      {"http://h/x?a=b:c@d", "http://h/x?a=b:c@d"},  // an "@" after the host is no user information
      {"http://h", "http://h"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(mask_password(url), want) << url;
}

TEST(HttpTransfer, TokensAreTheCharactersOfRfc9110) {
  for (const char* good : {"GET", "X-Custom_1", "!#$%&'*+-.^_`|~"}) EXPECT_TRUE(token_q(good)) << good;
  const std::string_view bad_tokens[] = {"", "A B", "A:B", "A\r", "A(B)", "\xC3\xA9", std::string_view("A\0B", 3)};
  for (std::string_view bad : bad_tokens) EXPECT_FALSE(token_q(bad)) << bad;
}

TEST(HttpTransfer, ParsesLooseHeaderLines) {
  auto parsed = parse_headers(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Tight:t\nno colon here\r\nX-Folded: one\r\n  two\r\n"
      "set-cookie:  b=2  \r\n: nameless\r\n\r\n");
  using Entry = std::pair<std::string, std::vector<std::string>>;
  std::vector<Entry> want = {{"Set-Cookie", {"a=1", "b=2"}}, {"X-Tight", {"t"}}, {"X-Folded", {"one two"}}};
  EXPECT_EQ(parsed, want);
}

// A throw of the interrupt poll (a pending halt) crosses curl through the progress callback: the transfer is
// aborted and the exception reaches the caller, here against a listener that never answers.
TEST(HttpTransfer, AnInterruptThrownDuringATransferAbortsItAndReachesTheCaller) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  init();
  static int polls;
  polls = 0;
  set_interrupt_poll([] {
    if (++polls == 3) throw std::runtime_error("halt");
  });
  Request request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  Response response;
  std::string reason;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(perform(request, &response, &reason), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(polls, 3);
  set_interrupt_poll(nullptr);
  close(listener);
}

}  // namespace
}  // namespace kiv::http
