/*
 * Serves the embedded page files to the window. resolve_asset normalises a request path, tries
 * candidate keys in turn through find_embedded, decompresses the match with decompress and labels
 * it by its ending through content_type_for. Keys are compared exactly.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <array>

namespace dpz {

std::optional<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is sized from the recorded length; only a stream that completes and fills exactly
  // that many bytes is accepted.
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  return out;
}

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view key) {
  for (const auto& file : files) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [ending, type] : kTypes) {
    if (key.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

std::optional<Asset> resolve_asset(std::span<const EmbeddedFile> files, std::string_view path) {
  constexpr std::string_view kIndex = "/index.html";
  // "" and "/" become "/index.html"; "about" becomes "/about".
  std::string wanted(path.empty() || path == "/" ? kIndex : path);
  if (!wanted.starts_with('/')) wanted.insert(wanted.begin(), '/');

  const EmbeddedFile* file = find_embedded(files, wanted);
  // Tracing "/about": "/about", then "/about.html", then "/about/index.html", then "/index.html".
  if (!file) file = find_embedded(files, wanted + ".html");
  if (!file) {
    std::string folder = wanted;
    while (folder.ends_with('/')) folder.pop_back();
    file = find_embedded(files, folder.append(kIndex));
  }
  if (!file) file = find_embedded(files, kIndex);
  if (!file) return std::nullopt;

  auto body = decompress(*file);
  if (!body) return std::nullopt;
  return Asset{std::string(file->key), std::string(content_type_for(file->key)), std::move(*body)};
}

}  // namespace dpz
