#include "core/update/fetch.h"

#include <nlohmann/json.hpp>

#include "core/update/minisign.h"
#include "core/update/version.h"
#include "platform/installer.h"

namespace dpz {

namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

std::string invalid_release(std::string_view reason) {
  return std::string(kInvalidRelease) + ": " + std::string(reason);
}

// The text of an optional string field; nullopt when it is there but no string.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return std::string();
  if (!object.at(key).is_string()) return std::nullopt;
  return object.at(key).get<std::string>();
}

Result<MinisignPublicKey> configured_key(const UpdaterSettings& settings) {
  const auto text = decode_base64(settings.pubkey);
  if (!text) return fail("the update public key is not a minisign public key");
  return parse_minisign_public_key(*text);
}

}  // namespace

platform::HttpOptions http_options(const UpdaterSettings& settings) {
  return {.ca_file = settings.ca_file,
          .connect_timeout_seconds = settings.connect_timeout_seconds,
          .stall_timeout_seconds = settings.stall_timeout_seconds};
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
  const auto offered = parse_semantic_version(manifest.at("version").get<std::string>());
  if (!offered) return fail(invalid_release("its \"version\" is not a semantic version"));
  const auto notes = optional_text(manifest, "notes");
  const auto pub_date = optional_text(manifest, "pub_date");
  if (!notes || !pub_date)
    return fail(invalid_release("its \"notes\" or \"pub_date\" is not text"));
  const auto current = parse_semantic_version(current_version);
  if (!current)
    return fail("the running version is not a semantic version: " + std::string(current_version));

  const std::string key(target);
  if (!manifest.contains("platforms") || !manifest.at("platforms").is_object()) {
    return fail(invalid_release("it has no \"platforms\""));
  }
  const auto& platforms = manifest.at("platforms");
  if (!platforms.contains(key))
    return fail("The update server offers no package for the platform " + key + ".");
  const auto& entry = platforms.at(key);
  if (!entry.is_object() || !entry.contains("url") || !entry.at("url").is_string() ||
      !entry.contains("signature") || !entry.at("signature").is_string()) {
    return fail(invalid_release("the entry for " + key + " lacks its \"url\" or \"signature\""));
  }
  if (compare_versions(*offered, *current) != std::strong_ordering::greater)
    return std::optional<UpdateOffer>();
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
  if (auto key = configured_key(settings); !key) return fail(key.error());
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : settings.endpoints) {
    std::string body;
    auto fetched =
        platform::http_get(endpoint, http_options(settings),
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

Result<std::string> download_update(const UpdaterSettings& settings, const UpdateOffer& offer,
                                    const DownloadProgress& progress) {
  auto key = configured_key(settings);
  if (!key) return fail(key.error());
  const auto signature_text = decode_base64(offer.signature);
  if (!signature_text) return fail("the update signature is not a minisign signature");

  std::string package;
  auto fetched =
      platform::http_get(offer.url, http_options(settings),
                         [&](std::string_view piece, std::optional<std::uint64_t> announced) {
                           package.append(piece);
                           progress(package.size(), announced);
                           return true;
                         });
  if (!fetched) return fail(fetched.error());
  if (auto verified = verify_minisign(package, *signature_text, *key); !verified)
    return fail(verified.error());
  return package;
}

}  // namespace dpz
