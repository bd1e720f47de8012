#include "shell/windows/file_dialogs.h"

#include <shobjidl.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win32.h"
#include "shell/windows/com.h"
#include "shell/windows/file_uri.h"

namespace dpz::win {

namespace {

// The chosen item's file-system path, or nullopt.
DialogAnswer chosen_item(IFileDialog* dialog) {
  Com<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    // Not a place in the file system: answered as the item's URL, which
    // the core refuses as no local path.
    if (FAILED(item->GetDisplayName(SIGDN_URL, &path)) || !path) return std::nullopt;
    std::string url = win32::to_utf8(path);
    CoTaskMemFree(path);
    return url;
  }
  std::wstring text(path);
  CoTaskMemFree(path);
  return file_uri(text);
}

}  // namespace

// Runs `dialog` on the main thread while the calling worker waits.
DialogAnswer FileDialogs::on_main(std::function<DialogAnswer()> dialog) {
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answer->get_future();
  post_([answer, dialog = std::move(dialog)] { answer->set_value(dialog()); });
  return future.get();
}

DialogAnswer FileDialogs::choose_folder(const FolderDialogRequest& request) {
  return on_main([this, request]() -> DialogAnswer {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put())))) {
      return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(win32::to_utf16(request.title).c_str());
    if (FAILED(dialog->Show(parent_))) return std::nullopt;
    return chosen_item(dialog.get());
  });
}

DialogAnswer FileDialogs::choose_save_file(const SaveDialogRequest& request) {
  return on_main([this, request]() -> DialogAnswer {
    Com<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put())))) {
      return std::nullopt;
    }
    dialog->SetTitle(win32::to_utf16(request.title).c_str());
    dialog->SetFileName(win32::to_utf16(request.suggested_name).c_str());
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    for (const FileFilter& filter : request.filters) {
      names.push_back(win32::to_utf16(filter.name));
      std::string joined;
      for (const auto& pattern : filter.patterns) joined += (joined.empty() ? "" : ";") + pattern;
      patterns.push_back(win32::to_utf16(joined));
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i)
      specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    if (FAILED(dialog->Show(parent_))) return std::nullopt;
    return chosen_item(dialog.get());
  });
}

}  // namespace dpz::win
