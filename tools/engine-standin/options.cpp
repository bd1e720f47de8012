/*
 * Turns the command line and the STANDIN_* variables into an Options value, throwing UsageError on
 * anything malformed. parse_options first collects the raw flag texts, then for each setting falls
 * back to its variable when the flag is absent, and only then parses numbers with parse_integer or
 * parse_seconds. A bad variable is therefore ignored whenever the matching flag is given.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace standin {

namespace {

// 24 * 60 * 60 * 1000 = 86,400,000 ms, the upper bound for both millisecond delays.
constexpr long kMaxMillis = 24L * 60 * 60 * 1000;  // one day is plenty for a test
constexpr double kMaxSeconds = 1e9;

// A spelling outside the two accepted sets is an error rather than false, so "on" or "TRUE" fails;
// an empty value reads as false.
bool parse_bool_env(const std::string& value, const std::string& name) {
  if (value.empty() || value == "0" || value == "false" || value == "no") {
    return false;
  }
  if (value == "1" || value == "true" || value == "yes") {
    return true;
  }
  throw UsageError(name + ": expected 1 or 0, got '" + value + "'");
}

// Environment variables that are set but empty count as unset, so that
// `STANDIN_EXIT_AFTER= cmd` behaves like leaving the variable out.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // The variable is read at each call of the lookup, so it sees the environment as it is when
    // parse_options runs.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

long parse_integer(const std::string& text, long min, long max, const std::string& what) {
  long value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // from_chars takes a leading minus but no plus or spaces and stops at the first non-digit:
  // "10ms" leaves ptr at 'm' and fails here, as does a value too large for long.
  if (text.empty() || ec != std::errc() || ptr != last) {
    throw UsageError(what + ": not a whole number: '" + text + "'");
  }
  if (value < min || value > max) {
    throw UsageError(what + ": " + text + " is out of range [" + std::to_string(min) + ", " +
                     std::to_string(max) + "]");
  }
  return value;
}

double parse_seconds(const std::string& text, const std::string& what) {
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // The fixed format takes no exponent, so "1e3" stops at 'e' and is rejected by the ptr check,
  // while "0.5" passes.
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != last || !std::isfinite(value)) {
    throw UsageError(what + ": not a number of seconds: '" + text + "'");
  }
  if (value < 0 || value > kMaxSeconds) {
    throw UsageError(what + ": " + text + " is out of range");
  }
  return value;
}

std::string unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash as the last character has nothing to escape and is copied as is.
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    char next = text[i + 1];
    switch (next) {
      case 'n':
        out.push_back('\n');
        ++i;
        break;
      case 'r':
        out.push_back('\r');
        ++i;
        break;
      case 't':
        out.push_back('\t');
        ++i;
        break;
      case '\\':
        out.push_back('\\');
        ++i;
        break;
      // An unknown escape keeps the backslash and leaves the next character for the following
      // turn, so \x stays two characters.
      default: out.push_back(c); break;
    }
  }
  return out;
}

Options parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  Options opt;

  // Flag values as given; nullopt means "flag absent".
  std::optional<std::string> port, home, exit_after, exit_code, port_delay, print_before, split,
      pid_file, scenario;
  bool fail_start = false, port_on_stderr = false, no_port = false, crlf = false,
       port_no_eol = false, spawn_child = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    // Only "--name=value" is split, at the first '=': "--port=8080" becomes arg "--port" with
    // value "8080", and "--port=" gives an empty value instead of taking the next argument.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }

    auto take_value = [&]() -> std::string {
      if (inline_value) {
        return *inline_value;
      }
      if (i + 1 >= args.size()) {
        throw UsageError(arg + ": missing value");
      }
      // Consumes the following argument as the value, even when it starts with "--".
      return args[++i];
    };
    auto no_value = [&](bool& flag) {
      if (inline_value) {
        // "--crlf=1" is refused rather than read as true.
        throw UsageError(arg + ": takes no value");
      }
      flag = true;
    };

    if (arg == "--port")
      port = take_value();
    else if (arg == "--home")
      home = take_value();
    else if (arg == "--exit-after")
      exit_after = take_value();
    else if (arg == "--exit-code")
      exit_code = take_value();
    else if (arg == "--port-delay")
      port_delay = take_value();
    else if (arg == "--print-before")
      print_before = take_value();
    else if (arg == "--split-port-line")
      split = take_value();
    else if (arg == "--pid-file")
      pid_file = take_value();
    else if (arg == "--scenario")
      scenario = take_value();
    else if (arg == "--fail-start")
      no_value(fail_start);
    else if (arg == "--port-on-stderr")
      no_value(port_on_stderr);
    else if (arg == "--no-port")
      no_value(no_port);
    else if (arg == "--crlf")
      no_value(crlf);
    else if (arg == "--port-no-eol")
      no_value(port_no_eol);
    else if (arg == "--spawn-child")
      no_value(spawn_child);
    else
      throw UsageError("unknown argument '" + args[i] + "'");
  }

  // Port 0 is accepted; run() then binds any free port and announces that one.
  if (port) {
    opt.port = static_cast<int>(parse_integer(*port, 0, 65535, "--port"));
  }
  if (!home || home->empty()) {
    throw UsageError("--home DIR is required");
  }
  opt.home = *home;

  // Each setting below reads its variable only when the flag was absent, and parses either text
  // the same way.
  if (!exit_after) exit_after = non_empty(env, "STANDIN_EXIT_AFTER");
  if (exit_after) {
    opt.exit_after_seconds = parse_seconds(*exit_after, "exit-after");
  }

  if (!exit_code) exit_code = non_empty(env, "STANDIN_EXIT_CODE");
  if (exit_code) {
    // Exit codes are limited to 0..255, the range a process exit status carries.
    opt.exit_code = static_cast<int>(parse_integer(*exit_code, 0, 255, "exit-code"));
  }

  if (!port_delay) port_delay = non_empty(env, "STANDIN_PORT_DELAY_MS");
  if (port_delay) {
    opt.port_delay_ms = parse_integer(*port_delay, 0, kMaxMillis, "port-delay");
  }

  if (!split) split = non_empty(env, "STANDIN_SPLIT_PORT_LINE_MS");
  if (split) {
    opt.split_port_line_ms = parse_integer(*split, 0, kMaxMillis, "split-port-line");
  }

  // The text may legitimately be empty, so an empty variable is kept here.
  if (!print_before) print_before = env("STANDIN_PRINT_BEFORE");
  if (print_before) {
    opt.print_before = unescape(*print_before);
  }

  if (!pid_file) pid_file = non_empty(env, "STANDIN_PID_FILE");
  opt.pid_file = pid_file;

  if (!scenario) scenario = non_empty(env, "STANDIN_SCENARIO");
  if (scenario) opt.scenario = *scenario;

  // A given flag turns the setting on outright; otherwise the variable is read unfiltered, so an
  // empty one reaches parse_bool_env and means false.
  auto boolean = [&](bool flag, const char* name) {
    if (flag) {
      return true;
    }
    auto value = env(name);
    return value ? parse_bool_env(*value, name) : false;
  };
  opt.fail_start = boolean(fail_start, "STANDIN_FAIL_START");
  opt.port_on_stderr = boolean(port_on_stderr, "STANDIN_PORT_ON_STDERR");
  opt.no_port = boolean(no_port, "STANDIN_NO_PORT");
  opt.crlf = boolean(crlf, "STANDIN_CRLF");
  opt.port_no_eol = boolean(port_no_eol, "STANDIN_PORT_NO_EOL");
  opt.spawn_child = boolean(spawn_child, "STANDIN_SPAWN_CHILD");

  return opt;
}

}  // namespace standin
