/*
 * Checks the platform storage layer against the real file system. It covers free space,
 * folder-tree creation, copies that take the target's place only when complete, replacement files,
 * bounded reads, symbolic-link handling and self-removing temporary folders. Failures come back as
 * Result values whose error text is the system message plus "(os error N)", and the tests compare
 * these exactly. Some tests mount small tmpfs volumes through ScopedMount to force
 * cross-file-system copies and full volumes, and skip when mounting is not allowed. Many tests end
 * by listing a folder to prove no temporary file survived a success or a failure.
 */
#include "platform/storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_support.h"
#include "mount_support.h"
#include "storage_support.h"
#include "zip_reader.h"

namespace dpz::test {
namespace {

// volume_free_space must report the free blocks of the volume holding the path, matched against an
// independent reading.
TEST(VolumeFreeSpace, CountsAllFreeBlocksOfTheVolume) {
  TempDir dir;
  std::string why_not;
  // A 1 MiB tmpfs gives a volume whose free space is known in advance.
  auto mounted = ScopedMount::tmpfs(dir.path() / "small", 1 << 20, why_not);
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << why_not;
  // A file of 256 KiB uses a known share of the volume.
  write_file(dir.path() / "small" / "quarter", std::string(256 * 1024, 'x'));

  auto free = platform::volume_free_space(dir.path() / "small");
  ASSERT_TRUE(free) << free.error();
  // Python's view of the same volume: free blocks times fragment size.
  const std::string python = command_output(
      "python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bfree*s.f_frsize)' " +
      quoted(dir.path() / "small"));
  // print adds a newline, so one is appended to the client's number before comparing.
  EXPECT_EQ(std::to_string(*free) + "\n", python);
  // 1048576 - 262144 = 786432: the quarter file's blocks are the only ones the test expects in
  // use.
  EXPECT_EQ(*free, (1u << 20) - 256 * 1024);

  // A missing path fails with the ENOENT text, not a zero count.
  EXPECT_EQ(platform::volume_free_space(dir.path() / "missing").error(),
            "No such file or directory (os error 2)");
}

TEST(CreateFolderTree, CreatesMissingParentsAndNamesTheFailingStep) {
  TempDir dir;
  write_file(dir.path() / "file", "keep");
  struct Case {
    fs::path folder;
    // An empty error marks a row that must succeed.
    std::string error;  // empty: success
  };
  // Rows run in order: the second reuses the tree the first created and must still succeed.
  // Doubled and trailing separators and "." are accepted. A file at the path gives the "File
  // exists" text, and a file as an ancestor gives the "Not a directory" text.
  const std::vector<Case> cases = {
      {dir.path() / "a" / "b" / "c", ""},
      {dir.path() / "a" / "b" / "c", ""},  // already there
      {dir.path().string() + "/d//e/./f/", ""},
      {dir.path() / "file", "File exists (os error 17)"},
      {dir.path() / "file" / "below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto created = platform::create_folder_tree(c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(created) << created.error();
      EXPECT_TRUE(fs::is_directory(c.folder));
    } else {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error(), c.error);
    }
  }
  // Neither failing row changed the file in the way.
  EXPECT_EQ(read_file(dir.path() / "file"), "keep");
}

TEST(CopyFile, CopiesContentAndPermissionBitsOverAnExistingFile) {
  TempDir dir;
  const fs::path source = dir.path() / "events.db";
  write_file(source, "rows");
  ::chmod(source.c_str(), 0640);
  // Copying through link.db must read the linked file, not copy the link.
  fs::create_symlink(source, dir.path() / "link.db");
  fs::create_directories(dir.path() / "to");
  // The target starts longer than the new content and world-writable, to show the copy truncates
  // and takes the source's mode.
  write_file(dir.path() / "to" / "events.db", "older and longer content");
  ::chmod((dir.path() / "to" / "events.db").c_str(), 0666);

  ASSERT_TRUE(platform::copy_file(dir.path() / "link.db", dir.path() / "to" / "events.db"));
  EXPECT_EQ(read_file(dir.path() / "to" / "events.db"), "rows");
  // The target gets the source's 0640, not its own earlier 0666.
  EXPECT_EQ(mode_of(dir.path() / "to" / "events.db"), 0640u);
  // The result is a plain file, even though the source was reached through a link.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "to" / "events.db"));

  // A folder at the target's name gives the EISDIR text; a missing source gives ENOENT.
  fs::create_directories(dir.path() / "to" / "client.json");
  EXPECT_EQ(platform::copy_file(source, dir.path() / "to" / "client.json").error(),
            "Is a directory (os error 21)");
  EXPECT_EQ(platform::copy_file(dir.path() / "none", dir.path() / "to" / "x").error(),
            "No such file or directory (os error 2)");
}

// copy_to_replacement copies into a temporary path beside the target. The target keeps its old
// bytes until commit, and dropping the object uncommitted removes the temporary file.
TEST(CopyFile, ACopyTakesItsNameOnlyWhenCommitted) {
  TempDir dir;
  write_file(dir.path() / "from" / "events.db", "rows");
  write_file(dir.path() / "to" / "events.db", "older");
  const fs::path source = dir.path() / "from" / "events.db";
  const fs::path target = dir.path() / "to" / "events.db";
  {
    auto copy = platform::copy_to_replacement(source, target);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(read_file(copy->temporary_path()), "rows");
    EXPECT_EQ(read_file(target), "older");
  }  // dropped before the commit
  // Only the original name is left after the uncommitted copy is dropped.
  EXPECT_EQ(names_in(dir.path() / "to"), std::vector<std::string>{"events.db"});
  EXPECT_EQ(read_file(target), "older");

  auto copy = platform::copy_to_replacement(source, target);
  ASSERT_TRUE(copy) << copy.error();
  // Only commit makes the copy take the target's name.
  ASSERT_TRUE(copy->commit());
  EXPECT_EQ(read_file(target), "rows");
  EXPECT_EQ(names_in(dir.path() / "to"), std::vector<std::string>{"events.db"});
}

// The kernel copies within one file system; across file systems, and for
// kernel files whose size reads 0, it refuses or finds nothing, and reading
// and writing must take over. Each copy is whole, keeps the mode and leaves
// no temporary file.
// A file of a little over 3 MiB in "same-volume" and on a tmpfs of 5 MiB,
// "other-volume", which holds one copy of it but not two.
class FileOnTwoVolumes : public ::testing::Test {
 protected:
  // The 5 MiB tmpfs can hold one copy of the content but not two, which the full-volume checks
  // depend on.
  void SetUp() override {
    std::string why_not;
    auto mounted = ScopedMount::tmpfs(dir.path() / "other-volume", 5 << 20, why_not);
    // Skipping in SetUp skips the test body as well.
    if (!mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << why_not;
    // Held in other for the fixture's lifetime, so the volume stays mounted while the test body
    // runs.
    other.emplace(std::move(*mounted));
    // 3 MiB plus 5 bytes is not a whole number of MiB, so a lost final piece would change the
    // size.
    content.resize(3 * 1024 * 1024 + 5);
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir.path() / "same-volume" / "events.db", content);
    write_file(dir.path() / "other-volume" / "events.db", content);
    // Ordinary reads of /proc/version return text, even though the class comment says the kernel's
    // copy finds nothing in such files.
    kernel_text = read_file("/proc/version");
    ASSERT_FALSE(kernel_text.empty());
  }

