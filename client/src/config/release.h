// What a release build fixes: the version and where updates come from.
#pragma once

#include <string>

namespace dpz::release {

std::string version();
std::string update_endpoint();
std::string update_pubkey();   // the minisign public-key file, Base64-encoded as a whole
std::string update_ca_file();  // empty: the system's certificate store

}  // namespace dpz::release
