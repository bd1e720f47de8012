/*
 * Turns an update server's JSON manifest into an offer, and a downloaded package into a verified
 * staged file. check_for_update tries the configured endpoints under the manifest limits and hands
 * each body to read_update_manifest, which checks the fields and compares semantic versions. The
 * UpdateOffer it yields later drives download_update: the package streams under the package limits
 * into a StagedPackage, hashed as it arrives, and is then checked with the minisign helpers and
 * the signed trusted comment. Both entry points decode the configured public key first, so a bad
 * key fails before any request is made.
 */
#include "core/update/fetch.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/update/minisign.h"
#include "core/update/version.h"
#include "platform/installer.h"

namespace dpz {

namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

// Malformed-manifest errors share the kInvalidRelease prefix, followed by a colon and the reason
// given here.
std::string invalid_release(std::string_view reason) {
  return std::string(kInvalidRelease) + ": " + std::string(reason);
}

// The text of an optional string field; nullopt when it is there but no string.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  // An absent field reads as empty text rather than nullopt, so a manifest without "notes" or
  // "pub_date" is still accepted.
  if (!object.contains(key)) return std::string();
  if (!object.at(key).is_string()) return std::nullopt;
  return object.at(key).get<std::string>();
}

Result<MinisignPublicKey> configured_key(const UpdaterSettings& settings) {
  // settings.pubkey holds the whole public-key file in Base64, so it is decoded to that file's
  // text before its lines are parsed.
  const auto text = decode_base64(settings.pubkey);
  if (!text) return fail("the update public key is not a minisign public key");
  return parse_minisign_public_key(*text);
}

// What the release script signs into the trusted comment: the package name,
// the version and the platform, blank-separated.
std::string release_trusted_comment(std::string_view package_name, std::string_view version,
                                    std::string_view target) {
  // For example, version 1.3.0 gives the package name, "1.3.0" and the target joined by single
  // blanks; download_update compares this text byte for byte with the signed comment.
  return std::string(package_name) + " " + std::string(version) + " " + std::string(target);
}

}  // namespace

platform::HttpOptions manifest_request(const UpdaterSettings& settings) {
  return {.ca_file = settings.ca_file,
          .connect_timeout_seconds = settings.connect_timeout_seconds,
          .stall_timeout_seconds = settings.stall_timeout_seconds,
          .deadline_seconds = settings.manifest_deadline_seconds,
          .max_body_bytes = settings.max_manifest_bytes};
}