  TempDir dir;
  // Optional because the mount is made in SetUp, which may skip.
  std::optional<ScopedMount> other;
  std::string content;
  std::string kernel_text;
};

TEST_F(FileOnTwoVolumes, CopyFileCopiesWholeByTheKernelOrByReadingWhereTheKernelRefuses) {
  struct Case {
    std::string name;
    fs::path source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one file system: the kernel's copy", dir.path() / "same-volume" / "events.db", content},
      {"another file system: refused, read and written", dir.path() / "other-volume" / "events.db",
       content},
      {"a kernel file that reads as empty to the kernel's copy", "/proc/version", kernel_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only files under the test folder get mode 0640; /proc/version's mode cannot be changed.
    if (c.source.string().starts_with(dir.path().string())) ::chmod(c.source.c_str(), 0640);
    // Each case gets its own target folder with an older copy to replace.
    const fs::path to = dir.path() / "to" / c.name;
    fs::create_directories(to);
    write_file(to / "events.db", "an older copy");
    ASSERT_TRUE(platform::copy_file(c.source, to / "events.db"));
    // EXPECT_TRUE with == keeps a mismatch of several MiB from being printed.
    EXPECT_TRUE(read_file(to / "events.db") == c.expected);
    // The size is checked too, so a longer older file could not survive as a leftover tail.
    EXPECT_EQ(fs::file_size(to / "events.db"), c.expected.size());
    if (c.source.string().starts_with(dir.path().string())) {
      EXPECT_EQ(mode_of(to / "events.db"), 0640u);
    }
    EXPECT_EQ(names_in(to), std::vector<std::string>{"events.db"});
  }

  // A full volume stops the kernel's copy with the system's text and leaves
  // the older copy and no temporary file.
  write_file(dir.path() / "other-volume" / "full" / "events.db", "older");
  // other-volume already holds one copy, so a second one cannot fit in its 5 MiB.
  const auto full = platform::copy_file(dir.path() / "other-volume" / "events.db",
                                        dir.path() / "other-volume" / "full" / "events.db");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(dir.path() / "other-volume" / "full" / "events.db"), "older");
  EXPECT_EQ(names_in(dir.path() / "other-volume" / "full"), std::vector<std::string>{"events.db"});
}

// ReplacementFile writes into a temporary file beside the target and puts it in the target's place
// only on commit.
TEST(ReplacementFile, TakesTheTargetsPlaceOnlyWhenCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "backup.zip";
  write_file(target, "previous archive");
  {
    auto file = platform::ReplacementFile::create(target);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append("new "));
    EXPECT_EQ(file->temporary_path().parent_path(), dir.path());
    // The temporary file is created with mode 0600.
    EXPECT_EQ(mode_of(file->temporary_path()), 0600u);
    EXPECT_EQ(read_file(target), "previous archive");
  }  // dropped unfinished
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});
  EXPECT_EQ(read_file(target), "previous archive");

  auto file = platform::ReplacementFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append("new archive"));
  // write_at overwrites the first three bytes of "new archive" in place. The position stays at the
  // end, 11, the length appended.
  ASSERT_TRUE(file->write_at(0, "NEW"));
  EXPECT_EQ(file->position(), 11u);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_file(target), "NEW archive");
  // The committed file keeps the temporary file's 0600, not the mode of the file it replaced.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});
}

