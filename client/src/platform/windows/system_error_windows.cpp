#include <string>

#include "base/text.h"
#include "platform/windows/win32.h"

namespace dpz {

// Error numbers on this system are Win32 error codes.
std::string os_error_text(int error_number) {
  return win32::error_text(static_cast<DWORD>(error_number));
}

}  // namespace dpz
