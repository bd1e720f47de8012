// The updater's HTTPS requests through WinHTTP: the system's TLS and
// certificate store, the system's proxy settings, and the usual proxy
// variables, which take precedence when set.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/http.h"
#include "platform/system_folders.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {

using Internet = win32::Unique<HINTERNET, &::WinHttpCloseHandle>;

constexpr DWORD kReadPiece = 64 * 1024;

// WinHTTP's own codes have their texts in its module, not the system's.
std::string winhttp_error_text(DWORD code) {
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return win32::error_text(code);
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const win32::Unique<wchar_t*, &::LocalFree> owned(buffer);
  std::string text = length ? trim_unicode(win32::to_utf8({buffer, length})) : "WinHTTP error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::unexpected<std::string> last_fail() { return fail(winhttp_error_text(::GetLastError())); }

std::optional<std::string> first_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment_variable(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Whether NO_PROXY exempts `host`: "*", the host itself, or a domain it
// belongs to (with or without a leading dot).
bool exempt_from_proxy(std::string_view host) {
  const auto list = first_variable({"no_proxy", "NO_PROXY"});
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string entry = trim_unicode(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (equal_ignoring_ascii_case(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

// The part of a proxy variable between its scheme and its path.
std::string_view proxy_authority(std::string_view value) {
  if (const auto scheme = value.find("://"); scheme != std::string_view::npos)
    value.remove_prefix(scheme + 3);
  if (const auto slash = value.find('/'); slash != std::string_view::npos)
    value = value.substr(0, slash);
  return value;
}

// "http://proxy:3128/" and "proxy:3128" both name the proxy "proxy:3128".
std::string proxy_server(std::string_view value) {
  std::string_view authority = proxy_authority(value);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  return std::string(authority);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded, as a URL writes a user name or password that holds
// ':', '@' or '/'; a malformed escape stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct ProxyCredentials {
  std::wstring user;
  std::wstring password;
};

// The user and password written in a proxy variable
// ("http://user:password@proxy:3128"), if any.
std::optional<ProxyCredentials> proxy_credentials(std::string_view value) {
  const std::string_view authority = proxy_authority(value);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user_info = authority.substr(0, at);
  const auto colon = user_info.find(':');
  ProxyCredentials credentials{win32::to_utf16(percent_decoded(user_info.substr(0, colon))),
                               colon == std::string_view::npos
                                   ? std::wstring()
                                   : win32::to_utf16(percent_decoded(user_info.substr(colon + 1)))};
  if (credentials.user.empty()) return std::nullopt;
  return credentials;
}

// The strongest scheme of those the proxy offers that WinHTTP answers with
// a user and password or the account's logon; Basic only when the proxy
// offers nothing stronger.
DWORD chosen_scheme(DWORD offered) {
  for (const DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                             WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
    if (offered & scheme) return scheme;
  }
  return 0;
}

constexpr std::string_view kProxyAsksForCredentials =
    "the proxy server asks for a user name and password: give them in the https_proxy "
    "variable, as http://USER:PASSWORD@HOST:PORT";
constexpr std::string_view kProxyRefusedCredentials =
    "the proxy server refused the user name and password given for it";
constexpr std::string_view kProxyOffersNoKnownScheme =
    "the proxy server asks for a kind of authentication that this client cannot give";
constexpr std::string_view kProxyRefusedWindowsLogon =
    "the proxy server refused this Windows account's logon: give a user name and password in "
    "the https_proxy variable, as http://USER:PASSWORD@HOST:PORT";

}  // namespace

// The time left of a request's deadline, with `body_bytes` of its body
// known; zero or less once it has passed.
class Deadline {
 public:
  explicit Deadline(const HttpOptions& options) : options_(options) {}
  long seconds(std::uint64_t body_bytes) const { return transfer_deadline(options_, body_bytes); }
  long long left_ms(std::uint64_t body_bytes) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    return seconds(body_bytes) * 1000LL - elapsed.count();
  }

 private:
  const HttpOptions& options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A WinHTTP limit in milliseconds: `ms`, but no later than the deadline.
int within(long long ms, long long left_ms) {
  return static_cast<int>(std::clamp(std::min(ms, left_ms), 1LL, 0x7FFFFFFFLL));
}

Status http_get(const std::string& url, const HttpOptions& options, const BodyPiece& on_piece) {
  const Deadline deadline(options);
  if (!options.ca_file.empty()) {
    return fail("a certificate authority file is not supported by this system's HTTPS client");
  }
  const std::wstring wide_url = win32::to_utf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return last_fail();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("only HTTPS addresses are allowed");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  // A proxy variable names the proxy for the whole session; without one the
  // system's proxy settings hold (automatic where the system has them).
  Internet session;
  std::optional<ProxyCredentials> credentials;
  if (auto proxy = first_variable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
      proxy && !exempt_from_proxy(win32::to_utf8(host))) {
    const std::wstring server = win32::to_utf16(proxy_server(*proxy));
    credentials = proxy_credentials(*proxy);
    session.reset(::WinHttpOpen(L"DPZ Attendance", WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                                WINHTTP_NO_PROXY_BYPASS, 0));
  } else {
    session.reset(::WinHttpOpen(L"DPZ Attendance", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      session.reset(::WinHttpOpen(L"DPZ Attendance", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
  }
  if (!session) return last_fail();
  // No step may outlast the deadline; until the body's length is known it
  // is the deadline of an empty body.
  const long long stall_ms = options.stall_timeout_seconds * 1000LL;
  const int connect_ms = within(options.connect_timeout_seconds * 1000LL, deadline.left_ms(0));
  if (!::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms,
                            within(stall_ms, deadline.left_ms(0)),
                            within(stall_ms, deadline.left_ms(0)))) {
    return last_fail();
  }
  // TLS 1.2 and 1.3; a system that does not know 1.3 refuses the pair, and
  // then gets 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
  }

  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_fail();
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
  if (!request) return last_fail();
  // A redirect may not leave HTTPS.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

  // Nothing is sent to the proxy for authentication before it asks (407).
  // Then the request goes once more, for the scheme the proxy offers
  // (chosen_scheme): with the user and password of the proxy variable, else,
  // for Negotiate and NTLM, with this Windows account's own logon. The
  // password is handed to WinHTTP only, never put in a text.
  const auto status_code = [&request]() -> std::optional<DWORD> {
    DWORD code = 0;
    DWORD length = sizeof code;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &length,
                               WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    return code;
  };
  DWORD status = 0;
  for (int round = 0;; ++round) {
    const bool answered = ::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                               WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                          ::WinHttpReceiveResponse(request.get(), nullptr);
    const DWORD error = answered ? ERROR_SUCCESS : ::GetLastError();
    // A proxy that refuses the tunnel with 407 and closes it may end the
    // request as a connection failure; its answer still says why.
    const auto code = status_code();
    if (code != HTTP_STATUS_PROXY_AUTH_REQ) {
      if (!answered && error == ERROR_WINHTTP_TIMEOUT && deadline.left_ms(0) <= 0)
        return fail(transfer_too_slow(deadline.seconds(0)));
      if (!answered) return fail(winhttp_error_text(error));
      if (!code) return last_fail();
      status = *code;
      break;
    }
    DWORD offered = 0;
    DWORD first = 0;
    DWORD target = 0;
    const DWORD scheme = ::WinHttpQueryAuthSchemes(request.get(), &offered, &first, &target)
                             ? chosen_scheme(offered)
                             : 0;
    const bool windows_logon =
        scheme == WINHTTP_AUTH_SCHEME_NEGOTIATE || scheme == WINHTTP_AUTH_SCHEME_NTLM;
    if (round > 0) {
      return fail(std::string(credentials || !windows_logon ? kProxyRefusedCredentials
                                                            : kProxyRefusedWindowsLogon));
    }
    if (!scheme)
      return fail(std::string(credentials ? kProxyOffersNoKnownScheme : kProxyAsksForCredentials));
    if (!credentials && !windows_logon) return fail(std::string(kProxyAsksForCredentials));
    if (!credentials) {
      // The account's own logon goes to any proxy that asks for it.
      DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &policy,
                              sizeof policy)) {
        return last_fail();
      }
    }
    if (!::WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, scheme,
                                 credentials ? credentials->user.c_str() : nullptr,
                                 credentials ? credentials->password.c_str() : nullptr, nullptr)) {
      return last_fail();
    }
  }
  if (status < 200 || status > 299) {
    return fail("the server answered with status " + std::to_string(status));
  }
  std::optional<std::uint64_t> announced;
  wchar_t length[32] = {};
  DWORD size = sizeof length;
  if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                            WINHTTP_HEADER_NAME_BY_INDEX, length, &size, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(length, &end, 10);
    if (end != length && *end == L'\0') announced = value;
  }
  // A Content-Length above the limit is refused before any of the body is read.
  if (announced && *announced > options.max_body_bytes)
    return fail(body_too_large(options.max_body_bytes));

  std::vector<char> buffer(kReadPiece);
  std::uint64_t received = 0;
  for (;;) {
    // Each wait for more of the body ends at the stall limit or the
    // deadline, whichever comes first.
    const std::uint64_t known = announced.value_or(received);
    const long long left = deadline.left_ms(known);
    if (left <= 0) return fail(transfer_too_slow(deadline.seconds(known)));
    DWORD receive_ms = static_cast<DWORD>(within(stall_ms, left));
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_ms,
                       sizeof receive_ms);
    // Waits for some of the body, then reads what is there: a read of a
    // whole piece could wait for the piece to fill.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_WINHTTP_TIMEOUT && deadline.left_ms(known) <= 0)
        return fail(transfer_too_slow(deadline.seconds(known)));
      return fail(winhttp_error_text(error));
    }
    if (available == 0) return {};
    DWORD got = 0;
    if (!::WinHttpReadData(request.get(), buffer.data(), std::min(available, kReadPiece), &got))
      return last_fail();
    if (got == 0) return {};
    received += got;
    if (received > options.max_body_bytes) return fail(body_too_large(options.max_body_bytes));
    if (!on_piece(std::string_view(buffer.data(), got), announced))
      return fail("the transfer was stopped");
  }
}

}  // namespace dpz::platform