platform::HttpOptions package_request(const UpdaterSettings& settings) {
  // Keeps the trust store and the connect and stall timeouts of the manifest request; only the
  // overall deadline, the minimum rate and the body limit change.
  platform::HttpOptions options = manifest_request(settings);
  options.deadline_seconds = settings.package_deadline_seconds;
  options.deadline_bytes_per_second = settings.package_deadline_bytes_per_second;
  options.max_body_bytes = settings.max_package_bytes;
  return options;
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view manifest_text,
                                                        std::string_view current_version,
                                                        std::string_view target) {
  const auto manifest = nlohmann::json::parse(manifest_text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail(invalid_release("the answer is not a JSON object"));
  if (!manifest.contains("version") || !manifest.at("version").is_string()) {
    return fail(invalid_release("it has no \"version\""));
  }
  // The current version's parse failure is reported without the invalid-release prefix. Example:
  // 1.2.0 offered against a running 1.2.0-rc.1 is greater and goes on; 1.2.0 against 1.2.0 is
  // equal and yields an empty offer.
  const auto offered = parse_semantic_version(manifest.at("version").get<std::string>());
  if (!offered) return fail(invalid_release("its \"version\" is not a semantic version"));
  // These fields are checked before the version comparison, so a malformed one fails the check
  // even when nothing newer is offered.
  const auto notes = optional_text(manifest, "notes");
  const auto pub_date = optional_text(manifest, "pub_date");
  if (!notes || !pub_date)
    return fail(invalid_release("its \"notes\" or \"pub_date\" is not text"));
  const auto current = parse_semantic_version(current_version);
  if (!current)
    return fail("the running version is not a semantic version: " + std::string(current_version));

  // An offer that is not newer is no offer, whatever else it holds.
  if (compare_versions(*offered, *current) != std::strong_ordering::greater)
    return std::optional<UpdateOffer>();

  const std::string key(target);
  if (!manifest.contains("platforms") || !manifest.at("platforms").is_object()) {
    return fail(invalid_release("it has no \"platforms\""));
  }
  const auto& platforms = manifest.at("platforms");
  // A missing entry for this target gets its own message rather than the invalid-release prefix.
  if (!platforms.contains(key))
    return fail("The update server offers no package for the platform " + key + ".");
  const auto& entry = platforms.at(key);
  if (!entry.is_object() || !entry.contains("url") || !entry.at("url").is_string() ||
      !entry.contains("signature") || !entry.at("signature").is_string()) {
    return fail(invalid_release("the entry for " + key + " lacks its \"url\" or \"signature\""));
  }
  // The versions are rewritten by version_text, so an offered "v1.3.0" becomes "1.3.0"; this text
  // is what the trusted comment must later name.
  return std::optional<UpdateOffer>(
      UpdateOffer{.version = version_text(*offered),
                  .current_version = version_text(*current),
                  .notes = *notes,
                  .pub_date = *pub_date,
                  .url = entry.at("url").get<std::string>(),
                  .signature = entry.at("signature").get<std::string>()});
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings,
                                                    std::string_view current_version) {
  // The key is decoded only to fail early; its value is not used by the check.
  if (auto key = configured_key(settings); !key) return fail(key.error());
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  std::string last_error;
  // Tried in order: a transport failure or an invalid manifest moves on, and the first manifest
  // that reads, even one offering nothing newer, ends the loop. Only the last endpoint's error
  // survives.
  for (const auto& endpoint : settings.endpoints) {
    // A fresh body for each endpoint, so a partial answer from a failed one never prefixes the
    // next.
    std::string body;
    auto fetched =
        platform::http_get(endpoint, manifest_request(settings),
                           [&body](std::string_view piece, std::optional<std::uint64_t>) {
                             body.append(piece);
                             return true;
                           });
    if (!fetched) {
      last_error = invalid_release(fetched.error());
      continue;
    }
    auto offer = read_update_manifest(body, current_version, platform::update_target());
    if (offer) return offer;
    last_error = offer.error();
  }
  return fail(last_error);
}

Result<platform::StagedPackage> download_update(const UpdaterSettings& settings,
                                                std::string_view package_name,
                                                const UpdateOffer& offer,
                                                const DownloadProgress& progress) {
  // The signature is parsed and its key id matched before anything is downloaded, so a wrong key
  // or a malformed signature costs no transfer.
  auto key = configured_key(settings);
  if (!key) return fail(key.error());
  const auto signature_text = decode_base64(offer.signature);
  if (!signature_text) return fail("the update signature is not a minisign signature");
  const auto signature = parse_minisign_signature(*signature_text, *key);
  if (!signature) return fail(signature.error());

  auto package = platform::StagedPackage::create();
  if (!package) return fail(package.error());
  MinisignHasher hasher;
  Status stored;
  auto fetched =
      platform::http_get(offer.url, package_request(settings),
                         [&](std::string_view piece, std::optional<std::uint64_t> announced) {
                           // Returning false stops the transfer; stored keeps the write error so
                           // it can be reported instead of the transfer's failure.
                           stored = package->append(piece);
                           if (!stored) return false;
                           // Only a prehashed signature needs the running hash; a legacy one is
                           // checked against the whole stored content afterwards.
                           if (signature->prehashed) hasher.update(piece);
                           progress(package->size(), announced);
                           return true;
                         });
  // Checked before fetched because a write error also aborts the transfer, and the write error is
  // the cause.
  if (!stored) return fail(stored.error());
  if (!fetched) return fail(fetched.error());

  // Starts as a failure, so a content read that never calls back still ends in an error.
  Result<std::string> comment = fail("the package was not read");
  if (signature->prehashed) {
    comment = verify_minisign_message(*signature, hasher.finish(), *key);
  } else if (auto read = package->with_content([&](std::string_view content) {
               comment = verify_minisign_message(*signature, content, *key);
               return Status{};
             });
             !read) {
    return fail(read.error());
  }
  if (!comment) return fail(comment.error());

  // The manifest is not signed: only the signed comment says which release
  // this is, so that an older signed package cannot be offered as newer.
  const std::string target(platform::update_target());
  // A package signed with a valid comment for 1.2.0, offered as 1.3.0, is refused here although
  // both signatures verify.
  if (*comment != release_trusted_comment(package_name, offer.version, target)) {
    return fail("the signed package is not version " + quoted_input(offer.version) + " for " +
                target + ": its trusted comment reads \"" + quoted_input(*comment) + "\"");
  }
  return std::move(*package);
}

}  // namespace dpz
