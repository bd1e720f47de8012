// Paths as the client's texts (UTF-8), and this system's rules for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dpz::platform {

// The path that a text names.
std::filesystem::path path_from_text(std::string_view text);

// A path as text; any part that is not valid Unicode becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether a folder text is absolute by this system's rule.
bool is_absolute_path_text(std::string_view text);

// Whether two folder texts name the same folder by their components: empty
// components, "." and a trailing separator do not count; ".." and links are
// not resolved.
bool same_folder(std::string_view a, std::string_view b);

// The local path that a file URI names, as text by this system's rule, from
// the URI's host and its percent-decoded path ("/" at least); nullopt when
// it names no local path.
std::optional<std::string> file_uri_path_text(std::string_view host, std::string_view path);

}  // namespace dpz::platform
