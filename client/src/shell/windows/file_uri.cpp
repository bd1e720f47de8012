/*
 * Turns a Windows path into a file URI. Long-path and UNC prefixes are stripped, backslashes
 * become slashes, and each UTF-8 byte outside the kept set is percent-encoded.
 */
#include "shell/windows/file_uri.h"

#include <cstdio>
#include <string_view>

#include "platform/windows/win32.h"

namespace dpz::win {

namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/:!$&'()*+,;=@").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

}  // namespace

std::string file_uri(const std::wstring& path) {
  std::wstring_view name = path;
  bool network = false;
  // The "\\?\UNC\" test must come before the shorter prefixes, since it also starts with them.
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    name.remove_prefix(8);
    network = true;
  } else if (name.starts_with(L"\\\\?\\")) {
    name.remove_prefix(4);
  } else if (name.starts_with(L"\\\\")) {
    name.remove_prefix(2);
    network = true;
  }
  // A network path keeps its server as the host; a drive path gets "/".
  std::string uri = network ? "file://" : "file:///";
  for (unsigned char c : win32::to_utf8(name)) {
    if (c == '\\') {
      uri += '/';
    } else if (kept_as_is(c)) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      // Each escaped byte becomes "%XX" in capital hex, so a space gives "%20"; four bytes hold
      // that and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace dpz::win
