// Command lines: every argument reaches the started program exactly, through
// the system's own splitting in a real child.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system_folders.h"
#include "platform/windows/command_line.h"

namespace dpz::test {
namespace {

// A trailing backslash is doubled only when a closing quote follows it: "C:\DPZ Data\" is quoted
// and ends in two backslashes, while "C:\Data\" needs no quotes and keeps one. An empty argument
// becomes two quotes so that it is not dropped.
TEST(CommandLine, QuotesOnlyWhatNeedsQuotingAndEscapesByTheSystemsRules) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"--port", "--port"},
      {"0", "0"},
      {"", "\"\""},
      {"C:\\DPZ Data", "\"C:\\DPZ Data\""},
      {"C:\\DPZ Data\\", "\"C:\\DPZ Data\\\\\""},
      {"C:\\Data\\", "C:\\Data\\"},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"\\\\server\\share", "\\\\server\\share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(platform::quote_argument(c.argument), c.quoted);
  }
}

TEST(CommandLine, EveryArgumentReachesAChildUnchanged) {
  const std::vector<std::string> args = {
      "--home",
      "C:\\DPZ Data\\",
      "",
      "a \"quoted\" word",
      "back\\\\slashes\\",
      "Get-Process | Where-Object { $_.ProcessName -like 'attendance-engine*' } | Stop-Process "
      "-Force -ErrorAction SilentlyContinue",
      "\xc3\xa4\xe2\x82\xac \xf0\x9f\x98\x80",
      "%PATH%",
  };
  auto dir = platform::executable_dir();
  ASSERT_TRUE(dir) << dir.error();
  // argv-echo.exe sits beside the test program and echoes each argument as split by
  // CommandLineToArgvW.
  auto child = platform::spawn_child(*dir / "argv-echo.exe", args);
  ASSERT_TRUE(child) << child.error();
  std::string out;
  // Events are read until none are left, so the whole output is collected; only the standard
  // output pieces are kept.
  while (auto event = child->events->next()) {
    if (auto* piece = std::get_if<ChildStdout>(&*event)) out += piece->bytes;
  }
  std::vector<std::string> received;
  // Each argument ends in a NUL, so an empty one shows up as a lone NUL; output without a final
  // NUL fails at the check below.
  for (std::size_t start = 0; start < out.size();) {
    const auto end = out.find('\0', start);
    ASSERT_NE(end, std::string::npos);
    received.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(received, args);
}

}  // namespace
}  // namespace dpz::test
