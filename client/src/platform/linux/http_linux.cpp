// The updater's HTTPS requests through libcurl.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/http.h"

namespace dpz::platform {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  const BodyPiece* on_piece = nullptr;
  const HttpOptions* options = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t max_body_bytes = 0;
  std::uint64_t received = 0;
  long status = 0;
  bool stopped = false;
  bool too_large = false;
  long late_after = 0;  // seconds; set when the deadline has passed
};

// Called about once a second also while nothing arrives: gives up once the
// request has taken longer than its deadline.
int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
                curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto body = static_cast<std::uint64_t>(download_total > 0 ? download_total : downloaded);
  const long deadline = transfer_deadline(*transfer.options, body);
  if (std::chrono::steady_clock::now() - transfer.started < std::chrono::seconds(deadline))
    return 0;
  transfer.late_after = deadline;
  return 1;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The limit holds for every body, also one that is thrown away.
  transfer.received += bytes;
  if (transfer.received > transfer.max_body_bytes) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A failure status's body is not the caller's business.
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (transfer.status < 200 || transfer.status > 299) return bytes;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const auto announced =
      length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
  if (!(*transfer.on_piece)(std::string_view(data, bytes), announced)) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Status http_get(const std::string& url, const HttpOptions& options, const BodyPiece& on_piece) {
  init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not start an HTTPS request");
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer{.curl = curl.get(),
                    .on_piece = &on_piece,
                    .options = &options,
                    .max_body_bytes = options.max_body_bytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // On a time-out libcurl would otherwise wait for its resolver thread,
  // whose name lookup can go on for minutes when no name server answers:
  // the thread is left to end by itself instead.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  // A Content-Length above the limit is refused before any of the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(body_too_large(options.max_body_bytes));
  if (transfer.stopped) return fail("the transfer was stopped");
  if (transfer.late_after > 0) return fail(transfer_too_slow(transfer.late_after));
  if (code != CURLE_OK) {
    // libcurl's text can quote the address, which a manifest gives.
    return fail(quoted_input(error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (transfer.status < 200 || transfer.status > 299) {
    return fail("the server answered with status " + std::to_string(transfer.status));
  }
  return {};
}

}  // namespace dpz::platform
