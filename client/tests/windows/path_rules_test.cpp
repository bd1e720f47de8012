// Windows path rules: what is absolute, when two folder texts are one
// folder, and how paths become text and back.
#include <gtest/gtest.h>

#include "core/data_folder.h"
#include "platform/paths.h"

namespace dpz::test {
namespace {

TEST(WindowsPaths, AbsoluteMeansADriveWithASeparatorOrANetworkOrDevicePath) {
  struct Case {
    const char* text;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\x", true},
      {"c:/x", true},
      {"C:\\", true},
      {"z:/", true},
      {"\\\\server\\share\\x", true},
      {"//server/share", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"C:", false},
      {"C:foo", false},
      {"\\foo", false},
      {"/foo", false},
      {"foo", false},
      {"", false},
      {"1:\\x", false},
      {".\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::is_absolute_path_text(c.text), c.absolute);
  }
}

TEST(WindowsPaths, FoldersCompareByComponentsWithTheDriveLetterInAnyCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Data\\", "c:/Data", true},
      {"C:\\Data", "C:\\\\Data\\.\\", true},
      {"C:/a/b", "C:\\a\\b", true},
      {"\\\\server\\share\\x", "//server/share/x/", true},
      {"C:\\Data", "C:\\data", false},
      {"C:\\Data", "D:\\Data", false},
      {"C:\\Data", "C:Data", false},
      {"C:\\Data", "\\Data", false},
      {"\\\\server\\share", "\\server\\share", false},
      {"C:\\a\\..\\b", "C:\\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(same_folder(c.a, c.b), c.same);
  }
}

TEST(WindowsPaths, TextsBecomeUtf16PathsAndBack) {
  const std::string text = "C:\\Daten \xc3\xa4\xe2\x82\xac\\\xf0\x9f\x98\x80";
  const auto path = platform::path_from_text(text);
  EXPECT_EQ(path.native(), L"C:\\Daten \u00e4\u20ac\\\U0001F600");
  EXPECT_EQ(platform::path_text(path), text);
}

TEST(WindowsPaths, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
  const std::filesystem::path path(std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b");
  EXPECT_EQ(platform::path_text(path),
            "C:\\a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace dpz::test
