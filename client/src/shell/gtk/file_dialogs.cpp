/*
 * Runs GTK native file choosers on the main loop for worker threads. ask registers a Waiter under
 * the shared mutex, posts a task that builds and shows the dialog, then blocks until the Waiter is
 * settled by the response handler or by close_all. The posted task and the handlers reach State
 * through weak_ptr, so once FileDialogs is gone a late task fails its request and a late response
 * is dropped.
 */
#include "shell/gtk/file_dialogs.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {

namespace {

// Requests this shell cannot serve. Nothing of GTK reports a failure of the
// chooser itself: these are the shell's own texts.
constexpr const char* kOnLoopThread =
    "a file dialog cannot be shown from the thread of the window's event loop, which it needs";
constexpr const char* kWindowClosed = "the client's window has closed";

// One request: answered exactly once, by the dialog or by the close.
class Waiter {
 public:
  // The first answer wins: a later settle, such as close_all after the dialog already answered, is
  // ignored.
  void settle(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
    done_.notify_all();
  }
  DialogAnswer wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a settle that happened before the wait began.
    done_.wait(lock, [this] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<DialogAnswer> answer_;
};

}  // namespace

struct FileDialogs::State {
  // Shared with the workers.
  std::mutex mutex;
  bool closed = false;
  // Every waiter of an ask in progress, so close_all can fail those whose dialog is not yet shown.
  std::vector<std::shared_ptr<Waiter>> waiting;

  // Main thread only.
  GtkWindow* parent = nullptr;
  struct Open {
    GObjectPtr<GtkFileChooserNative> dialog;
    std::shared_ptr<Waiter> waiter;
  };
  std::vector<Open> open;

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // Main thread: the dialog has answered; forget it.
  void answered(GtkFileChooserNative* dialog, DialogAnswer answer) {
    auto it =
        std::ranges::find_if(open, [dialog](const Open& o) { return o.dialog.get() == dialog; });
    // Not found once close_all has taken the entry out of the list.
    if (it == open.end()) return;
    Open done = std::move(*it);
    open.erase(it);
    done.waiter->settle(std::move(answer));
  }
};

namespace {

struct ResponseContext {
  std::weak_ptr<FileDialogs::State> state;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // A response after State is gone has nobody to answer and is dropped.
  auto state = static_cast<ResponseContext*>(data)->state.lock();
  if (!state) return;
  DialogAnswer answer = std::nullopt;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr uri(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(native)));
    // An accept with no URI settles as a failure, not as a cancel.
    answer = uri ? DialogAnswer(std::string(uri.get()))
                 : fail("the dialog was accepted without a chosen entry");
  }
  // The signal holds its own reference: the dialog outlives this handler.
  state->answered(GTK_FILE_CHOOSER_NATIVE(native), std::move(answer));
}

}  // namespace

FileDialogs::FileDialogs(PostToMain post)
    : post_(std::move(post)), state_(std::make_shared<State>()) {}

FileDialogs::~FileDialogs() = default;

void FileDialogs::set_parent(GtkWindow* parent) { state_->parent = parent; }

DialogAnswer FileDialogs::ask(std::function<GtkFileChooserNative*(GtkWindow* parent)> build) {
  // On the main thread the wait would block the very loop that runs the
  // dialog.
  if (g_main_context_is_owner(g_main_context_default())) return fail(kOnLoopThread);
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(state_->mutex);
    // The check and the registration share one lock, so close_all either sees this waiter or has
    // already set closed.
    if (state_->closed) return fail(kWindowClosed);
    state_->waiting.push_back(waiter);
  }
  post_([weak = std::weak_ptr<State>(state_), waiter, build = std::move(build)] {
    auto state = weak.lock();
    // A task that runs after close_all, or after State is gone, fails the request instead of
    // showing a dialog.
    if (!state || state->is_closed()) {
      waiter->settle(fail(kWindowClosed));
      return;
    }
    GtkFileChooserNative* dialog = build(state->parent);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response),
        std::make_unique<ResponseContext>(ResponseContext{weak}).release(),
        [](gpointer data, GClosure*) {
          // Frees the context when the handler is disconnected, which at the latest happens when
          // the dialog is finalized.
          std::unique_ptr<ResponseContext>(static_cast<ResponseContext*>(data));
        },
        GConnectFlags(0));
    // The GObjectPtr adopts the reference from gtk_file_chooser_native_new, keeping the dialog
    // alive while it is open.
    state->open.push_back(State::Open{GObjectPtr<GtkFileChooserNative>(dialog), waiter});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Blocks this worker until on_response or close_all settles the waiter.
  DialogAnswer answer = waiter->wait();
  std::lock_guard lock(state_->mutex);
  // Removed only after the wait, so close_all, which copies the list under the lock, can still
  // reach it meanwhile.
  std::erase(state_->waiting, waiter);
  return answer;
}

DialogAnswer FileDialogs::choose_folder(const FolderDialogRequest& request) {
  return ask([title = request.title](GtkWindow* parent) {
    // No starting folder: the chooser opens where it always does.
    return gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                       "_Select", "_Cancel");
  });
}

DialogAnswer FileDialogs::choose_save_file(const SaveDialogRequest& request) {
  return ask([request](GtkWindow* parent) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    for (const FileFilter& wanted : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
      gtk_file_filter_set_name(filter, wanted.name.c_str());
      for (const std::string& pattern : wanted.patterns)
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    return dialog;
  });
}

void FileDialogs::close_all() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    waiting = state_->waiting;
  }
  // Taken out before the destroy calls, so a response during destruction finds no entry and cannot
  // alter the list being walked.
  std::vector<State::Open> open = std::move(state_->open);
  state_->open.clear();
  for (auto& o : open) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(o.dialog.get()));
  // Fails the workers still waiting, including those whose task has not run yet; waiters already
  // answered ignore this.
  for (auto& waiter : waiting) waiter->settle(fail(kWindowClosed));
}

}  // namespace dpz::gtk
