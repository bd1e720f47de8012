#include "shell/windows/file_dialogs.h"

#include <shobjidl.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win32.h"
#include "shell/windows/com.h"
#include "shell/windows/file_uri.h"
#include "shell/windows/test_page_view.h"

namespace dpz::win {

namespace {

std::unexpected<std::string> failed(HRESULT code) { return fail(win32::hresult_text(code)); }

// Makes a dialog of class `id`; a test build can plan its failure.
template <class Dialog>
HRESULT create_dialog(REFCLSID id, REFIID iid, Com<Dialog>& dialog) {
  if (const auto planned = planned_dialog_failure()) return *planned;
  return CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, iid,
                          reinterpret_cast<void**>(dialog.put()));
}

// The chosen item's file-system path.
DialogAnswer chosen_item(IFileDialog* dialog) {
  Com<IShellItem> item;
  if (const HRESULT result = dialog->GetResult(item.put()); FAILED(result)) return failed(result);
  if (!item) return failed(E_POINTER);
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    // Not a place in the file system: answered as the item's URL, which
    // the core refuses as no local path.
    if (const HRESULT result = item->GetDisplayName(SIGDN_URL, &path); FAILED(result))
      return failed(result);
    if (!path) return failed(E_POINTER);
    std::string url = win32::to_utf8(path);
    CoTaskMemFree(path);
    return url;
  }
  std::wstring text(path);
  CoTaskMemFree(path);
  return file_uri(text);
}

// Shows the dialog until the user closes it: the chosen item, nullopt
// after a cancel, or why it could not be shown.
DialogAnswer shown(IFileDialog* dialog, HWND parent) {
  const HRESULT result = dialog->Show(parent);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(result)) return failed(result);
  return chosen_item(dialog);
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
    if (const HRESULT made = create_dialog(CLSID_FileOpenDialog, IID_IFileOpenDialog, dialog);
        FAILED(made)) {
      return failed(made);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(win32::to_utf16(request.title).c_str());
    return shown(dialog.get(), parent_);
  });
}

DialogAnswer FileDialogs::choose_save_file(const SaveDialogRequest& request) {
  return on_main([this, request]() -> DialogAnswer {
    Com<IFileSaveDialog> dialog;
    if (const HRESULT made = create_dialog(CLSID_FileSaveDialog, IID_IFileSaveDialog, dialog);
        FAILED(made)) {
      return failed(made);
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
    return shown(dialog.get(), parent_);
  });
}

}  // namespace dpz::win
