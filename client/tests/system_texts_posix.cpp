/*
 * Gives the POSIX forms of the texts the core suites expect: the error text for EISDIR, and dialog
 * answers and paths under /srv.
 */
#include <errno.h>

#include "base/text.h"
#include "system_texts.h"

namespace dpz::test {

std::string folder_in_the_way_text() { return os_error_text(EISDIR); }

std::string dialog_file_uri(std::string_view rest) { return "file:///srv/" + std::string(rest); }
std::string dialog_path_text(std::string_view rest) { return "/srv/" + std::string(rest); }

}  // namespace dpz::test
