// Version comparison, the manifest check over HTTPS and the signed download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/commands.h"
#include "core/update/fetch.h"
#include "core/update/update_commands.h"
#include "core/update/version.h"
#include "update_test_support.h"

namespace dpz::test {
namespace {

using Json = nlohmann::ordered_json;

// ---- Version comparison ------------------------------------------------------

TEST(SemanticVersions, OrderAsSemanticVersioningSays) {
  // Each case names two versions that must order strictly, checked in both directions.
  struct Case {
    const char* lower;
    const char* higher;
  };
  // The cases walk through semantic versioning precedence: numeric parts compare as numbers (1.9.0
  // < 1.10.0), a pre-release sits below its release, pre-release identifiers compare field by
  // field with numeric ones below alphanumeric ones, numbers compare by value (beta.2 < beta.11),
  // and a longer list wins when all earlier fields are equal.
  const Case cases[] = {
      {"1.5.27", "1.5.28"},
      {"1.5.27", "1.6.0"},
      {"1.5.27", "2.0.0"},
      {"1.9.0", "1.10.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.5.27", "v1.5.28"},
      {"1.5.28-rc.1", "1.5.28"},
      {"1.5.27", "1.5.28-rc.1"},
  };
  for (const auto& c : cases) {
    const auto lower = parse_semantic_version(c.lower);
    const auto higher = parse_semantic_version(c.higher);
    // ASSERT ends the test when a parse fails, so the dereferences below never touch an empty
    // value.
    ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less)
        << c.lower << " < " << c.higher;
    // Checking the reverse order too catches a comparison that answers the same for every pair.
    EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater)
        << c.higher << " > " << c.lower;
  }
}

