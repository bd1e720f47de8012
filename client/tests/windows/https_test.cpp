// The updater's HTTPS client against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/update/fetch.h"
#include "https_support.h"
#include "platform/http.h"

namespace dpz::test {
namespace {

struct Fetched {
  Status status;
  std::string body;
  std::optional<std::uint64_t> announced;
};

Fetched fetch(std::string_view path, std::uint64_t max_body_bytes = 1 << 20) {
  Fetched out;
  out.status = platform::http_get(
      server_url(path),
      {.ca_file = "", .connect_timeout_seconds = 10, .max_body_bytes = max_body_bytes},
      [&](std::string_view piece, std::optional<std::uint64_t> announced) {
        out.body += piece;
        out.announced = announced;
        return true;
      });
  return out;
}

TEST(WindowsHttpsServer, AnAuthorityTheSystemDoesNotTrustIsRefused) {
  const Fetched got = fetch("/hello.txt");
  ASSERT_FALSE(got.status);
  // A secure-connection failure with WinHTTP's code: Windows reports
  // ERROR_WINHTTP_SECURE_FAILURE, wine ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
  const std::string& error = got.status.error();
  EXPECT_TRUE(error.ends_with(" (os error 12175)") || error.ends_with(" (os error 12157)"))
      << error;
  EXPECT_EQ(got.body, "");
}

TEST(WindowsHttpsServer, WithItsAuthorityTrustedTheBodyArrivesWithItsLength) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  const Fetched got = fetch("/hello.txt");
  ASSERT_TRUE(got.status) << got.status.error();
  EXPECT_EQ(got.body, "hello over https\n");
  EXPECT_EQ(got.announced, 17u);
}

TEST(WindowsHttpsServer, AStatusOtherThanSuccessAndABodyOverTheLimitFail) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  const Fetched missing = fetch("/missing.txt");
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error(), "the server answered with status 404");
  const Fetched large = fetch("/large.txt", 1000);
  ASSERT_FALSE(large.status);
  EXPECT_EQ(large.status.error(), platform::body_too_large(1000));
  EXPECT_EQ(large.body, "");
}

// The updater asking the fixture's server at `path`, trusting its key.
UpdaterSettings fixture_updater(std::string_view path) {
  UpdaterSettings settings;
  settings.endpoints = {server_url(path)};
  settings.pubkey = read_file(fixture_dir() / "pubkey.b64");
  return settings;
}

// A server that sends a byte every half second keeps above the stall limit
// for ever; the deadline ends the request, and says so.
TEST(WindowsHttpsServer, AServerThatTricklesIsGivenUpAtTheDeadline) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  UpdaterSettings settings = fixture_updater("/trickle");
  settings.stall_timeout_seconds = 30;
  settings.manifest_deadline_seconds = 2;
  const auto offer = check_for_update(settings, "1.0.0");
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "Could not fetch a valid release JSON from the remote: " +
                               platform::transfer_too_slow(2));

  // A package's deadline grows with the length it announces: 100,000 bytes
  // at 50,000 a second are two seconds more.
  std::uint64_t received = 0;
  const Status got = platform::http_get(server_url("/trickle"),
                                        {.ca_file = "",
                                         .connect_timeout_seconds = 10,
                                         .stall_timeout_seconds = 30,
                                         .deadline_seconds = 1,
                                         .deadline_bytes_per_second = 50000,
                                         .max_body_bytes = 1 << 20},
                                        [&](std::string_view piece, auto) {
                                          received += piece.size();
                                          return true;
                                        });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), platform::transfer_too_slow(3));
  EXPECT_LT(received, 100000u);
}

TEST(WindowsHttpsServer, TheProxyVariableIsTakenUnlessNoProxyExemptsTheHost) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  ScopedEnv env;
  // Port 9 on the loopback address: nothing listens there, so a request
  // through that proxy cannot connect.
  // (Names of variables are the same in any case here.)
  env.set("https_proxy", "http://127.0.0.1:9").set("no_proxy", std::nullopt);
  const Fetched proxied = fetch("/hello.txt");
  ASSERT_FALSE(proxied.status);
  EXPECT_TRUE(proxied.status.error().ends_with(" (os error 12029)")) << proxied.status.error();
  env.set("no_proxy", "example.org, .localhost,localhost");
  const Fetched exempt = fetch("/hello.txt");
  ASSERT_TRUE(exempt.status) << exempt.status.error();
  EXPECT_EQ(exempt.body, "hello over https\n");
}

