/*
 * Turns a list of words into one Windows command line. quote_argument leaves a word bare unless it
 * is empty or holds a blank, tab, newline, vertical tab or quotation mark, and command_line joins
 * the results with single blanks.
 */
#include "platform/windows/command_line.h"

namespace dpz::platform {

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a quotation mark.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    line += quote_argument(word);
  }
  return line;
}

}  // namespace dpz::platform
