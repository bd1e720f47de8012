// Reads zip archives back with independent readers, run as child processes:
// Python's zipfile module and Info-ZIP's zipinfo.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dpz::test {

// The CRC-32 that a zip entry of `bytes` carries.
inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<z_size_t>(bytes.size())));
}

inline int count_occurrences(std::string_view text, std::string_view part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// Runs a shell command and answers its standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

// Every entry as Python's zipfile sees it, with the raw fields of its local
// header, the CRC-32 and size of its data as read back (zipfile checks the
// stored CRC while it reads), and "error" for an archive it refuses.
inline nlohmann::json python_zip_entries(const std::filesystem::path& archive,
                                         const std::string& tz = "UTC") {
  static const char* kScript = R"PY(
import json, struct, sys, zipfile, zlib
try:
    entries = []
    with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as raw:
        for i in z.infolist():
            raw.seek(i.header_offset)
            local = struct.unpack("<IHHHHHIIIHH", raw.read(30))
            data = z.read(i)
            entries.append({
                "name": i.filename, "create_system": i.create_system, "create_version": i.create_version,
                "extract_version": i.extract_version, "flag_bits": i.flag_bits, "compress_type": i.compress_type,
                "external_attr": i.external_attr, "internal_attr": i.internal_attr,
                "date_time": list(i.date_time), "central_extra": i.extra.hex(), "comment": i.comment.hex(),
                "header_offset": i.header_offset, "local_signature": local[0], "local_version": local[1],
                "local_flags": local[2], "local_method": local[3], "local_extra_length": local[10],
                "local_crc": local[6], "local_compressed": local[7], "local_size": local[8],
                "crc": zlib.crc32(data), "size": len(data), "compress_size": i.compress_size,
                "stored_crc": i.CRC})
        print(json.dumps({"entries": entries, "comment": z.comment.hex()}))
except Exception as e:
    print(json.dumps({"error": repr(e)}))
)PY";
  const std::string command = "TZ=" + tz + " python3 -c " + quoted(kScript) + " " + quoted(archive);
  return nlohmann::json::parse(command_output(command), nullptr, false);
}

// zipinfo's verbose listing of the archive, every run of white space made
// one blank ("compression method: deflated").
inline std::string zipinfo_verbose(const std::filesystem::path& archive,
                                   const std::string& tz = "UTC") {
  const std::string listing =
      command_output("TZ=" + tz + " zipinfo -v " + quoted(archive) + " 2>&1");
  std::string squeezed;
  for (const char c : listing) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) {
      squeezed += c;
    } else if (!squeezed.empty() && squeezed.back() != ' ') {
      squeezed += ' ';
    }
  }
  return squeezed;
}

// The fields every entry of a backup archive carries, as zipinfo words them.
inline void expect_backup_entry_fields(const std::string& listing, int entries) {
  for (const char* field : {"Unix file attributes (100644 octal): -rw-r--r--",
                            "file system or operating system of origin: Unix",
                            "version of encoding software: 4.5", "length of extra field: 0 bytes",
                            "extended local header: no", "compression method: deflated"}) {
    EXPECT_EQ(count_occurrences(listing, field), entries) << field << "\n" << listing;
  }
}

}  // namespace dpz::test
