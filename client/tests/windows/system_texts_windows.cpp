#include <windows.h>

#include "base/text.h"
#include "system_texts.h"

namespace dpz::test {

// A folder is not opened for writing: access is denied.
std::string folder_in_the_way_text() { return os_error_text(ERROR_ACCESS_DENIED); }

}  // namespace dpz::test
