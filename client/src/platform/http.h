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
  // The whole request, from its start to the body's last byte, is given up
  // after deadline_seconds, plus a second for every deadline_bytes_per_second
  // bytes of the body's announced length (without one, of the bytes received
  // so far); 0 bytes per second: the time does not grow with the body.
  long deadline_seconds = 60;
  std::uint64_t deadline_bytes_per_second = 0;
  // A body longer than this is refused: at once when the server announces
  // such a length, else as soon as the pieces received pass it.
  std::uint64_t max_body_bytes = 0;
};

// The failure text of a body longer than `limit` bytes.
inline std::string body_too_large(std::uint64_t limit) {
  return "the answer is larger than the limit of " + std::to_string(limit) + " bytes";
}

// The seconds a request may take in all, with `body_bytes` of its body
// announced or received.
inline long transfer_deadline(const HttpOptions& options, std::uint64_t body_bytes) {
  if (options.deadline_bytes_per_second == 0) return options.deadline_seconds;
  return options.deadline_seconds +
         static_cast<long>(body_bytes / options.deadline_bytes_per_second);
}

// The failure text of a request that did not end within `seconds`.
inline std::string transfer_too_slow(long seconds) {
  return "the server did not send the whole answer within " + std::to_string(seconds) + " seconds";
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
// does not hold the caller beyond it; the deadline bounds everything, also a
// server that keeps sending a little at a time.
Status http_get(const std::string& url, const HttpOptions& options, const BodyPiece& on_piece);

}  // namespace dpz::platform
