// Command line and environment handling for the stand-in engine.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

// Raised for anything the caller got wrong on the command line or in the
// steering variables; main() turns it into exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  int port = 0;
  std::string home;

  std::optional<double> exit_after_seconds;
  int exit_code = 0;
  bool fail_start = false;
  long port_delay_ms = 0;
  bool port_on_stderr = false;
  std::optional<std::string> print_before;  // already unescaped
  std::optional<long> split_port_line_ms;
  bool no_port = false;
  bool crlf = false;
  bool port_no_eol = false;
  bool spawn_child = false;
  std::optional<std::string> pid_file;
  std::string scenario = "not-activated";  // the status document at start
};

// Looks up an environment variable; returns nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

EnvLookup process_environment();

// Parses argv (without argv[0]) and the steering variables. A flag always
// wins over its variable. Throws UsageError on anything malformed.
Options parse_options(const std::vector<std::string>& args, const EnvLookup& env);

// Strict number parsers, exposed for reuse. They throw UsageError with a
// message naming `what` when the text is not a plain number in range.
long parse_integer(const std::string& text, long min, long max, const std::string& what);
double parse_seconds(const std::string& text, const std::string& what);

// Interprets \n, \r, \t and \\ in `text`; any other backslash is kept as is.
std::string unescape(const std::string& text);

}  // namespace standin
