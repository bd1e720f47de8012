// The release scripts: the Windows installer and the manifest that offers
// both platforms, checked with the client's own manifest and signature
// code; and the engine programs that a release refuses to carry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/update/fetch.h"
#include "core/update/minisign.h"
#include "file_support.h"

namespace dpz::test {
namespace {

// Wraps text in single quotes for the shell and turns each quote inside into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  // Stays -1 unless a command ran and exited normally.
  int status = -1;
  std::string output;  // standard output and error together
};

CommandResult run(const std::string& command) {
  CommandResult result;
  // 2>&1 merges error output into the pipe so that script messages can be searched; pclose as the
  // deleter closes the pipe on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  // If popen fails, the result keeps status -1 and empty output.
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    result.output.append(buffer.data(), n);
  // release hands the stream over so that pclose runs exactly once and its wait status can be
  // read.
  const int status = ::pclose(pipe.release());
  // Only a normal exit yields its code; a command ended by a signal reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The checkout these suites were built from: the scripts live there. A copy
// of the suites run where the checkout cannot be reached skips these cases.
fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// command -v is the shell's own lookup and exits 0 only when the tool is found.
bool tool_on_path(const std::string& tool) { return run("command -v " + quote(tool)).status == 0; }

class ReleaseScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    if (!fs::is_regular_file(source_dir() / "scripts/make-release.sh", error))
      GTEST_SKIP() << "the checkout is out of reach: " << source_dir();
    // Each test gets a fresh minisign key pair in its own temporary folder; -W makes the secret
    // key without a password so the scripts can sign without a prompt, and -f overwrites.
    ASSERT_EQ(run("minisign -G -W -f -p " + quote(pub().string()) + " -s " + quote(sec().string()))
                  .status,
              0);
  }
  fs::path script(const char* name) const { return source_dir() / "scripts" / name; }
  fs::path pub() const { return dir_.path() / "key.pub"; }
  fs::path sec() const { return dir_.path() / "key.sec"; }
  const fs::path& dir() const { return dir_.path(); }

  // A Windows build folder as the installer takes it; the installer only
  // carries the files, so their content is beside the point here.
  fs::path windows_build() const {
    const fs::path build = dir() / "windows-build";
    fs::create_directories(build);
    // Each program file starts with MZ, the mark that opens a Windows program, which the built
    // installer is checked for as well.
    write_file(build / "dpz-attendance.exe", "MZ client " + random_bytes(4096, 1));
    write_file(build / "WebView2Loader.dll", "MZ loader");
    write_file(build / "WebView2Loader-LICENSE.txt", "loader licence\n");
    return build;
  }

 private:
  // Owns the temporary folder that holds every path the fixture hands out.
  TempDir dir_;
};

// What the client reads for `target` when it runs `current_version`,
// verified as the client verifies a download: the answer is the signature's
// trusted comment.
Result<std::string> verify_entry(const std::string& manifest, const std::string& target,
                                 const fs::path& package, const fs::path& public_key_file,
                                 const std::string& current_version = "1.5.27") {
  // An error means the manifest itself could not be read; a successful empty answer means it
  // offers nothing for this target and version.
  auto offer = read_update_manifest(manifest, current_version, target);
  if (!offer) return fail(offer.error());
  if (!*offer) return fail("no update offered");
  const auto key = parse_minisign_public_key(read_file(public_key_file));
  if (!key) return fail(key.error());
  // The manifest carries the signature file's text Base64-encoded, so it is decoded before it is
  // parsed against the key.
  const auto signature_text = decode_base64((*offer)->signature);
  if (!signature_text) return fail("the signature is not Base64");
  const auto signature = parse_minisign_signature(*signature_text, *key);
  if (!signature) return fail(signature.error());
  const std::string content = read_file(package);
  std::string message = content;
  // A prehashed signature covers the file's hash, not its bytes, so the whole content goes through
  // MinisignHasher first and the digest is what gets verified.
  if (signature->prehashed) {
    MinisignHasher hasher;
    hasher.update(content);
    message = hasher.finish();
  }
  return verify_minisign_message(*signature, message, *key);
}

