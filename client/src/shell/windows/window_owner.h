// The object a window of the shell was created for.
#pragma once

#include <windows.h>

namespace dpz::win {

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
