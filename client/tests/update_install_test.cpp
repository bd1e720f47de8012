// Putting a verified package in place of an installed client folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/installer.h"
#include "update_test_support.h"

namespace dpz::test {
namespace {

using namespace std::chrono_literals;

// Runnable by its owner and readable by all, as the installed programs are.
void write_program(const fs::path& file, const std::string& script) {
  write_file(file, "#!/bin/sh\n" + script);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A client folder as the install lays it out; its client, when run, writes
// `marker` with the version it carries. The marker appears whole (written
// beside it, then renamed), so a test that sees it can read it at once.
void make_client_folder(const fs::path& dir, const std::string& version, const fs::path& marker) {
  const std::string quoted = shell_quote(marker.string());
  write_program(dir / "dpz-attendance", "echo " + version + " > " + quoted + ".part && mv " +
                                            quoted + ".part " + quoted + "\n");
  // The engine only has to exist and be runnable; it exits at once.
  write_program(dir / "attendance-engine", "exit 0\n");
  write_file(dir / "dpz-attendance.desktop", "[Desktop Entry]\nName=DPZ Attendance\n");
  write_file(dir / "icons" / "icon.png", "png " + version);
}

// A process that stands for the running client until the test ends it.
class StandInClient {
 public:
  StandInClient() {
    // The child waits in pause() until end() sends SIGKILL. _exit keeps it from running the
    // parent's exit handlers.
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~StandInClient() { end(); }
  int pid() const { return pid_; }
  void end() {
    // After end(), pid_ is -1, so the destructor's call does nothing. The same holds when fork
    // failed.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaped, so the pid stops existing rather than lingering as a zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A package as the download leaves it: in a staged file.
platform::StagedPackage staged(std::string_view package) {
  // The package goes into a new staged file, as the download writes it.
  auto file = platform::StagedPackage::create();
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(file->append(package));
  return std::move(*file);
}

// 1 MiB, the unpacked-size limit given to every install. The too-large case's error quotes it as
// 1048576 bytes.
constexpr std::uint64_t kUnpackLimit = 1024 * 1024;

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  // Keeps the permission bits together with setuid, setgid and sticky. lstat reports a link's own
  // mode, and a missing path gives 0.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Install : public ::testing::Test {
 protected:
  fs::path installed() const { return root.path() / "lib" / "dpz-attendance"; }
  fs::path marker() const { return root.path() / "started"; }
  std::vector<std::string> lib_entries() const {
    std::vector<std::string> names;
    // directory_iterator gives no set order, so the names are sorted before tests compare them.
    for (const auto& entry : fs::directory_iterator(root.path() / "lib"))
      names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }
  // A client folder (without its engine unless `with_engine`) and a folder
  // "closed" of mode 000 holding a file, and a file of mode 4777.
  std::string package_with_closed_folder(bool with_engine) {
    const fs::path source = root.path() / "closed-source";
    fs::remove_all(source);
    make_client_folder(source, "1.5.28", marker());
    if (!with_engine) fs::remove(source / "attendance-engine");
    write_file(source / "closed" / "inside", "inside");
    write_file(source / "setuid", "setuid");
    // Each call writes to closed.tar, with owner and group forced to 0.
    const auto archive = [&](const std::string& options, const std::string& names) {
      return run_quietly("tar --owner=0 --group=0 " + options + " -f " +
                         shell_quote((root.path() / "closed.tar").string()) + " -C " +
                         shell_quote(source.string()) + " " + names);
    };
    // gzip will not overwrite an existing closed.tar.gz, and gzip itself removes closed.tar, so
    // "-c" below starts a new archive.
    fs::remove(root.path() / "closed.tar.gz");
    EXPECT_TRUE(archive("-c", "dpz-attendance dpz-attendance.desktop icons" +
                                  std::string(with_engine ? " attendance-engine" : "")));
    // "-r" appends with a forced mode, so "closed" is 000 only inside the archive while the source
    // stays removable.
    EXPECT_TRUE(archive("-r --mode=0000", "closed"));
    EXPECT_TRUE(archive("-r --mode=4777", "setuid"));
    EXPECT_TRUE(run_quietly("gzip -n " + shell_quote((root.path() / "closed.tar").string())));
    return read_file(root.path() / "closed.tar.gz");
  }

  std::string package_of(const std::function<void(const fs::path&)>& fill) {
    const fs::path source = root.path() / "source";
    // Cleared on every call, so files from one package do not reach the next.
    fs::remove_all(source);
    fs::create_directories(source);
    fill(source);
    return tar_gz_of(source);
  }

  TempDir root;
};

TEST_F(Install, SwapsTheFolderAndStartsTheNewClientOnlyAfterTheOldOneEnded) {
  make_client_folder(installed(), "1.5.27", marker());
  const std::string package =
      package_of([this](const fs::path& dir) { make_client_folder(dir, "1.5.28", marker()); });
  StandInClient running;

  const auto done =
      platform::install_package(staged(package), installed(), running.pid(), kUnpackLimit);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(installed() / "icons" / "icon.png"), "png 1.5.28");
  // Two entries: the new folder and the old version kept beside it.
  ASSERT_EQ(lib_entries().size(), 2u)
      << "the old version is kept beside the new one until the new one runs";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(marker())) << "the new client starts only once the running one has ended";

  running.end();
  ASSERT_TRUE(wait_for([this] { return fs::exists(marker()); }))
      << "the new client was not started";
  EXPECT_EQ(read_file(marker()), "1.5.28\n");
  // The old folder goes only after the new client has run.
  ASSERT_TRUE(wait_for([this] { return lib_entries().size() == 1; }))
      << "the old folder was not removed";
  EXPECT_EQ(lib_entries(), std::vector<std::string>{"dpz-attendance"});
}

TEST_F(Install, ARefusedPackageLeavesTheInstalledFolderAndNothingElse) {
  struct Case {
    const char* what;
    std::string package;
    std::string error_start;
  };
  const std::string no_engine = package_of([this](const fs::path& dir) {
    make_client_folder(dir, "1.5.28", marker());
    fs::remove(dir / "attendance-engine");
  });
  const std::string client_not_runnable = package_of([this](const fs::path& dir) {
    make_client_folder(dir, "1.5.28", marker());
    // Without any execute bit, the client cannot run.
    fs::permissions(dir / "dpz-attendance", fs::perms::owner_read | fs::perms::owner_write);
  });
  const std::string client_is_a_link = package_of([this](const fs::path& dir) {
    make_client_folder(dir, "1.5.28", marker());
    fs::remove(dir / "dpz-attendance");
    // A link to a runnable program is still refused.
    fs::create_symlink("/bin/true", dir / "dpz-attendance");
  });
  // An archive whose entry climbs out of the folder it is unpacked in.
  const fs::path escape = root.path() / "escape";
  fs::create_directories(escape / "inner");
  make_client_folder(escape / "inner", "1.5.28", marker());
  write_file(escape / "evil", "outside");
  // -P keeps the leading "../", so the entry "../evil" would land beside the folder being
  // unpacked.
  ASSERT_TRUE(run_quietly("tar -czf " + shell_quote((root.path() / "escape.tar.gz").string()) +
                          " -C " + shell_quote((escape / "inner").string()) + " -P . ../evil"));
  const std::string climbing = read_file(root.path() / "escape.tar.gz");

  // A closed folder with a file in it: the client must still be able to
  // remove it when it refuses the package.
  const std::string closed_folder = package_with_closed_folder(false);
  // Zeros that compress to next to nothing and unpack beyond the limit.
  const std::string unpacks_too_large = package_of([this](const fs::path& dir) {
    make_client_folder(dir, "1.5.28", marker());
    // 1 MiB of zeros plus the client files unpack to more than the limit.
    write_file(dir / "zeros", std::string(kUnpackLimit, '\0'));
  });

  const std::vector<Case> cases = {
      {"not an archive", "this is not gzip", "the package could not be unpacked: "},
      {"a closed folder and no engine", closed_folder,
       "the package does not hold a runnable client"},
      {"more content than the limit", unpacks_too_large,
       "the package could not be unpacked: it unpacks to more than 1048576 bytes"},
      {"no engine", no_engine, "the package does not hold a runnable client"},
      {"a client that cannot run", client_not_runnable,
       "the package does not hold a runnable client"},
      {"a client that is a link", client_is_a_link, "the package does not hold a runnable client"},
      {"an entry outside the folder", climbing, "the package could not be unpacked: "},
  };
  // Every refusal must leave this 1.5.27 folder as it is.
  make_client_folder(installed(), "1.5.27", marker());
  for (const auto& c : cases) {
    const auto done =
        platform::install_package(staged(c.package), installed(), getpid(), kUnpackLimit);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.what << ": " << done.error();
    EXPECT_EQ(read_file(installed() / "icons" / "icon.png"), "png 1.5.27") << c.what;
    // Only the installed folder remains: nothing unpacked or set aside is left in lib.
    EXPECT_EQ(lib_entries(), std::vector<std::string>{"dpz-attendance"}) << c.what;
    // The climbing entry must not appear beside lib or inside it.
    EXPECT_FALSE(fs::exists(root.path() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(root.path() / "lib" / "evil")) << c.what;
  }
}

TEST_F(Install, UnpackedFoldersStayOpenToTheirOwnerAndNothingIsWritableByOthers) {
  make_client_folder(installed(), "1.5.27", marker());
  const std::string package = package_with_closed_folder(true);
  StandInClient running;
  const auto done =
      platform::install_package(staged(package), installed(), running.pid(), kUnpackLimit);
  ASSERT_TRUE(done) << done.error();
  // The 000 folder comes out as 0700 and its file as 0600. The 4777 file becomes 0755, losing
  // setuid and write access for others.
  EXPECT_EQ(mode_of(installed() / "closed"), 0700u);
  EXPECT_EQ(mode_of(installed() / "closed" / "inside"), 0600u);
  EXPECT_EQ(mode_of(installed() / "setuid"), 0755u);
  EXPECT_EQ(read_file(installed() / "closed" / "inside"), "inside");
  running.end();
  ASSERT_TRUE(wait_for([this] { return lib_entries().size() == 1; }))
      << "the old folder was not removed";
}

TEST_F(Install, AFolderThatIsNotAnInstalledClientIsNeverReplaced) {
  // Like a build tree: the programs are there, the installed layout is not.
  fs::create_directories(installed());
  // The programs are there, but the desktop file and icons of the installed layout are not.
  write_program(installed() / "dpz-attendance", "exit 0\n");
  write_program(installed() / "attendance-engine", "exit 0\n");
  const std::string package =
      package_of([this](const fs::path& dir) { make_client_folder(dir, "1.5.28", marker()); });
  const auto done = platform::install_package(staged(package), installed(), getpid(), kUnpackLimit);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "the client is not running from an installed folder (" + installed().string() + ")");
  // Nothing from the package was written into the folder.
  EXPECT_FALSE(fs::exists(installed() / "dpz-attendance.desktop"));
  EXPECT_EQ(lib_entries(), std::vector<std::string>{"dpz-attendance"});
}

}  // namespace
}  // namespace dpz::test