TEST_F(ReleaseScripts, manifest_offers_the_installer_and_the_linux_package_signed_for_the_client) {
  // makensis builds the installer, so without it there is nothing to check.
  if (!tool_on_path("makensis")) GTEST_SKIP() << "makensis is not installed";
  const fs::path out = dir() / "release";
  const fs::path engine = dir() / "attendance-engine.exe";
  write_file(engine, "MZ engine program");
  // The script takes the build folder, the engine program, the version, the secret key and the
  // output folder, in that order.
  const auto installer = run(quote(script("make-windows-installer.sh").string()) + " " +
                             quote(windows_build().string()) + " " + quote(engine.string()) +
                             " 1.5.28 " + quote(sec().string()) + " " + quote(out.string()));
  ASSERT_EQ(installer.status, 0) << installer.output;
  // The installer's file name carries version, target and "setup", and the file must open with MZ.
  const fs::path setup = out / "dpz-attendance-1.5.28-windows-x86_64-setup.exe";
  ASSERT_TRUE(fs::is_regular_file(setup)) << installer.output;
  EXPECT_EQ(read_file(setup).substr(0, 2), "MZ");

  // The Linux package is signed as make-update-package.sh signs it.
  const fs::path linux_package = out / "dpz-attendance-1.5.28-linux-x86_64.tar.gz";
  // The package's content is random bytes; only its signature and name matter to the manifest.
  write_file(linux_package, random_bytes(70000, 7));
  // -t sets the trusted comment, which verify_entry returns and the loop below compares with the
  // target.
  ASSERT_EQ(run("minisign -S -s " + quote(sec().string()) + " -m " + quote(linux_package.string()) +
                " -t 'dpz-attendance 1.5.28 linux-x86_64'")
                .status,
            0);

  // Notes with quotes, a backslash, a line break and non-ASCII text must come back from the JSON
  // unchanged, which exercises the script's escaping.
  const std::string notes = "Fixes \"quoted\" things\nand \\ more: 日本";
  const auto manifest_run = run("DPZ_RELEASE_NOTES=" + quote(notes) + " " +
                                quote(script("write-update-manifest.sh").string()) + " " +
                                quote((out / "latest.json").string()) +
                                " 1.5.28 https://updates.example.test/downloads/attendance/ " +
                                quote("linux-x86_64=" + linux_package.string()) + " " +
                                quote("windows-x86_64=" + setup.string()));
  ASSERT_EQ(manifest_run.status, 0) << manifest_run.output;
  const std::string manifest = read_file(out / "latest.json");
  const auto json = nlohmann::json::parse(manifest);
  EXPECT_EQ(json.at("notes"), notes);
  // The publication time ends in Z, that is, it is given in UTC.
  EXPECT_TRUE(json.at("pub_date").get<std::string>().ends_with("Z"));
  EXPECT_EQ(json.at("platforms").size(), 2u);

  struct Entry {
    std::string target;
    fs::path package;
  };
  for (const Entry& entry :
       {Entry{"linux-x86_64", linux_package}, Entry{"windows-x86_64", setup}}) {
    SCOPED_TRACE(entry.target);
    // A client on the older version must be offered the new one, at the base address followed by
    // the package's file name.
    const auto offer = read_update_manifest(manifest, "1.5.27", entry.target);
    ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
    EXPECT_EQ((*offer)->version, "1.5.28");
    EXPECT_EQ((*offer)->url, "https://updates.example.test/downloads/attendance/" +
                                 entry.package.filename().string());
    const auto comment = verify_entry(manifest, entry.target, entry.package, pub());
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "dpz-attendance 1.5.28 " + entry.target);
  }
  // Each signature holds for its own package only.
  EXPECT_FALSE(verify_entry(manifest, "windows-x86_64", linux_package, pub()));
  EXPECT_FALSE(verify_entry(manifest, "linux-x86_64", setup, pub()));
}

TEST_F(ReleaseScripts, manifest_refuses_an_address_that_is_not_https) {
  const fs::path package = dir() / "p.tar.gz";
  write_file(package, "x");
  write_file(dir() / "p.tar.gz.minisig", "x");
  const auto result =
      run(quote(script("write-update-manifest.sh").string()) + " " +
          quote((dir() / "latest.json").string()) + " 1.5.28 http://updates.example.test/ " +
          quote("linux-x86_64=" + package.string()));
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.output.find("must be an https:// address"), std::string::npos) << result.output;
  // The refusal comes before any writing, so no manifest is left behind.
  EXPECT_FALSE(fs::exists(dir() / "latest.json"));
}

