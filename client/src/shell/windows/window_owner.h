// The object a window of the shell was created for, and the classes of the
// shell's windows.
#pragma once

#include <windows.h>

namespace dpz::win {

// The class `name` of this program's windows, run by `procedure`.
inline WNDCLASSEXW window_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW made{};
  made.cbSize = sizeof made;
  made.lpfnWndProc = procedure;
  made.hInstance = GetModuleHandleW(nullptr);
  made.lpszClassName = name;
  return made;
}

// The creation parameter of `window`, kept in its user data from
// WM_NCCREATE on; null for the few messages before it.
template <class Owner>
Owner* window_owner(HWND window, UINT message, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace dpz::win
