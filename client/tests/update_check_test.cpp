// Version comparison, the manifest check over HTTPS and the signed download.
#include <gtest/gtest.h>

#include "core/update/fetch.h"
#include "core/update/update_commands.h"
#include "core/update/version.h"
#include "update_test_support.h"

namespace dpz::test {
namespace {

using Json = nlohmann::ordered_json;

// ---- Version comparison ------------------------------------------------------

TEST(SemanticVersions, OrderAsSemanticVersioningSays) {
  struct Case {
    const char* lower;
    const char* higher;
  };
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
    ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less)
        << c.lower << " < " << c.higher;
    EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater)
        << c.higher << " > " << c.lower;
  }
}

TEST(SemanticVersions, BuildMetadataAndTheLeadingVDoNotChangePrecedence) {
  for (const auto& [a, b] : {std::pair{"1.5.27", "v1.5.27"},
                             {"1.5.27+build.5", "1.5.27"},
                             {"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    EXPECT_EQ(compare_versions(*parse_semantic_version(a), *parse_semantic_version(b)),
              std::strong_ordering::equal)
        << a << " = " << b;
  }
  EXPECT_EQ(version_text(*parse_semantic_version("v1.5.28-rc.1+b7")), "1.5.28-rc.1+b7");
}

TEST(SemanticVersions, RejectsTextThatIsNotASemanticVersion) {
  for (const char* text :
       {"", "1.5", "1.5.27.1", "01.5.27", "1.5.027", "1.5.27-", "1.5.27-01", "1.5.27-a..b",
        "1.5.27+", "V1.5.27", "1.5.x", " 1.5.27", "1.5.27-é", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

// ---- The check --------------------------------------------------------------

class UpdateCheck : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates.ok()) << "openssl could not make the test certificates";
    ASSERT_TRUE(key.ok()) << "minisign could not make a key pair";
    use_test_updater(config, server.manifest_url(), key, certificates);
  }
  void hold_pending(const std::string& version) {
    std::lock_guard lock(app.pending_update.mutex);
    UpdateOffer offer;
    offer.version = version;
    offer.url = server.package_url();
    app.pending_update.update = offer;
  }
  std::optional<std::string> pending_version() {
    std::lock_guard lock(app.pending_update.mutex);
    return app.pending_update.update ? std::optional(app.pending_update.update->version)
                                     : std::nullopt;
  }

  TestCertificates certificates;
  TestKey key;
  UpdateServer server{certificates};
};

TEST_F(UpdateCheck, OffersOnlyAStrictlyHigherVersionAndKeepsItPending) {
  struct Case {
    std::string offered;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"1.5.28", Json{{"version", "1.5.28"}, {"currentVersion", "1.5.27"}}},
      {"v1.6.0", Json{{"version", "1.6.0"}, {"currentVersion", "1.5.27"}}},
      {"1.5.27", Json(nullptr)},
      {"1.5.27-rc.9", Json(nullptr)},
      {"1.4.99", Json(nullptr)},
  };
  for (const auto& c : cases) {
    hold_pending("0.0.1");
    server.set_manifest(server.manifest_for(c.offered, "sig"));
    const auto answer = check_update(app);
    ASSERT_TRUE(answer) << c.offered << ": " << answer.error();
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
  const std::string good = server.manifest_for("1.5.28", "sig");
  Json other_platform = Json::parse(good);
  other_platform["platforms"] = {{"windows-x86_64", other_platform["platforms"]["linux-x86_64"]}};
  Json no_url = Json::parse(good);
  no_url["platforms"]["linux-x86_64"].erase("url");
  Json bad_version = Json::parse(good);
  bad_version["version"] = "1.5";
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
    hold_pending("1.5.99");
    server.set_manifest(c.manifest, c.status);
    const auto answer = check_update(app);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.what << ": " << answer.error();
    EXPECT_EQ(pending_version(), "1.5.99") << c.what;
  }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersOrIsNotTrustedFailsTheCheck) {
  SilentServer silent;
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

TEST_F(UpdateCheck, AKeyThatIsNotAMinisignKeyFailsBeforeAnyRequest) {
  config.updater.pubkey = base64("not a key\n");
  const auto answer = check_update(app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the update public key is not a minisign public key");
}

// ---- The signed download ----------------------------------------------------

class UpdateDownload : public UpdateCheck {
 protected:
  UpdateOffer offer_for(const std::string& signature_file) {
    UpdateOffer offer;
    offer.version = "1.5.28";
    offer.current_version = "1.5.27";
    offer.url = server.package_url();
    offer.signature = base64(signature_file);
    return offer;
  }
  Result<std::string> download(const std::string& signature_file) {
    progress.clear();
    return download_update(config.updater, offer_for(signature_file),
                           [this](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                             progress.emplace_back(downloaded, total);
                           });
  }
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  std::string package = std::string(100000, 'p') + "end";
};

TEST_F(UpdateDownload, AcceptsOnlyAPackageSignedByTheConfiguredKey) {
  TestKey other_key;
  ASSERT_TRUE(other_key.ok());
  server.set_package(package);
  std::string tampered_comment = key.sign(package);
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
    swapped_signature = good[0] + "\n" + other[1] + "\n" + good[2] + "\n" + good[3] + "\n";
  }
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"prehashed ED", key.sign(package), package, std::nullopt},
      {"legacy Ed", key.sign(package, true), package, std::nullopt},
      {"a trusted comment of our own", key.sign(package, false, "timestamp:1 file:pkg"), package,
       std::nullopt},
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
    server.set_package(package, announce);
    ASSERT_TRUE(download(signature)) << announce;
    ASSERT_GT(progress.size(), 1u) << announce;
    std::uint64_t before = 0;
    for (const auto& [downloaded, total] : progress) {
      EXPECT_GT(downloaded, before);
      before = downloaded;
      EXPECT_EQ(total, announce ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
    EXPECT_EQ(progress.back().first, package.size()) << announce;
  }
}

TEST_F(UpdateDownload, AFailedRequestIsADownloadFailure) {
  server.set_package(package, true, 404);
  const auto downloaded = download(key.sign(package));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the server answered with status 404");
  EXPECT_TRUE(progress.empty());
}

// ---- install_update before the engine is touched ---------------------------

TEST_F(UpdateDownload, InstallWithoutAPendingUpdateOrWithABadSignatureLeavesTheEngineAlone) {
  auto installed = install_update(app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No update is ready to install.");

  TestKey other_key;
  ASSERT_TRUE(other_key.ok());
  server.set_package(package);
  server.set_manifest(server.manifest_for("1.5.28", other_key.sign(package)));
  ASSERT_TRUE(check_update(app));
  installed = install_update(app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update download failed: the update was signed with a different key than the one this "
            "client trusts");
  for (const auto& [name, payload] : shell.recorded_events()) {
    EXPECT_EQ(name, "update-progress");
    EXPECT_EQ(Json::parse(payload)["event"], "progress") << payload;
  }
  EXPECT_FALSE(fs::exists(default_home() / "engine.log"))
      << "nothing is logged before the engine is stopped";

  // The failed install used up the update: a new check is needed.
  installed = install_update(app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No update is ready to install.");
}

}  // namespace
}  // namespace dpz::test