// Each of these stops the release before anything is built or written.
TEST_F(ReleaseScripts, release_refuses_a_missing_key_or_engine_the_stand_in_and_a_foreign_program) {
  // Uses the attendance-engine program found in the build folder; without it the test is skipped.
  const fs::path standin = build_dir() / "attendance-engine";
  if (!fs::is_regular_file(standin)) GTEST_SKIP() << "no stand-in in " << build_dir();
  const fs::path engine = dir() / "engine";
  write_file(engine, "an engine program");
  // A Linux program that is not the stand-in: this suite's own.
  const fs::path linux_program = dir() / "linux-program";
  // A copy of this test program is a Linux ELF, so in the last case the Linux check passes and the
  // refusal has to come from the Windows engine.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), linux_program);
  struct Case {
    const char* name;
    std::string options;
    const char* message;
  };
  const std::string key = " --key " + quote(sec().string());
  // Each case changes one thing: no --key, a missing Linux engine, the build's own engine program
  // for Linux, a text file for Linux, or that program for Windows.
  const Case cases[] = {
      {"no key",
       " --linux-engine " + quote(engine.string()) + " --windows-engine " + quote(engine.string()),
       "No signing key"},
      {"no Linux engine",
       key + " --linux-engine " + quote((dir() / "missing").string()) + " --windows-engine " +
           quote(engine.string()),
       "No engine program for linux"},
      {"the stand-in for Linux",
       key + " --linux-engine " + quote(standin.string()) + " --windows-engine " +
           quote(engine.string()),
       "is the development stand-in"},
      {"a text file for Linux",
       key + " --linux-engine " + quote(engine.string()) + " --windows-engine " +
           quote(engine.string()),
       "is not a 64-bit x86 Linux program (ELF x86-64)"},
      {"the stand-in for Windows",
       key + " --linux-engine " + quote(linux_program.string()) + " --windows-engine " +
           quote(standin.string()),
       "is not a 64-bit x86 Windows program (PE32+ x86-64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir() / "out";
    const auto result =
        run(quote(script("make-release.sh").string()) + c.options + " --out " +
            quote(out.string()) + " --linux-build " + quote((dir() / "linux-build").string()));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // Neither the output folder nor the Linux build folder may exist afterwards, which shows that
    // each refusal comes before anything is made.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir() / "linux-build"));
  }
}

// A whole release, as scripts/make-release.sh made it, named by
// DPZ_RELEASE_DIR with its public key in DPZ_RELEASE_PUBKEY
// (installer/tests/run-release-test.sh sets both); skipped without them.
TEST(ReleaseFolder, every_platform_entry_is_offered_and_verifies_for_its_package) {
  const char* folder = std::getenv("DPZ_RELEASE_DIR");
  const char* pubkey = std::getenv("DPZ_RELEASE_PUBKEY");
  // Both variables are needed; if either is missing the test is skipped.
  if (!folder || !pubkey) GTEST_SKIP() << "no release named by DPZ_RELEASE_DIR";
  const fs::path release(folder);
  const std::string manifest = read_file(release / "latest.json");
  const auto json = nlohmann::json::parse(manifest);
  const std::string version = json.at("version");
  EXPECT_EQ(json.at("platforms").size(), 2u);
  for (const std::string target : {"linux-x86_64", "windows-x86_64"}) {
    SCOPED_TRACE(target);
    // An offer is required for a client on 0.0.1, whatever version the release carries.
    const auto offer = read_update_manifest(manifest, "0.0.1", target);
    ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
    // The package is looked up in the release folder by the file name at the end of its URL.
    const fs::path package = release / fs::path((*offer)->url).filename();
    ASSERT_TRUE(fs::is_regular_file(package)) << package;
    const auto comment = verify_entry(manifest, target, package, pubkey, "0.0.1");
    ASSERT_TRUE(comment) << comment.error();
    // The trusted comment must name the manifest's own version and the target being checked.
    EXPECT_EQ(*comment, "dpz-attendance " + version + " " + target);
  }
}

}  // namespace
}  // namespace dpz::test
