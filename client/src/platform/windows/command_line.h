// Windows command lines: one text that the started program splits back into
// its arguments (CommandLineToArgvW and the C runtime's rules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dpz::platform {

// One argument as it must stand in a command line to reach the program
// unchanged: as it is when it holds no blank, tab or quotation mark and is
// not empty; else in quotation marks, with each quotation mark escaped and
// the backslashes before one (or before the closing mark) doubled.
std::string quote_argument(std::string_view argument);

// The program and its arguments, each quoted, separated by blanks.
std::string command_line(const std::vector<std::string>& words);

}  // namespace dpz::platform
