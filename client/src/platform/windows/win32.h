// Win32 at the edges of the Windows platform layer: owned handles, the one
// pair of UTF-8/UTF-16 conversions, and the system's error text. Inside, text
// is UTF-8 as everywhere in the client; UTF-16 exists only at a Win32 call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dpz::win32 {

// Owns one Win32 resource and releases it with `Release`. A HANDLE counts as
// empty both when null and when INVALID_HANDLE_VALUE, as the API returns either.
template <typename T, auto Release>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T value) : value_(value) {}
  Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, T{}));
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  void reset(T value = T{}) {
    if (is_set(value_)) Release(value_);
    value_ = value;
  }
  T get() const { return value_; }
  T release() { return std::exchange(value_, T{}); }
  // For an out-parameter of a call that fills it.
  T* put() {
    reset();
    return &value_;
  }
  explicit operator bool() const { return is_set(value_); }

 private:
  static bool is_set(T value) {
    if constexpr (std::is_same_v<T, HANDLE>) {
      return value != nullptr && value != INVALID_HANDLE_VALUE;
    } else {
      return value != T{};
    }
  }
  T value_{};
};

using UniqueHandle = Unique<HANDLE, &::CloseHandle>;

// Invalid sequences become U+FFFD either way, so no text is ever refused.
std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// "<the system's message> (os error N)" for a Win32 error code.
std::string error_text(DWORD code);
// The same for GetLastError().
std::string last_error_text();

// "<the system's message> (0x80070002)" for an HRESULT, whose code reads as
// the system's own tools print it.
std::string hresult_text(HRESULT code);

}  // namespace dpz::win32
