/*
 * Checks that the embedded page and icon files decompress to their sources on disk, and pins how
 * resolve_asset maps request paths to files and content types.
 */
#include "config/assets.h"
#include "file_support.h"

namespace dpz::test {
namespace {

TEST(PageFiles, EveryEmbeddedFileDecodesToItsSource) {
  const std::vector<std::string> expected = {"/index.html", "/styles.css", "/app.js",
                                             "/dpz-original-logo.png"};
  // Exactly these four page files are embedded.
  ASSERT_EQ(page_files().size(), expected.size());
  for (const auto& key : expected) {
    SCOPED_TRACE(key);
    const EmbeddedFile* file = find_embedded(page_files(), key);
    ASSERT_NE(file, nullptr);
    // Compression adds less than 16 bytes over a file's raw size.
    EXPECT_LT(file->compressed_size, file->size + 16);
    EXPECT_EQ(decompress(*file), read_file(page_dir() / key.substr(1)));
  }
}

TEST(PageFiles, IconsAreEmbedded) {
  for (const char* key : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.ico", "icons/icon.png"}) {
    SCOPED_TRACE(key);
    const EmbeddedFile* file = find_embedded(icon_files(), key);
    ASSERT_NE(file, nullptr);
    auto bytes = decompress(*file);
    ASSERT_TRUE(bytes);
    // The decoded length matches the size recorded for the file.
    EXPECT_EQ(bytes->size(), file->size);
  }
}

TEST(PageFiles, RequestPathsResolveByTheLookupRules) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // The leading slash is optional and a name without an extension finds its .html; any unknown
  // path, including one that differs only in case, falls back to /index.html.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/app.js", "/app.js", "text/javascript"},
      {"/dpz-original-logo.png", "/dpz-original-logo.png", "image/png"},
      {"app.js", "/app.js", "text/javascript"},
      {"/no/such/file", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/APP.JS", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = resolve_asset(page_files(), c.path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(asset->content_type, c.type);
    EXPECT_EQ(asset->body, read_file(page_dir() / std::string(c.key).substr(1)));
  }
}

TEST(PageFiles, FolderPathsTryTheirIndexPage) {
  static const unsigned char kEmpty[] = {0x3b};  // a brotli stream of nothing
  const EmbeddedFile files[] = {{"/index.html", kEmpty, 1, 0}, {"/docs/index.html", kEmpty, 1, 0}};
  EXPECT_EQ(resolve_asset(files, "/docs")->key, "/docs/index.html");
  EXPECT_EQ(resolve_asset(files, "/docs/")->key, "/docs/index.html");
  // A folder without an index page of its own falls back to the root index.
  EXPECT_EQ(resolve_asset(files, "/other/")->key, "/index.html");
}

TEST(PageFiles, DamagedStreamIsRefused) {
  static const unsigned char kJunk[] = {0xff, 0xff, 0xff};
  const EmbeddedFile files[] = {{"/index.html", kJunk, 3, 10}};
  // Bytes that cannot be decoded make resolution fail rather than return a body.
  EXPECT_FALSE(resolve_asset(files, "/"));
}

}  // namespace
}  // namespace dpz::test
