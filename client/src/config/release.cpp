// The values of a release. A test build may replace them through its
// configure options (see the top CMakeLists); a normal build carries these.
#include "config/release.h"

namespace dpz::release {

namespace {

constexpr const char* kVersion = DPZ_VERSION;

#ifdef DPZ_TEST_UPDATE_ENDPOINT
constexpr const char* kEndpoint = DPZ_TEST_UPDATE_ENDPOINT;
#else
constexpr const char* kEndpoint =
    "https://updates.dunothpravikzorvat.com/downloads/attendance/updates/latest.json";
#endif

// The key update signatures are checked against: the minisign public-key
// file, Base64-encoded as a whole. Its secret half never enters the tree.
#ifdef DPZ_TEST_UPDATE_PUBKEY
constexpr const char* kPubkey = DPZ_TEST_UPDATE_PUBKEY;
#else
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQzQkQxMTEyRjQ1M0Q0NApSV1JFUFVVdkVkRTd2YT"
    "crQmJsUHFBbVFQcGtTYisxZUVBOHNWaEFETHdQYVlKS3B0V0EyWEEweAo=";
#endif

#ifdef DPZ_TEST_UPDATE_CA_FILE
constexpr const char* kCaFile = DPZ_TEST_UPDATE_CA_FILE;
#else
constexpr const char* kCaFile = "";
#endif

}  // namespace

std::string version() { return kVersion; }
std::string update_endpoint() { return kEndpoint; }
std::string update_pubkey() { return kPubkey; }
std::string update_ca_file() { return kCaFile; }

}  // namespace dpz::release