TEST(ReplacementFile, FollowsALinkAndRefusesAFolder) {
  TempDir dir;
  write_file(dir.path() / "real" / "kept.zip", "old");
  fs::create_symlink(dir.path() / "real" / "kept.zip", dir.path() / "link.zip");
  auto file = platform::ReplacementFile::create(dir.path() / "link.zip");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append("new"));
  ASSERT_TRUE(file->commit());
  // The link survives and the file it points to receives the new content.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.zip"));
  EXPECT_EQ(read_file(dir.path() / "real" / "kept.zip"), "new");

  // A folder target gives EISDIR; a missing parent folder gives ENOENT.
  EXPECT_EQ(platform::ReplacementFile::create(dir.path() / "real").error(),
            "Is a directory (os error 21)");
  EXPECT_EQ(platform::ReplacementFile::create(dir.path() / "missing" / "a.zip").error(),
            "No such file or directory (os error 2)");
}

TEST(ReadFile, AnswersAFailureAsAValueForWhatIsNoReadableFile) {
  TempDir dir;
  write_file(dir.path() / "small", "twelve bytes");
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  fs::create_directories(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    std::size_t limit;
    // Cases compare the whole Result, so a success must match the text and a failure must match
    // the error.
    Result<std::string> expected;
  };
  // A limit equal to the 12-byte size succeeds, and one byte less fails with EFBIG text. Links are
  // followed. Folders, pipes and character devices such as /dev/zero are refused with EINVAL text
  // instead of being read.
  const std::vector<Case> cases = {
      {dir.path() / "small", 12, "twelve bytes"},
      {dir.path() / "link", 100, "twelve bytes"},
      {dir.path() / "small", 11, fail("File too large (os error 27)")},
      {dir.path() / "missing", 100, fail("No such file or directory (os error 2)")},
      {dir.path() / "folder", 100, fail("Is a directory (os error 21)")},
      {dir.path() / "pipe", 100, fail("Invalid argument (os error 22)")},
      {"/dev/zero", 100, fail("Invalid argument (os error 22)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(platform::read_file(c.file, c.limit), c.expected);
  }
}

TEST(ReadFile, AProcessThatEndsAfterTheOpenIsAReadError) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sleeps in pause until the SIGKILL below.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const fs::path stat = "/proc/" + std::to_string(child) + "/stat";
  // The /proc file is opened while its process is still alive.
  auto source = platform::SourceFile::open(stat);
  ASSERT_TRUE(source) << source.error();
  ::kill(child, SIGKILL);
  // Reaping the child removes its /proc entry, so the already-open file can no longer be read.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  char buffer[512];
  auto got = source->read(buffer, sizeof buffer);
  EXPECT_FALSE(got);
  // Reading the path afresh fails as well, and the failure is returned as a value.
  EXPECT_FALSE(platform::read_file(stat, 4096));
}

// Links planted at the names the client writes must never lead a write into the file they point
// to.
TEST(LinksAreNeverWrittenThrough, CopyAppendAndFreshFiles) {
  TempDir dir;
  write_file(dir.path() / "victim", "kept");
  write_file(dir.path() / "source", "copied");
  const fs::path to = dir.path() / "to";
  fs::create_directories(to);
  fs::create_symlink(dir.path() / "victim", to / "events.db");
  fs::create_symlink(dir.path() / "victim", to / "engine.log");
  // A dangling link: copying to client.json must not create the file it names.
  fs::create_symlink(dir.path() / "not-created", to / "client.json");
  fs::create_symlink(dir.path() / "victim", to / ".dpz-write-test-");

  // The copy puts a plain file where the link was, leaving victim as it was.
  ASSERT_TRUE(platform::copy_file(dir.path() / "source", to / "events.db"));
  EXPECT_FALSE(fs::is_symlink(to / "events.db"));
  EXPECT_EQ(read_file(to / "events.db"), "copied");
  ASSERT_TRUE(platform::copy_file(dir.path() / "source", to / "client.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "not-created"));

  // Appending refuses a link at the log's name, and the error carries the ELOOP system text.
  EXPECT_EQ(platform::append_to_file(to / "engine.log", "line\n").error(),
            "Too many levels of symbolic links (os error 40)");

  // create_fresh_file picks a new name starting with the prefix, so the link planted at exactly
  // the prefix is never opened.
  auto fresh = platform::create_fresh_file(to, ".dpz-write-test-", "ok");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->filename().string().starts_with(".dpz-write-test-"));
  EXPECT_NE(fresh->filename().string(), ".dpz-write-test-");
  EXPECT_EQ(read_file(*fresh), "ok");
  EXPECT_EQ(read_file(dir.path() / "victim"), "kept");
}

TEST(ReplacementFile, LeftoversThatNoOneHoldsAreRemovedByTheNextReplacement) {
  TempDir dir;
  write_file(dir.path() / "victim", "kept");
  // What a writer killed mid-way leaves: a temporary file that is unlocked.
  write_file(dir.path() / ".dpz-replace-left01", "half an archive");
  fs::create_symlink(dir.path() / "victim", dir.path() / ".dpz-replace-link01");
  // A replacement still being written; its temporary file must survive the sweep.
  auto held = platform::ReplacementFile::create(dir.path() / "other.zip");
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->append("still being written"));
  // A lock held by something else than a replacement counts as held too.
  write_file(dir.path() / ".dpz-replace-lock01", "locked");
  // An exclusive flock on a prefixed file taken through a separate open, so the sweep must treat
  // it as held.
  const int locked = ::open((dir.path() / ".dpz-replace-lock01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);

  // Creating this replacement sweeps the folder for unlocked leftovers.
  auto file = platform::ReplacementFile::create(dir.path() / "backup.zip");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append("new"));
  ASSERT_TRUE(file->commit());

  // Only the unlocked regular file is removed; the link, the victim, the held file and the locked
  // file all stay.
  EXPECT_FALSE(fs::exists(dir.path() / ".dpz-replace-left01"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".dpz-replace-link01"))
      << "a link is no leftover of ours";
  EXPECT_EQ(read_file(dir.path() / "victim"), "kept");
  EXPECT_EQ(read_file(held->temporary_path()), "still being written");
  EXPECT_TRUE(fs::exists(dir.path() / ".dpz-replace-lock01"));
  ::close(locked);
  // The held replacement still commits after the sweep.
  ASSERT_TRUE(held->commit());
  EXPECT_EQ(read_file(dir.path() / "other.zip"), "still being written");
}

// copy_to_new_file copies only to a name that does not exist yet, whatever the source's file
// system.
TEST_F(FileOnTwoVolumes, CopyToNewFileCopiesWholeAndNeverOverAnything) {
  struct Case {
    std::string name;
    fs::path source;
    fs::path target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one file system", dir.path() / "same-volume" / "events.db", dir.path() / "copy", content},
      {"from another file system", dir.path() / "other-volume" / "events.db",
       dir.path() / "from-other", content},
      {"a kernel file that reads as empty to the kernel's copy", "/proc/version",
       dir.path() / "version", kernel_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::copy_to_new_file(c.source, c.target));
    EXPECT_TRUE(read_file(c.target) == c.expected);
    // New copies get 0600 whatever the source's mode.
    EXPECT_EQ(mode_of(c.target), 0600u);
  }

  // Nothing at the target is written over, a link least of all.
  write_file(dir.path() / "victim", "kept");
  fs::create_symlink(dir.path() / "victim", dir.path() / "link");
  // An existing file and a link to one are both refused with the EEXIST text, and neither is
  // opened for writing.
  for (const char* name : {"victim", "link"}) {
    SCOPED_TRACE(name);
    const auto refused =
        platform::copy_to_new_file(dir.path() / "same-volume" / "events.db", dir.path() / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(dir.path() / "victim"), "kept");

  // A full volume fails with the system's text and leaves no cut-off copy.
  const auto full = platform::copy_to_new_file(dir.path() / "same-volume" / "events.db",
                                               dir.path() / "other-volume" / "second");
  // The second copy does not fit on other-volume, and no cut-off copy remains there.
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "No space left on device (os error 28)");
  EXPECT_EQ(names_in(dir.path() / "other-volume"), std::vector<std::string>{"events.db"});
}

// TemporaryFolder removes itself with its content when dropped, and each create sweeps unlocked
// leftovers with the same prefix.
TEST(TemporaryFolder, GoesWithItsContentAndLeftoversGoWithTheNextOne) {
  TempDir dir;
  const std::string prefix = ".dpz-test-folder-";
  expect_temporary_folder_goes_with_its_content(dir.path(), prefix, [](const fs::path& made) {
    // The folder is created with mode 0700.
    EXPECT_EQ(mode_of(made), 0700u);
    write_file(made / "events.db", "copy");
  });

  // What an owner killed mid-way leaves: an unlocked folder with its files.
  write_file(dir.path() / (prefix + "left01") / "events.db", "half a copy");
  // A folder link and a plain file with the prefix must both survive the sweep, and the link must
  // not be followed into elsewhere.
  fs::create_directories(dir.path() / "elsewhere");
  write_file(dir.path() / "elsewhere" / "victim", "kept");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / (prefix + "link01"));
  write_file(dir.path() / (prefix + "file01"), "not a folder");
  // A folder in use while the next one is created; it and its file must be kept.
  auto held = platform::TemporaryFolder::create(dir.path(), prefix);
  ASSERT_TRUE(held);
  write_file(held->path() / "events.db", "in use");

  // Creating the next folder sweeps away only the unlocked leftover folder.
  auto next = platform::TemporaryFolder::create(dir.path(), prefix);
  ASSERT_TRUE(next);
  EXPECT_FALSE(fs::exists(dir.path() / (prefix + "left01")));
  EXPECT_TRUE(fs::is_symlink(dir.path() / (prefix + "link01"))) << "a link is no leftover of ours";
  EXPECT_EQ(read_file(dir.path() / "elsewhere" / "victim"), "kept");
  EXPECT_EQ(read_file(dir.path() / (prefix + "file01")), "not a folder");
  EXPECT_EQ(read_file(held->path() / "events.db"), "in use");
  // Each create yields a folder of its own, even with the same prefix.
  EXPECT_NE(next->path(), held->path());

  // A missing parent folder gives the ENOENT text.
  EXPECT_EQ(platform::TemporaryFolder::create(dir.path() / "missing", prefix).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dpz::test
