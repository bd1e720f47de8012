// The updater's HTTPS client against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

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