// The proxies and the server of the fixture note each request they get in
// proxy.log; the lines that a fetch added, and those of them that came from
// `who` ("asking", "open", "server").
class ProxyLog {
 public:
  ProxyLog() : seen_(lines().size()) {}
  std::vector<std::string> added(std::string_view who) const {
    std::vector<std::string> out;
    const auto all = lines();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].starts_with(std::string(who) + " ")) out.push_back(all[i]);
    }
    return out;
  }

 private:
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(read_file(fixture_dir() / "proxy.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::size_t seen_;
};

// The user "dpz-proxy" and the password "p@ss:word/1", as the fixture's
// proxies take them and as a URL writes them.
constexpr std::string_view kProxyUser = "dpz-proxy:p%40ss%3Aword%2F1@";
constexpr std::string_view kProxyBasic = "Basic ZHB6LXByb3h5OnBAc3M6d29yZC8x";

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Requests with a Proxy-Authorization header.
std::size_t carrying_credentials(const std::vector<std::string>& lines) {
  return std::ranges::count_if(lines, [](const std::string& line) {
    return !line.ends_with(" -") && !line.ends_with(" not a request");
  });
}

// Requests through one of the fixture's proxies ("asking", "open"), named
// in https_proxy with `user_info` ("USER:PASSWORD@" or nothing).
class WindowsHttpsProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authority_.added());
    env_.set("no_proxy", std::nullopt);
  }
  void use_proxy(std::string_view proxy, std::string_view user_info) {
    env_.set("https_proxy", "http://" + std::string(user_info) + "127.0.0.1:" +
                                read_file(fixture_dir() / (std::string(proxy) + "-proxy-port")));
  }

 private:
  TrustedAuthority authority_;
  ScopedEnv env_;
};

// A 407 from behind a proxy that tunnels every request (the fixture's
// server answers so until it gets the credentials): WinHTTP gives such a
// 407 to the client as it gives a proxy's answer to a tunnel, which wine 8
// does not (see below).
TEST_F(WindowsHttpsProxy, AProxyThatAsksGetsTheVariablesUserAndPasswordForTheBasicItOffers) {
  use_proxy("open", kProxyUser);
  const ProxyLog log;
  const Fetched got = fetch("/behind-the-proxy.txt");
  ASSERT_TRUE(got.status) << got.status.error();
  EXPECT_EQ(got.body, "behind the proxy\n");
  // Nothing before it asked, then the Basic it offered, with the user and
  // password decoded from the variable. (Wine sends the request once more
  // without them first, and then answers that 407 with them itself.)
  const auto requests = log.added("server");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests.front().ends_with(" -")) << requests.front();
  EXPECT_TRUE(requests.back().ends_with(" " + std::string(kProxyBasic))) << requests.back();
  EXPECT_EQ(carrying_credentials(requests), 1u);
}

TEST_F(WindowsHttpsProxy, AProxyThatRefusesOrAsksWithoutAUserAndPasswordGivenIsAFailure) {
  // A wrong password: tried once, then refused, and never put in the text.
  use_proxy("open", "dpz-proxy:wrong-secret@");
  const ProxyLog wrong_log;
  const Fetched wrong = fetch("/behind-the-proxy.txt");
  ASSERT_FALSE(wrong.status);
  EXPECT_EQ(wrong.status.error(),
            "the proxy server refused the user name and password given for it");
  EXPECT_EQ(carrying_credentials(wrong_log.added("server")), 1u);
  // None given: the request is not sent again.
  use_proxy("open", "");
  const ProxyLog none_log;
  const Fetched none = fetch("/behind-the-proxy.txt");
  ASSERT_FALSE(none.status);
  EXPECT_EQ(none.status.error(),
            "the proxy server asks for a user name and password: give them in the https_proxy "
            "variable, as http://USER:PASSWORD@HOST:PORT");
  EXPECT_EQ(none_log.added("server").size(), 1u);
}

// A proxy that answers the tunnel's CONNECT with 407. Windows gives the
// client that 407, which then sends the CONNECT once more with the Basic
// credentials; wine 8 takes the 407 for an open tunnel and starts TLS on it
// (a secure-channel failure), so under wine only the first request shows.
TEST_F(WindowsHttpsProxy, AProxyThatAsksForTheTunnelGetsNoCredentialsBeforeItAsks) {
  use_proxy("asking", kProxyUser);
  const ProxyLog log;
  const Fetched got = fetch("/hello.txt");
  const auto requests = log.added("asking");
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.front().starts_with("asking CONNECT localhost:")) << requests.front();
  EXPECT_TRUE(requests.front().ends_with(" -")) << requests.front();
  if (under_wine()) {
    EXPECT_FALSE(got.status);
    EXPECT_EQ(carrying_credentials(requests), 0u);
  } else {
    ASSERT_TRUE(got.status) << got.status.error();
    EXPECT_EQ(got.body, "hello over https\n");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests.back().ends_with(" " + std::string(kProxyBasic))) << requests.back();
  }
}

TEST(WindowsHttpsServer, AnUpdateIsFoundDownloadedAndItsSignatureChecked) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  UpdaterSettings settings = fixture_updater("/latest.json");
  settings.install_mode = "passive";
  const auto offer = check_for_update(settings, "1.0.0");
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "9.9.9");
  EXPECT_EQ((*offer)->url, server_url("/setup.exe"));

  std::uint64_t reported = 0;
  const auto progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t>) {
    reported = downloaded;
  };
  const auto package = download_update(settings, "dpz-attendance", **offer, progress);
  ASSERT_TRUE(package) << package.error();
  const std::string expected = read_file(fixture_dir() / "www" / "setup.exe");
  EXPECT_EQ(package->size(), expected.size());
  EXPECT_EQ(reported, expected.size());
  std::string content;
  ASSERT_TRUE(package->with_content([&](std::string_view bytes) {
    content = bytes;
    return Status{};
  }));
  EXPECT_EQ(content, expected);

  UpdateOffer tampered = **offer;
  tampered.url = server_url("/tampered.exe");
  const auto refused = download_update(settings, "dpz-attendance", tampered, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match its content");
}

}  // namespace
}  // namespace dpz::test
