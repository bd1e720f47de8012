// The update check and the download of a signed package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_config.h"
#include "platform/http.h"
#include "platform/installer.h"

namespace dpz {

// An update that a check found: what the manifest offers for this platform.
struct UpdateOffer {
  std::string version;          // offered
  std::string current_version;  // running
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the signature file's text
};

// Reads a manifest: "version", "notes", "pub_date" and "platforms", whose
// entry `target` gives the package's "url" and "signature" (the signature
// file, Base64-encoded as a whole). Answers nullopt when its version is not
// strictly higher than `current_version` (the platforms are not looked at
// then), else the offer for `target`.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view manifest_text,
                                                        std::string_view current_version,
                                                        std::string_view target);

// Fetches the manifest from the configured endpoints, the first one that
// answers a valid manifest winning, and reads it. A manifest longer than the
// configured limit is refused.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings,
                                                    std::string_view current_version);

// Bytes received so far, and the length the server announced (if any).
using DownloadProgress =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Downloads the package piece by piece into a staged file, hashing it as
// it arrives and reporting after each piece, then checks its signature
// against the configured key and that the signed trusted comment names the
// offered version of `package_name` for this platform. A package longer
// than the configured limit is refused. Answers the staged package only
// when all of that holds.
Result<platform::StagedPackage> download_update(const UpdaterSettings& settings,
                                                std::string_view package_name,
                                                const UpdateOffer& offer,
                                                const DownloadProgress& progress);

// The request of a manifest and of a package under the configured
// settings: their trust store, and the limits in bytes and in time.
platform::HttpOptions manifest_request(const UpdaterSettings& settings);
platform::HttpOptions package_request(const UpdaterSettings& settings);

}  // namespace dpz
