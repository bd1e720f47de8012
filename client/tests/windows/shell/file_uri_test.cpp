// The file dialogs answer with URIs: every path a dialog can choose comes
// back from the core as the same text.
#include <gtest/gtest.h>

#include "core/data_folder.h"
#include "shell/windows/file_uri.h"

namespace dpz::test {
namespace {

TEST(DialogAnswers, AChosenPathComesBackUnchanged) {
  struct Case {
    const wchar_t* chosen;
    const char* text;
  };
  const Case cases[] = {
      {L"C:\\x", "C:\\x"},
      {L"C:\\DPZ data\\a#b?c 100%", "C:\\DPZ data\\a#b?c 100%"},
      {L"D:\\Daten \u00e4\u65e5 \U0001F600\\backup.zip",
       "D:\\Daten \xc3\xa4\xe6\x97\xa5 \xf0\x9f\x98\x80\\backup.zip"},
      {L"\\\\server\\share\\dpz", "\\\\server\\share\\dpz"},
      {L"\\\\?\\C:\\long\\x", "C:\\long\\x"},
      {L"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    const std::string uri = win::file_uri(c.chosen);
    SCOPED_TRACE(uri);
    const auto text = local_path_text(uri);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

}  // namespace
}  // namespace dpz::test
