#include "core/settings.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/folders.h"
#include "platform/storage.h"

namespace dpz {

namespace fs = std::filesystem;

namespace {

// Walks the parse events and keeps "dataDir" under the file's rules. Every
// `return false` ends the parse as an error.
class SettingsReader : public nlohmann::json::json_sax_t {
  enum class Root { None, Object, Array };

 public:
  std::string data_dir;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& s) override { return value(&s); }
  bool binary(binary_t&) override { return value(nullptr); }

  bool start_object(std::size_t) override { return open(Root::Object); }
  bool start_array(std::size_t) override { return open(Root::Array); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }

  bool key(string_t& k) override {
    if (depth_ == 1 && k == "dataDir") {
      if (seen_data_dir_) return false;  // a second "dataDir"
      seen_data_dir_ = true;
      expect_data_dir_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value (or the start of a container) at the current depth; `text` is
  // set when it is a string.
  bool value(const string_t* text) {
    if (depth_ == 0) return false;  // the whole file is a scalar
    if (depth_ != 1) return true;   // inside a skipped value
    if (root_ == Root::Object) {
      if (!expect_data_dir_) return true;
      expect_data_dir_ = false;
      if (!text) return false;
      data_dir = *text;
      return true;
    }
    // The array form: one string at most.
    if (elements_++ > 0 || !text) return false;
    data_dir = *text;
    return true;
  }

  // The start of a container: the root's kind, or a value at this depth.
  bool open(Root kind) {
    if (depth_ == 0) {
      root_ = kind;
    } else if (!value(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }

  Root root_ = Root::None;
  int depth_ = 0;
  int elements_ = 0;
  bool seen_data_dir_ = false;
  bool expect_data_dir_ = false;
};

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::optional<LauncherSettings> parse_settings(std::string_view text) {
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  SettingsReader reader;
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
  return LauncherSettings{std::move(reader.data_dir)};
}

std::string encode_settings(std::string_view data_dir) {
  std::string out = "{\n  \"dataDir\": \"";
  append_escaped(out, data_dir);
  out += "\"\n}";
  return out;
}

LauncherSettings load_settings_file(const fs::path& file) {
  auto text = platform::read_file(file, kSettingsSizeLimit);
  if (!text) return {};
  return parse_settings(*text).value_or(LauncherSettings{});
}

LauncherSettings load_settings(const Identity& identity) {
  return load_settings_file(settings_path(identity));
}

Status save_settings_file(const fs::path& file, std::string_view data_dir) {
  // The system's own call, so that the error text is this system's.
  if (auto created = platform::create_folder_tree(file.parent_path()); !created)
    return fail("Could not create settings folder: " + created.error());

  // Written beside the old file and moved over it, so that a crash or a
  // full disk never leaves a cut-off settings.json.
  const auto save_error = [](const std::string& error) {
    return fail("Could not save settings: " + error);
  };
  auto file_out = platform::ReplacementFile::create(file, 0644);
  if (!file_out) return save_error(file_out.error());
  if (auto written = file_out->append(encode_settings(data_dir)); !written)
    return save_error(written.error());
  if (auto committed = file_out->commit(); !committed) return save_error(committed.error());
  return {};
}

Status save_settings(const Identity& identity, std::string_view data_dir) {
  return save_settings_file(settings_path(identity), data_dir);
}

}  // namespace dpz
