// The GTK shell's file dialogs when they cannot be shown: a failure that
// says why, never an answer that reads as the user's cancel.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/gtk/file_dialogs.h"

namespace dpz::test {
namespace {

// The main thread's queue: what the dialogs post waits here until run.
class MainQueue {
 public:
  gtk::FileDialogs::PostToMain post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  void run() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

const FolderDialogRequest kFolder{.title = "Choose DPZ Attendance data folder"};
const SaveDialogRequest kSave{.title = "Save DPZ Attendance database backup",
                              .suggested_name = "dpz-attendance-backup-1.zip",
                              .filters = {}};

TEST(GtkFileDialogs, ARequestFromTheLoopsOwnThreadFailsWithoutWaiting) {
  MainQueue main;
  gtk::FileDialogs dialogs(main.post());
  // This thread runs the window's loop: a dialog asked for here would wait
  // on the loop it blocks.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  const DialogAnswer folder = dialogs.choose_folder(kFolder);
  const DialogAnswer save = dialogs.choose_save_file(kSave);
  g_main_context_release(g_main_context_default());
  for (const auto& answer : {folder, save}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "a file dialog cannot be shown from the thread of the window's event loop, which it "
              "needs");
  }
  EXPECT_EQ(main.size(), 0u) << "nothing was posted for a dialog";
}

TEST(GtkFileDialogs, RequestsWaitingOrMadeWhenTheWindowHasClosedFail) {
  MainQueue main;
  gtk::FileDialogs dialogs(main.post());
  // A worker waits on a dialog that the loop has not shown yet.
  auto waiting = std::async(std::launch::async, [&] { return dialogs.choose_folder(kFolder); });
  while (main.size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dialogs.close_all();
  // What the worker posted runs after the close and shows nothing.
  main.run();
  const DialogAnswer answers[] = {
      waiting.get(),
      std::async(std::launch::async, [&] { return dialogs.choose_folder(kFolder); }).get(),
      std::async(std::launch::async, [&] { return dialogs.choose_save_file(kSave); }).get(),
  };
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer) << "a cancel would tell the page the user chose nothing";
    EXPECT_EQ(answer.error(), "the client's window has closed");
  }
}

}  // namespace
}  // namespace dpz::test
