// Checking a minisign signature of a downloaded package with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dpz {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the text of a public-key file: an untrusted-comment line, then the
// Base64 of "Ed", the key id and the key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// Checks `signature_file_text` (the four lines of a signature file) for
// `content`: the algorithm ("ED", over the BLAKE2b-512 hash of the content,
// or the legacy "Ed", over the content itself), the key id, the signature,
// and the global signature over the signature and the trusted comment.
Status verify_minisign(std::string_view content, std::string_view signature_file_text,
                       const MinisignPublicKey& key);

// Standard Base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace dpz
