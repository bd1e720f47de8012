// The system's file dialogs for worker threads: each dialog runs on the
// main thread without blocking it, while the worker that asked waits.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/dialogs.h"

namespace dpz::gtk {

class FileDialogs {
 public:
  using PostToMain = std::function<void(std::function<void()>)>;

  explicit FileDialogs(PostToMain post);
  ~FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  // Main thread: the window the dialogs belong to.
  void set_parent(GtkWindow* parent);

  // Worker threads: show the dialog and wait until the user closes it. A
  // request from the loop's own thread, or once the loop has ended, fails.
  DialogAnswer choose_folder(const FolderDialogRequest& request);
  DialogAnswer choose_save_file(const SaveDialogRequest& request);

  // Main thread, once the event loop has ended: closes the open dialogs and
  // fails every waiting and every later request.
  void close_all();

  struct State;

 private:
  DialogAnswer ask(std::function<GtkFileChooserNative*(GtkWindow* parent)> build);

  PostToMain post_;
  std::shared_ptr<State> state_;
};

}  // namespace dpz::gtk
