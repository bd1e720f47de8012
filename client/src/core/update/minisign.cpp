/*
 * Reads minisign public-key and signature files and verifies a package against them with
 * libsodium's Ed25519 and BLAKE2b. Both formats are line-based text whose Base64 lines are decoded
 * by decode_base64 and cut at fixed byte offsets into fixed arrays. parse_minisign_signature needs
 * the parsed key to match key ids; verify_minisign_message then checks the content or its
 * MinisignHasher digest, and afterwards the global signature over the trusted comment. libsodium
 * is initialised once through sodium_ready.
 */
#include "core/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace dpz {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a small text file, without their endings ("\n" or "\r\n").
std::vector<std::string_view> text_lines(std::string_view text) {
  // "a\r\nb\n" gives ["a", "b"]: a final newline adds no empty line, but blank lines in between
  // are kept and shift the positions the parsers read.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  // Initialised once on first use through a static; later calls only read the flag.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool verify_detached(const std::uint8_t* signature, std::string_view message,
                     const MinisignPublicKey& key) {
  // libsodium answers 0 for a valid signature and -1 otherwise.
  return crypto_sign_verify_detached(signature,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for the decoded bytes: 56 input characters allow 42 + 3 = 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Passing no ignore set rejects whitespace, and end must reach the text's end, so characters
  // after valid Base64 also fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = text_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("the update public key is not a minisign public key");
  }
  const auto bytes = decode_base64(lines[1]);
  // 42 bytes: the two-byte algorithm "Ed", an eight-byte key id at offset 2 and the 32-byte key at
  // offset 10.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return fail("the update public key is not a minisign public key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file_text,
                                                   const MinisignPublicKey& key) {
  const auto lines = text_lines(signature_file_text);
  const auto not_minisign = [] { return fail("the update signature is not a minisign signature"); };
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return not_minisign();
  }
  const auto signature = decode_base64(lines[1]);
  const auto global_signature = decode_base64(lines[3]);
  // 74 bytes: two for the algorithm, eight for the key id and 64 for the signature; the global
  // signature line holds its 64 bytes alone.
  if (!signature || signature->size() != 74 || !global_signature ||
      global_signature->size() != 64) {
    return not_minisign();
  }
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return not_minisign();
  // The key id is compared before any signature is checked, giving a distinct error when another
  // key signed the package.
  if (std::memcmp(key.key_id.data(), signature->data() + 2, key.key_id.size()) != 0) {
    return fail("the update was signed with a different key than the one this client trusts");
  }
  MinisignSignature parsed;
  parsed.prehashed = algorithm == "ED";
  std::memcpy(parsed.signature.data(), signature->data() + 10, parsed.signature.size());
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(parsed.global_signature.data(), global_signature->data(),
              parsed.global_signature.size());
  return parsed;
}

MinisignHasher::MinisignHasher() {
  (void)sodium_ready();
  // Unkeyed BLAKE2b with libsodium's largest output, 64 bytes, the digest a prehashed signature
  // signs.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignHasher::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()),
                            piece.size());
}

std::string MinisignHasher::finish() {
  // The raw digest bytes go into a string so they can be handed to verify_minisign_message as the
  // signed message.
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return hash;
}

Result<std::string> verify_minisign_message(const MinisignSignature& signature,
                                            std::string_view signed_message,
                                            const MinisignPublicKey& key) {
  if (!sodium_ready() || !verify_detached(signature.signature.data(), signed_message, key))
    return fail("the update's signature does not match its content");
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // neither can be exchanged without this check failing.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!verify_detached(signature.global_signature.data(), signed_comment, key)) {
    return fail("the update signature's trusted comment does not match its global signature");
  }
  // Returned only after both checks pass.
  return signature.trusted_comment;
}

}  // namespace dpz
