// The system's file dialogs for worker threads: each dialog runs on the
// main thread, whose loop goes on meanwhile, while the worker that asked
// waits.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/dialogs.h"

namespace dpz::win {

class FileDialogs {
 public:
  using PostToMain = std::function<void(std::function<void()>)>;

  explicit FileDialogs(PostToMain post) : post_(std::move(post)) {}

  // Main thread: the window the dialogs belong to.
  void set_parent(HWND parent) { parent_ = parent; }

  // Worker threads: show the dialog and wait until the user closes it.
  DialogAnswer choose_folder(const FolderDialogRequest& request);
  DialogAnswer choose_save_file(const SaveDialogRequest& request);

 private:
  DialogAnswer on_main(std::function<DialogAnswer()> dialog);

  PostToMain post_;
  HWND parent_ = nullptr;
};

}  // namespace dpz::win
