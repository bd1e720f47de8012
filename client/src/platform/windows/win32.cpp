/*
 * Converts text between UTF-8 and UTF-16 with two-pass Win32 calls, and builds error text from the
 * system's message table, trimmed of trailing breaks and blanks, followed by the numeric code.
 */
#include "platform/windows/win32.h"

#include <cstdio>
#include <string>

#include "base/text.h"

namespace dpz::win32 {

std::wstring to_utf16(std::string_view utf8) {
  // Empty input returns early, since a zero input length makes these calls fail.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first pass, given no buffer, returns the needed length; the second fills a string of
  // exactly that size.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const Unique<wchar_t*, &::LocalFree> owned(buffer);
  // When FormatMessageW fails it returns zero and leaves the buffer null, so the view is empty and
  // the text falls back to "Unknown error".
  std::wstring_view message(buffer, length);
  // The system's messages end with a line break, sometimes after blanks.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  return message.empty() ? "Unknown error" : to_utf8(message);
}

}  // namespace

std::string error_text(DWORD code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT code) {
  char hex[16];
  // Prints the HRESULT's bits as eight uppercase hex digits: -2147024894 prints as 0x80070002.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return system_message(static_cast<DWORD>(code)) + " (" + hex + ")";
}

std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace dpz::win32
