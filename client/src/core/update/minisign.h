// Checking a minisign signature of a downloaded package with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/result.h"

namespace dpz {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the text of a public-key file: an untrusted-comment line, then the
// Base64 of "Ed", the key id and the key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// A signature file's content, its format and key id checked.
struct MinisignSignature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 hash; legacy "Ed": over the content
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads `signature_file_text` (the four lines of a signature file): the
// algorithm, and a key id that must be `key`'s.
Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file_text,
                                                   const MinisignPublicKey& key);

// The BLAKE2b-512 hash that a prehashed signature signs, taken piece by
// piece as the content arrives.
class MinisignHasher {
 public:
  MinisignHasher();
  void update(std::string_view piece);
  std::string finish();

 private:
  crypto_generichash_state state_;
};

// Checks a signature over `signed_message` (the content's hash for a
// prehashed signature, the content itself for a legacy one), then the
// global signature over the trusted comment; answers the trusted comment.
Result<std::string> verify_minisign_message(const MinisignSignature& signature,
                                            std::string_view signed_message,
                                            const MinisignPublicKey& key);

// Standard Base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace dpz
