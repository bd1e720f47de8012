// The system's texts that the core's suites expect, each system its own.
#pragma once

#include <string>
#include <string_view>

namespace dpz::test {

// The system's error text for a write aimed at a folder.
std::string folder_in_the_way_text();

// A dialog's answer for the local file or folder `rest` (percent-escaped,
// '/' between names) in a folder of the system's own form, and the path
// text the core makes of it from `rest` unescaped.
std::string dialog_file_uri(std::string_view rest);
std::string dialog_path_text(std::string_view rest);

}  // namespace dpz::test
