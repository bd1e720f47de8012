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
    // Names the case's text in any failure, so the failing row of the loop can be found.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::is_absolute_path_text(c.text), c.absolute);
  }
}

// Separators of either kind, doubled separators, "." components and a trailing separator make no
// difference, and neither does the drive letter's case. The case of other components does, ".." is
// not folded away, and a drive-relative or root-relative text never matches an absolute one.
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

TEST(WindowsPaths, FileUrisOfTheDialogsBecomeWindowsPaths) {
  struct Case {
    const char* uri;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {"file:///C:/x", "C:\\x"},
      {"file:///c:/DPZ%20data/", "c:\\DPZ data\\"},
      {"file:///C:", "C:\\"},
      {"file:///C:/", "C:\\"},
      {"file://localhost/D:/dpz", "D:\\dpz"},
      {"FILE:///C:/x", "C:\\x"},
      {"file:///C:/caf%C3%A9/100%25", "C:\\caf\u00e9\\100%"},
      {"file:///C:/a%3Fb%23c?query#part", "C:\\a?b#c"},
      {"file:///C:/bad%FFname", "C:\\bad\uFFFDname"},
      {"file:///C:%5Cx", "C:\\x"},
      {"file://server/share/dpz", "\\\\server\\share\\dpz"},
      {"file://server/share%20x", "\\\\server\\share x"},
      {"file:////server/share/dpz", "\\\\server\\share\\dpz"},
      {"file://server", nullptr},
      {"file://server/", nullptr},
      {"file:///x/y", nullptr},
      {"file:///", nullptr},
      {"file:///C:x", nullptr},
      {"file:///1:/x", nullptr},
      {"sftp://server/share", nullptr},
      {"C:\\x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto text = local_path_text(c.uri);
    if (c.text) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, c.text);
    } else {
      // The message is built only when the assertion fails, that is when a value came back, so
      // *text is read only then.
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error(), "URL is not a valid path");
    }
  }
}

TEST(WindowsPaths, TextsBecomeUtf16PathsAndBack) {
  // The UTF-8 bytes are an a-umlaut (two bytes), a euro sign (three) and an emoji (four). In
  // UTF-16 the emoji is a surrogate pair, and the way back must give the same bytes.
  const std::string text = "C:\\Daten \xc3\xa4\xe2\x82\xac\\\xf0\x9f\x98\x80";
  const auto path = platform::path_from_text(text);
  EXPECT_EQ(path.native(), L"C:\\Daten \u00e4\u20ac\\\U0001F600");
  EXPECT_EQ(platform::path_text(path), text);
}

TEST(WindowsPaths, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
  // 0xD800 is a high surrogate with no low one after it, so the UTF-8 text has the three-byte
  // U+FFFD in its place and keeps the "b".
  const std::filesystem::path path(std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b");
  EXPECT_EQ(platform::path_text(path),
            "C:\\a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace dpz::test
