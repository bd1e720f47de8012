// The system's file dialogs, as the core asks for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace dpz {

struct FileFilter {
  std::string name;                   // "ZIP archive"
  std::vector<std::string> patterns;  // "*.zip"
};

struct FolderDialogRequest {
  std::string title;  // shown with no starting folder
};

struct SaveDialogRequest {
  std::string title;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// What a dialog hands back: nullopt when the user cancels, else the chosen
// entry as a URI ("file:///..." for a local one); an error, with the
// system's text, when the dialog could not be shown.
using DialogAnswer = Result<std::optional<std::string>>;

}  // namespace dpz
