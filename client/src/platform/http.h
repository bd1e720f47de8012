// HTTPS requests of the updater: the manifest and the package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dpz::platform {

struct HttpOptions {
  std::string ca_file;  // trust only this file's authorities; empty: the system's store
  long connect_timeout_seconds = 30;
  // A transfer slower than one byte per second for this long is given up.
  long stall_timeout_seconds = 60;
  // A body longer than this is refused: at once when the server announces
  // such a length, else as soon as the pieces received pass it.
  std::uint64_t max_body_bytes = 0;
};

// The failure text of a body longer than `limit` bytes.
inline std::string body_too_large(std::uint64_t limit) {
  return "the answer is larger than the limit of " + std::to_string(limit) + " bytes";
}

// One piece of a body as it arrives, with the length the server announced
// in Content-Length (nullopt when it announced none). Returning false ends
// the transfer.
using BodyPiece =
    std::function<bool(std::string_view piece, std::optional<std::uint64_t> announced)>;

// GETs `url` over HTTPS (no other scheme, also not on a redirect), with the
// certificate and host name checked and the proxy variables of the
// environment honoured. Every status other than 2xx is a failure. The
// connect limit also bounds the name lookup: a resolver that never answers
// does not hold the caller beyond it.
Status http_get(const std::string& url, const HttpOptions& options, const BodyPiece& on_piece);

}  // namespace dpz::platform
