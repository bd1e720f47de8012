#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "system_texts.h"

namespace dpz::test {

// A folder is not opened for writing: access is denied.
std::string folder_in_the_way_text() { return os_error_text(ERROR_ACCESS_DENIED); }

std::string dialog_file_uri(std::string_view rest) { return "file:///C:/srv/" + std::string(rest); }
std::string dialog_path_text(std::string_view rest) {
  std::string text = "C:\\srv\\" + std::string(rest);
  std::ranges::replace(text, '/', '\\');
  return text;
}

}  // namespace dpz::test
