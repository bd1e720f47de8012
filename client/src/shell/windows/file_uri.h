// The file dialogs' answers: a chosen path as the URI the core reads back.
#pragma once

#include <string>

namespace dpz::win {

// "file:///C:/a%20b" for "C:\a b", "file://server/share/x" for
// "\\server\share\x"; a long-path prefix ("\\?\") is left out.
std::string file_uri(const std::wstring& path);

}  // namespace dpz::win