TEST(SemanticVersions, BuildMetadataAndTheLeadingVDoNotChangePrecedence) {
  // Each pair must compare equal: a leading lowercase v and any +build metadata are ignored for
  // precedence.
  for (const auto& [a, b] : {std::pair{"1.5.27", "v1.5.27"},
                             {"1.5.27+build.5", "1.5.27"},
                             {"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    EXPECT_EQ(compare_versions(*parse_semantic_version(a), *parse_semantic_version(b)),
              std::strong_ordering::equal)
        << a << " = " << b;
  }
  // The printed form drops the leading v but keeps both the pre-release and the build metadata.
  EXPECT_EQ(version_text(*parse_semantic_version("v1.5.28-rc.1+b7")), "1.5.28-rc.1+b7");
}

TEST(SemanticVersions, RejectsTextThatIsNotASemanticVersion) {
  // The rejected texts include too few or too many parts, leading zeros in a numeric part or
  // numeric pre-release identifier, an empty pre-release, build or identifier, an uppercase V, a
  // non-numeric part, a leading space, a non-ASCII identifier, and a 20-digit major part, which is
  // larger than any 64-bit unsigned value.
  for (const char* text :
       {"", "1.5", "1.5.27.1", "01.5.27", "1.5.027", "1.5.27-", "1.5.27-01", "1.5.27-a..b",
        "1.5.27+", "V1.5.27", "1.5.x", " 1.5.27", "1.5.27-é", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

// ---- The check --------------------------------------------------------------

class UpdateCheck : public AppFixture {
 protected:
  // ASSERT in SetUp stops the test before any request when the tools could not make the
  // certificates or the key pair.
  void SetUp() override {
    ASSERT_TRUE(certificates.ok()) << "openssl could not make the test certificates";
    ASSERT_TRUE(key.ok()) << "minisign could not make a key pair";
    // Points the app's updater at this fixture's server, key and certificate authority; every
    // later check in the fixture depends on it.
    use_test_updater(config, server.manifest_url(), key, certificates);
  }
  // Plants an offer under the app's own mutex, so a test can tell whether a check replaced,
  // cleared or kept it.
  void hold_pending(const std::string& version) {
    std::lock_guard lock(app.pending_update.mutex);
    UpdateOffer offer;
    offer.version = version;
    offer.url = server.package_url();
    app.pending_update.update = offer;
  }
  // Reads the held offer under the same mutex; nullopt when nothing is pending.
  std::optional<std::string> pending_version() {
    std::lock_guard lock(app.pending_update.mutex);
    return app.pending_update.update ? std::optional(app.pending_update.update->version)
                                     : std::nullopt;
  }

  // Members are built in declaration order, so the certificates exist before the server is
  // constructed from them.
  TestCertificates certificates;
  TestKey key;
  UpdateServer server{certificates};
};

TEST_F(UpdateCheck, OffersOnlyAStrictlyHigherVersionAndKeepsItPending) {
  struct Case {
    std::string offered;
    Json answer;
    bool only_other_platforms = false;
  };
  // Only 1.5.28 and 1.6.0 are above the running 1.5.27; an equal version, a pre-release of it and
  // an older one must all answer null.
  const std::vector<Case> cases = {
      {"1.5.28", Json{{"version", "1.5.28"}, {"currentVersion", "1.5.27"}}},
      {"v1.6.0", Json{{"version", "1.6.0"}, {"currentVersion", "1.5.27"}}},
      {"1.5.27", Json(nullptr)},
      {"1.5.27-rc.9", Json(nullptr)},
      {"1.4.99", Json(nullptr)},
      // Nothing newer is offered: which platforms it names does not matter.
      {"1.5.27", Json(nullptr), true},
      {"1.4.99", Json(nullptr), true},
  };
  for (const auto& c : cases) {
    // Every case starts from the same stale pending offer, so each one shows whether the check
    // overwrote it or emptied it.
    hold_pending("0.0.1");
    Json manifest = Json::parse(server.manifest_for(c.offered, "sig"));
    if (c.only_other_platforms) {
      // Keeps the linux entry's content but files it under windows-x86_64 only, leaving no entry
      // for this platform.
      manifest["platforms"] = {{"windows-x86_64", manifest["platforms"]["linux-x86_64"]}};
    }
    server.set_manifest(manifest.dump());
    const auto answer = check_update(app);
    ASSERT_TRUE(answer) << c.offered << ": " << answer.error();
    // Comparing the dumps of ordered JSON also checks key order: version comes before
    // currentVersion.
    EXPECT_EQ(answer->dump(), c.answer.dump()) << c.offered;
    if (c.answer.is_null()) {
      EXPECT_FALSE(pending_version())
          << c.offered << ": a check that finds nothing empties the pending update";
    } else {
      EXPECT_EQ(pending_version(), c.answer["version"].get<std::string>()) << c.offered;
    }
  }
}

TEST_F(UpdateCheck, AFailedCheckSaysWhyAndLeavesThePendingUpdateAsItWas) {
  struct Case {
    const char* what;
    std::string manifest;
    int status;
    std::string error_start;
  };
  // The failing manifests are derived from one valid 1.5.28 manifest, so each differs from it in a
  // single way.
  const std::string good = server.manifest_for("1.5.28", "sig");
  Json other_platform = Json::parse(good);
  other_platform["platforms"] = {{"windows-x86_64", other_platform["platforms"]["linux-x86_64"]}};
  Json no_url = Json::parse(good);
  no_url["platforms"]["linux-x86_64"].erase("url");
  Json bad_version = Json::parse(good);
  bad_version["version"] = "1.5";
  // Unlike the case above where nothing newer is offered, a newer version with no entry for this
  // platform is an error with its own text.
  const std::vector<Case> cases = {
      {"bad JSON", "{\"version\": \"1.5.28\",", 200,
       "Could not fetch a valid release JSON from the remote: "},
      {"not an object", "[1, 2]", 200, "Could not fetch a valid release JSON from the remote: "},
      {"no semantic version", bad_version.dump(), 200,
       "Could not fetch a valid release JSON from the remote: "},
      {"no entry for this platform", other_platform.dump(), 200,
       "The update server offers no package for the platform linux-x86_64."},
      {"an entry without url", no_url.dump(), 200,
       "Could not fetch a valid release JSON from the remote: "},
      {"404", "not here", 404,
       "Could not fetch a valid release JSON from the remote: the server answered with status 404"},
      {"500", good, 500,
       "Could not fetch a valid release JSON from the remote: the server answered with status 500"},
  };
  for (const auto& c : cases) {
    // A failed check must leave this offer untouched, unlike a check that finds nothing.
    hold_pending("1.5.99");
    server.set_manifest(c.manifest, c.status);
    const auto answer = check_update(app);
    ASSERT_FALSE(answer) << c.what;
    // Only the start is compared, because the rest quotes the parser's or the network's own error.
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.what << ": " << answer.error();
    EXPECT_EQ(pending_version(), "1.5.99") << c.what;
  }
}

TEST_F(UpdateCheck, AManifestLongerThanTheLimitIsRefusedAndTheClientGoesOn) {
  const std::string too_large =
      "Could not fetch a valid release JSON from the remote: the answer is larger than the limit "
      "of 1048576 bytes";
  // Notes of exactly 1024 * 1024 bytes push the whole manifest past the 1048576-byte limit by the
  // length of everything else.
  Json padded = Json::parse(server.manifest_for("1.5.28", "sig"));
  padded["notes"] = std::string(1024 * 1024, 'n');
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a manifest that never ends", [&] { server.set_endless_manifest(); }, too_large},
      {"a long manifest of announced length", [&] { server.set_manifest(padded.dump()); },
       too_large},
      {"a manifest just within the limit",
       [&] {
         Json within = padded;
         // With L = padded.dump().size() - 1048576, the length of all but the notes, the notes
         // shrink to 1048576 - L characters, so the dump is exactly 1048576 bytes; plain 'n'
         // characters need no escaping, so lengths add up exactly.
         within["notes"] = std::string(1024 * 1024 - (padded.dump().size() - 1024 * 1024), 'n');
         server.set_manifest(within.dump());
       },
       ""},
  };
  for (const auto& c : cases) {
    hold_pending("1.5.99");
    c.serve();
    const auto answer = check_update(app);
    // An empty expected error marks the case that must pass; it skips the pending check because a
    // successful check replaces the offer.
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.what << ": " << answer.error();
      continue;
    }
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_EQ(pending_version(), "1.5.99") << c.what;
  }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersOrIsNotTrustedFailsTheCheck) {
  // The silent server takes the request and sends nothing; the check must end with an error
  // instead of waiting for it.
  HoldingServer silent;
  config.updater.endpoints = {silent.url()};
  auto answer = check_update(app);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not fetch a valid release JSON from the remote: "))
      << answer.error();

  // The same server checked against another authority: the certificate is refused.
  TestCertificates other;
  ASSERT_TRUE(other.ok());
  server.set_manifest(server.manifest_for("1.5.28", "sig"));
  config.updater.endpoints = {server.manifest_url()};
  // The server's certificate is not signed by this other authority, so the TLS handshake fails.
  config.updater.ca_file = other.ca_file().string();
  answer = check_update(app);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not fetch a valid release JSON from the remote: "))
      << answer.error();

  // Plain HTTP is never used.
  config.updater.ca_file = certificates.ca_file().string();
  config.updater.endpoints = {"http://127.0.0.1:1/latest.json"};
  answer = check_update(app);
  ASSERT_FALSE(answer);
}

// A server that sends a byte every half second keeps above the rate floor
// for ever; the deadline ends the check, and says so.
TEST_F(UpdateCheck, AServerThatTricklesFailsTheCheckAtItsDeadline) {
  // A 30-second stall timeout cannot fire within the test, so only the 2-second manifest deadline
  // can end the check, and the error names that deadline.
  config.updater.stall_timeout_seconds = 30;
  config.updater.manifest_deadline_seconds = 2;
  server.set_trickling_manifest();
  hold_pending("1.5.99");
  const auto answer = check_update(app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Could not fetch a valid release JSON from the remote: the server did not send the "
            "whole answer within 2 seconds");
  EXPECT_EQ(pending_version(), "1.5.99");
}

TEST_F(UpdateCheck, ChecksCalledWhileOneRunsWaitForItsAnswer) {
  HoldingServer silent;
  config.updater.endpoints = {silent.url()};
  // Goes through the command table by name, as a client call would, with each result collected by
  // the callback.
  CommandTable table{app, client_commands()};
  std::vector<Result<Json>> answers;
  const auto call = [&] {
    // A failed ASSERT here returns only from the lambda; the loop goes on.
    ASSERT_TRUE(table.invoke("check_update", Json::object(),
                             [&answers](Result<Json> answer) { answers.push_back(answer); }));
  };
  // All 50 calls are made while the silent server still holds the first request.
  for (int i = 0; i < 50; ++i) call();
  while (silent.accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  silent.release();
  // join_all waits for the worker tasks; run_posted then runs what they posted to the main thread,
  // where the collected answers are expected to arrive.
  app.tasks.join_all();
  shell.run_posted();
  // One accepted connection proves the 50 calls shared a single check instead of each making its
  // own.
  EXPECT_EQ(silent.accepted(), 1) << "one request, and one worker, served every call";
  ASSERT_EQ(answers.size(), 50u);
  ASSERT_FALSE(answers[0]);
  EXPECT_TRUE(
      answers[0].error().starts_with("Could not fetch a valid release JSON from the remote: "))
      << answers[0].error();
  // Every waiting call gets the same result, error text included.
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);

  // Once that check has answered, the next call checks again.
  server.set_manifest(server.manifest_for("1.5.28", "sig"));
  // Pointing at the real server shows the 51st call made a new request instead of reusing the
  // finished failure.
  config.updater.endpoints = {server.manifest_url()};
  call();
  app.tasks.join_all();
  shell.run_posted();
  ASSERT_EQ(answers.size(), 51u);
  EXPECT_EQ(answers.back(),
            Result<Json>(Json{{"version", "1.5.28"}, {"currentVersion", "1.5.27"}}));
}

// Runs `body` in a child process with a network of its own, where every
// name is looked up at a name server on 127.0.0.1 that never answers and
// that the resolver is told to wait for a long time. Answers the child's
// exit status, 77 when this system cannot make such a network, or nullopt
// when the child has not ended after `limit`.
std::optional<int> with_silent_name_server(const std::function<bool()>& body,
                                           std::chrono::seconds limit) {
  // Read before unshare, because inside the new user namespace the ids stay unmapped until uid_map
  // and gid_map are written.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // Forking keeps all namespace changes in the child; the parent's network and mounts stay as they
  // were.
  const pid_t child = fork();
  if (child == 0) {
    // Writes the text with a single write call and reports success only when every byte went in.
    const auto write_text = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    char resolv[] = "/tmp/dpz-resolv-XXXXXX";
    const int resolv_fd = ::mkstemp(resolv);
    // One name server on loopback, a 30-second timeout and 5 attempts: a resolver that obeys could
    // wait up to 30 × 5 = 150 seconds.
    const std::string settings = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    // Exit status 77 tells the parent this system cannot build the network, and the test then
    // skips.
    if (resolv_fd < 0 || ::write(resolv_fd, settings.data(), settings.size()) < 0) _exit(77);
    ::close(resolv_fd);
    // The new user namespace lets an unprivileged child create the mount and network namespaces in
    // the same call.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) _exit(77);
    // Linux requires setgroups to be denied before an unprivileged process may write gid_map; each
    // map makes the caller's own id root inside. Making / recursively private keeps the bind mount
    // of the temporary file over /etc/resolv.conf out of the parent's view.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      _exit(77);
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) _exit(77);
    // Takes the queries and never answers them.
    const int name_server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 53 can be bound because the child is root in the user namespace that owns this network
    // namespace.
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(name_server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(77);
    // _exit ends the child without running the exit handlers and static destructors copied from
    // the parent; the body's result becomes status 0 or 1.
    _exit(body() ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // The parent polls every 50 ms and kills the child at the deadline, so a hung lookup cannot hang
  // the test run.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A child killed by a signal reports 128 plus the signal number, as a shell does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The resolver would wait minutes for a name server that never answers;
// the check gives up with its connect limit instead.
// (No test server here: the child is forked from a process of one thread.)
class NameLookup : public AppFixture {};

TEST_F(NameLookup, ANameServerThatNeverAnswersFailsTheCheckWithinItsConnectLimit) {
  // A name under .test can only be looked up at the silent name server.
  config.updater.endpoints = {
      "https://update-server.test/downloads/attendance/updates/latest.json"};
  // One second of connect limit, far below the resolver's own wait of up to 150 seconds.
  config.updater.connect_timeout_seconds = 1;
  const auto status = with_silent_name_server(
      [&] {
        const auto answer = check_update(app);
        if (answer) return false;
        // A lookup that fails at once never waited on the name server.
        if (answer.error().contains("Could not resolve")) _exit(77);
        return answer.error().starts_with(
            "Could not fetch a valid release JSON from the remote: Resolving timed out");
      },
      std::chrono::seconds(60));
  if (status == 77) GTEST_SKIP() << "this system cannot give a test a silent name server";
  // nullopt here means the child was still waiting when the 60 seconds ran out.
  ASSERT_TRUE(status) << "the check still waits on the name lookup";
  EXPECT_EQ(*status, 0);
}

TEST_F(UpdateCheck, AKeyThatIsNotAMinisignKeyFailsBeforeAnyRequest) {
  // The base64 text decodes but is not a minisign key, and the error must come before the server
  // is asked anything.
  config.updater.pubkey = base64("not a key\n");
  const auto answer = check_update(app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the update public key is not a minisign public key");
}

// ---- The signed download ----------------------------------------------------

class UpdateDownload : public UpdateCheck {
 protected:
  // An offer from 1.5.27 to 1.5.28 at the test package, carrying the minisign signature file as
  // base64.
  UpdateOffer offer_for(const std::string& signature_file) {
    UpdateOffer offer;
    offer.version = "1.5.28";
    offer.current_version = "1.5.27";
    offer.url = server.package_url();
    offer.signature = base64(signature_file);
    return offer;
  }
  // The staged package's content, read back from its file.
  Result<std::string> download(const std::string& signature_file) {
    // Cleared so each call's progress reports stand on their own.
    progress.clear();
    auto staged =
        download_update(config.updater, "dpz-attendance", offer_for(signature_file),
                        [this](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                          progress.emplace_back(downloaded, total);
                        });
    if (!staged) return fail(staged.error());
    std::string content;
    // Reads the staged bytes back through with_content; returning an empty Status lets it succeed.
    EXPECT_TRUE(staged->with_content([&](std::string_view bytes) {
      content = bytes;
      return Status{};
    }));
    // The staged size must agree with the content actually read back.
    EXPECT_EQ(staged->size(), content.size());
    return content;
  }
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  std::string package = std::string(100000, 'p') + "end";
};

TEST_F(UpdateDownload, AcceptsOnlyAPackageSignedByTheConfiguredKey) {
  TestKey other_key;
  ASSERT_TRUE(other_key.ok());
  server.set_package(package);
  std::string tampered_comment = key.sign(package);
  // The found text is 18 characters (the newline plus 17 of "trusted comment: "), so the offset is
  // the comment's first character; its first 9 characters become "tampered!", also 9.
  tampered_comment.replace(tampered_comment.find("\ntrusted comment: ") + 18, 9, "tampered!");
  std::string swapped_signature = key.sign(package);
  {  // the right key id, a signature of other content
    const auto lines_of = [](const std::string& s) {
      std::vector<std::string> lines;
      std::istringstream in(s);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines;
    };
    auto good = lines_of(swapped_signature);
    auto other = lines_of(key.sign("other content"));
    // A minisign file has four lines: untrusted comment, signature, trusted comment and global
    // signature; only the signature line is swapped, so the key id still matches.
    swapped_signature = good[0] + "\n" + other[1] + "\n" + good[2] + "\n" + good[3] + "\n";
  }
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    std::optional<std::string> error;
  };
  // The first two cases are a prehashed and a legacy signature from the right key, and both must
  // be accepted; every other case must fail with its exact error.
  const std::vector<Case> cases = {
      {"prehashed ED", key.sign(package), package, std::nullopt},
      {"legacy Ed", key.sign(package, true), package, std::nullopt},

      {"another key", other_key.sign(package), package,
       "the update was signed with a different key than the one this client trusts"},
      {"a tampered package", key.sign(package), package + "x",
       "the update's signature does not match its content"},
      {"a tampered legacy package", key.sign(package, true), "x" + package,
       "the update's signature does not match its content"},
      {"another content's signature", swapped_signature, package,
       "the update's signature does not match its content"},
      {"a tampered trusted comment", tampered_comment, package,
       "the update signature's trusted comment does not match its global signature"},
      {"not a minisign file", "hello\nworld\n", package,
       "the update signature is not a minisign signature"},
      {"an empty signature", "", package, "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    // Each case serves its own bytes, which may differ from the signed content.
    server.set_package(c.served);
    const auto downloaded = download(c.signature);
    if (!c.error) {
      ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.error();
      EXPECT_EQ(*downloaded, c.served) << c.what;
    } else {
      ASSERT_FALSE(downloaded) << c.what;
      EXPECT_EQ(downloaded.error(), *c.error) << c.what;
    }
  }
}

TEST_F(UpdateDownload, ReportsEachPieceWithTheAnnouncedLengthOrNone) {
  const std::string signature = key.sign(package);
  for (const bool announce : {true, false}) {
    // The package is served with or without an announced length; every report must carry that
    // length, or nullopt when none was announced.
    server.set_package(package, announce);
    ASSERT_TRUE(download(signature)) << announce;
    // A package of 100,003 bytes must come in more than one piece.
    ASSERT_GT(progress.size(), 1u) << announce;
    std::uint64_t before = 0;
    for (const auto& [downloaded, total] : progress) {
      // Each report must add bytes, and the last must equal the whole package.
      EXPECT_GT(downloaded, before);
      before = downloaded;
      EXPECT_EQ(total, announce ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
    EXPECT_EQ(progress.back().first, package.size()) << announce;
  }
}

TEST_F(UpdateDownload, TheSignedCommentMustNameTheOfferedVersionForThisPlatform) {
  server.set_package(package);
  struct Case {
    const char* what;
    std::string signature;
    std::optional<std::string> comment_read;  // nullopt: accepted
  };
  // A comment is accepted only when it exactly matches the release comment for 1.5.28; an older
  // version, another platform, another product, a free-form comment or extra text after the
  // release comment is refused.
  const std::vector<Case> cases = {
      {"the release's own comment", key.sign(package), std::nullopt},
      {"the release's own comment, legacy", key.sign(package, true), std::nullopt},
      {"an older release offered as newer", key.sign(package, false, release_comment("1.5.27")),
       release_comment("1.5.27")},
      {"an older release offered as newer, legacy",
       key.sign(package, true, release_comment("1.5.27")), release_comment("1.5.27")},
      {"another platform's package",
       key.sign(package, false, "dpz-attendance 1.5.28 windows-x86_64"),
       "dpz-attendance 1.5.28 windows-x86_64"},
      {"another product", key.sign(package, false, "other-product 1.5.28 linux-x86_64"),
       "other-product 1.5.28 linux-x86_64"},
      {"the signing tool's default comment", key.sign(package, false, "timestamp:1 file:pkg"),
       "timestamp:1 file:pkg"},
      {"more than the release writes",
       key.sign(package, false, release_comment("1.5.28") + " extra"),
       release_comment("1.5.28") + " extra"},
  };
  for (const auto& c : cases) {
    const auto downloaded = download(c.signature);
    if (!c.comment_read) {
      ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.error();
      EXPECT_EQ(*downloaded, package) << c.what;
      continue;
    }
    ASSERT_FALSE(downloaded) << c.what;
    // The error names the offered version and platform and quotes the comment as signed.
    EXPECT_EQ(downloaded.error(),
              "the signed package is not version 1.5.28 for linux-x86_64: its trusted comment "
              "reads \"" +
                  *c.comment_read + "\"")
        << c.what;
  }
}

TEST_F(UpdateDownload, APackageLongerThanTheLimitIsRefusedAndTheClientGoesOn) {
  // A limit of 64 KiB, 65536 bytes: large is one byte over and within is exactly at it.
  config.updater.max_package_bytes = 64 * 1024;
  const std::string large(64 * 1024 + 1, 'l');
  const std::string within(64 * 1024, 'w');
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string signed_content;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"an announced length above the limit", [&] { server.set_package(large); }, large, true},
      {"no announced length, more than the limit", [&] { server.set_package(large, false); }, large,
       true},
      {"a package that never ends", [&] { server.set_endless_package(); }, large, true},
      {"exactly the limit, no announced length", [&] { server.set_package(within, false); }, within,
       false},
  };
  for (const auto& c : cases) {
    c.serve();
    // Each case signs the content it serves, so only the size limit can refuse it.
    const auto downloaded = download(key.sign(c.signed_content));
    if (!c.refused) {
      ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.error();
      EXPECT_EQ(*downloaded, within) << c.what;
      continue;
    }
    ASSERT_FALSE(downloaded) << c.what;
    EXPECT_EQ(downloaded.error(), "the answer is larger than the limit of 65536 bytes") << c.what;
    // Even refused downloads never report more than the limit as received.
    for (const auto& [received, total] : progress) EXPECT_LE(received, 64u * 1024) << c.what;
  }
  // An announced length above the limit is refused before any piece is read.
  server.set_package(large);
  // Served with an announced length over the limit, so the refusal comes before any progress
  // report.
  ASSERT_FALSE(download(key.sign(large)));
  EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateDownload, AServerThatTricklesFailsTheDownloadAtADeadlineThatGrowsWithItsLength) {
  // The 30-second stall timeout stays out of the way; only the deadline can end the download.
  config.updater.stall_timeout_seconds = 30;
  config.updater.package_deadline_seconds = 1;
  // The trickling answer announces 100,000 bytes: two seconds more.
  config.updater.package_deadline_bytes_per_second = 50000;
  server.set_trickling_package();
  const auto downloaded = download(key.sign(package));
  ASSERT_FALSE(downloaded);
  // The deadline is 1 second plus 100,000 / 50,000 = 2 seconds, so the error names 3 seconds.
  EXPECT_EQ(downloaded.error(), "the server did not send the whole answer within 3 seconds");
}

TEST_F(UpdateDownload, WhatAServerWritesIsQuotedToTwoHundredCharacters) {
  // A valid version of 5007 characters; the texts that quote it must stop after its first 200.
  const std::string version = "1.5.28-" + std::string(5000, 'a');
  const std::string quoted = version.substr(0, 200);
  // The manifest carries a real signature of the package, so the check succeeds and answers with
  // the quoted version.
  server.set_manifest(server.manifest_for(version, key.sign(package)));
  const auto offered = check_update(app);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["version"], quoted);

  server.set_package(package);
  UpdateOffer offer = offer_for(key.sign(package));
  offer.version = version;
  // The offer names the long version, but the signed comment names 1.5.28, so the refusal must
  // quote both, the version cut to 200 characters.
  auto staged = download_update(config.updater, "dpz-attendance", offer, [](auto, auto) {});
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "the signed package is not version " + quoted +
                                " for linux-x86_64: its trusted comment reads \"" +
                                release_comment("1.5.28") + "\"");

  // An address the manifest gives, as the HTTPS client's error quotes it.
  offer = offer_for(key.sign(package));
  // A host name of 5000 characters under .invalid, which cannot resolve; the error text must still
  // not exceed 200 characters.
  offer.url = "https://" + std::string(5000, 'h') + ".invalid/package.tar.gz";
  const auto unreachable =
      download_update(config.updater, "dpz-attendance", offer, [](auto, auto) {});
  ASSERT_FALSE(unreachable);
  EXPECT_LE(unreachable.error().size(), 200u) << unreachable.error();
}

TEST_F(UpdateDownload, AFailedRequestIsADownloadFailure) {
  // A 404 that announces its length; the status is reported, and no progress is, since no package
  // bytes count.
  server.set_package(package, true, 404);
  const auto downloaded = download(key.sign(package));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the server answered with status 404");
  EXPECT_TRUE(progress.empty());
}

// ---- install_update before the engine is touched ---------------------------

TEST_F(UpdateDownload, InstallWithoutAPendingUpdateOrWithABadSignatureLeavesTheEngineAlone) {
  // Without a pending offer, installing refuses at once.
  auto installed = install_update(app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No update is ready to install.");

  TestKey other_key;
  ASSERT_TRUE(other_key.ok());
  server.set_package(package);
  struct Case {
    const char* what;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another key's signature", other_key.sign(package),
       "the update was signed with a different key than the one this client trusts"},
      {"an older release announced as newer", key.sign(package, false, release_comment("1.5.27")),
       "the signed package is not version 1.5.28 for linux-x86_64: its trusted comment reads \"" +
           release_comment("1.5.27") + "\""},
  };
  for (const auto& c : cases) {
    server.set_manifest(server.manifest_for("1.5.28", c.signature));
    // The check stores a pending offer that carries this case's signature.
    ASSERT_TRUE(check_update(app)) << c.what;
    installed = install_update(app);
    ASSERT_FALSE(installed) << c.what;
    // The download error reaches the caller behind the install's own prefix.
    EXPECT_EQ(installed.error(), "Update download failed: " + c.error) << c.what;
    // Only progress events may have been emitted; no later install stage began.
    for (const auto& [name, payload] : shell.recorded_events()) {
      EXPECT_EQ(name, "update-progress");
      EXPECT_EQ(Json::parse(payload)["event"], "progress") << c.what << ": " << payload;
    }
    EXPECT_FALSE(fs::exists(default_home() / "engine.log"))
        << c.what << ": nothing is logged before the engine is stopped";

    // The failed install used up the update: a new check is needed.
    installed = install_update(app);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), "No update is ready to install.") << c.what;
  }
}

}  // namespace
}  // namespace dpz::test
