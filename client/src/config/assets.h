// The page files as the window asks for them: lookup rules and content types.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/embedded_file.h"

namespace dpz {

struct Asset {
  std::string key;
  std::string content_type;
  std::string body;  // decompressed
};

// Decompresses one embedded file; nullopt when its stream is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view key);

std::string_view content_type_for(std::string_view key);

// Answers a request path of the client's own origin. The root answers with
// "/index.html"; a path that names no file is tried with ".html", then with
// "/index.html" appended, and falls back to "/index.html" itself.
std::optional<Asset> resolve_asset(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace dpz
