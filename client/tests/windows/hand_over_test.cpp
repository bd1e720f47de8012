// The update's hand-over on Windows, the updater's HTTPS client's refusals,
// and the context thread's stack.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/installer.h"
#include "platform/thread.h"
#include "platform/windows/win32.h"
#include "windows_engine_support.h"

namespace dpz::test {
namespace {

TEST(WindowsUpdate, TheInstallerIsWrittenToTheTemporaryFolderAndStartedPassive) {
  TempDir dir;
  ScopedEnv env;
  env.set("DPZ_FAKE_RECORD", platform::path_text(dir.path() / "record"));
  // Any program will do as the installer: this one records how it was started.
  auto package = platform::StagedPackage::create();
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(package->append(read_file(fake_powershell())));
  ASSERT_TRUE(platform::install_package(*package, dir.path(), platform::current_pid(), 0));
  ASSERT_TRUE(wait_until([&] { return !read_file(dir.path() / "record").empty(); }));
  const std::string line = read_file(dir.path() / "record");
  const std::string temp = platform::path_text(platform::temp_dir());
  EXPECT_TRUE(line.starts_with("\"" + temp) || line.starts_with(temp)) << line;
  EXPECT_NE(line.find("dpz-attendance-update-"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(".exe /P\n")) << line;
  EXPECT_EQ(platform::update_target(), "windows-x86_64");
}

// The installer an update wrote and started goes at the next start, once it
// has ended; nothing else in the temporary folder is touched.
TEST(WindowsUpdate, StartedInstallersGoOnceTheyHaveEnded) {
  TempDir temp;
  const fs::path ended = temp.path() / "dpz-attendance-update-1234.exe";
  const fs::path running = temp.path() / "dpz-attendance-update-5678.exe";
  const std::vector<fs::path> kept = {temp.path() / "dpz-attendance-update-1.txt",
                                      temp.path() / "other-setup.exe"};
  for (const auto& file : {ended, running}) write_file(file, "installer");
  for (const auto& file : kept) write_file(file, "not ours");
  fs::create_directories(temp.path() / "dpz-attendance-update-9.exe");
  // As a running program's file is held: no one may delete it meanwhile.
  win32::UniqueHandle held(::CreateFileW(running.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  platform::remove_started_installers(temp.path(), std::chrono::milliseconds(0));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(running));
  for (const auto& file : kept) EXPECT_EQ(read_file(file), "not ours");
  EXPECT_TRUE(fs::is_directory(temp.path() / "dpz-attendance-update-9.exe"));

  // The installer ends a moment after the client it started.
  std::thread ending([&held] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    held.reset();
  });
  platform::remove_started_installers(temp.path(), std::chrono::minutes(1));
  ending.join();
  EXPECT_FALSE(fs::exists(running));
}

TEST(WindowsHttps, OnlyHttpsIsAskedAndAFailureCarriesTheSystemsText) {
  const platform::BodyPiece ignore = [](std::string_view, std::optional<std::uint64_t>) {
    return true;
  };
  const auto plain = platform::http_get("http://127.0.0.1:9/latest.json", {}, ignore);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "only HTTPS addresses are allowed");
  // Port 9 on the loopback address: nothing listens there.
  const auto refused = platform::http_get("https://127.0.0.1:9/latest.json",
                                          {.ca_file = "", .connect_timeout_seconds = 5}, ignore);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(")")) << refused.error();
  EXPECT_NE(refused.error().find("(os error 12"), std::string::npos) << refused.error();
}

// 100 frames of 64 KiB: deeper than the usual 1 MiB stack of a thread.
int deep(int depth) {
  volatile char frame[64 * 1024];
  frame[depth % sizeof frame] = 1;
  return depth == 0 ? 0 : deep(depth - 1) + frame[depth % sizeof frame];
}

TEST(WindowsThread, TheContextRunsOnAnEightMebibyteStack) {
  int result = -1;
  ASSERT_TRUE(platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] { result = deep(100); }));
  EXPECT_EQ(result, 100);
}

}  // namespace
}  // namespace dpz::test
