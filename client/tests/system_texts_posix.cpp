#include <errno.h>

#include "base/text.h"
#include "system_texts.h"

namespace dpz::test {

std::string folder_in_the_way_text() { return os_error_text(EISDIR); }

}  // namespace dpz::test
