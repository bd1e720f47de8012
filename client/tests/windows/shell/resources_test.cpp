// The client's resources, read back from the built program: the icon group
// of six PNG frames, the version block and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Both macros are wide literals joined at compile time, so the path is relative to the tests'
// working folder.
std::wstring client_path() { return std::wstring(DPZ_BUILD_DIR_NAME L"/" DPZ_CLIENT_EXE); }

struct Module {
  // LOAD_LIBRARY_AS_DATAFILE maps the program for its resources without running its code. The
  // handle is null when the file cannot be loaded.
  Module() : handle(LoadLibraryExW(client_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
  // Returns the resource's raw bytes, or an empty string when it is not found. FindResourceW takes
  // the name before the type, the reverse of this method's order.
  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(handle, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(handle, found);
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(handle, found));
  }
  HMODULE handle;
};

#pragma pack(push, 2)
// One entry of the group-icon directory, packed to 2 bytes so that its 14 bytes (4 + 2 + 2 + 4 +
// 2) match the resource's layout.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ClientResources, IconGroupHoldsSixPngFrames) {
  Module client;
  ASSERT_TRUE(client.handle);
  const std::string group = client.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // The group's header is three WORDs (reserved, type, count), so the count is at byte 4 and entry
  // i starts at 6 + 14 * i.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 6);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
    EXPECT_EQ(entry.bits, 32);
    // A width byte of 0 stands for 256 pixels.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    const std::string frame = client.resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    // A frame stored as PNG begins with these four bytes of the PNG signature.
    EXPECT_EQ(frame.substr(0, 4), "\x89PNG") << "frame " << sizes.back();
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(ClientResources, VersionBlockNamesTheProduct) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(client_path().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(client_path().c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" gives the fixed-size version record.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  const std::vector<std::pair<std::wstring, std::wstring>> values = {
      {L"CompanyName", L"dunothpravikzorvat"},
      {L"FileDescription", L"DPZ Attendance"},
      {L"ProductName", L"DPZ Attendance"}};
  for (const auto& [key, expected] : values) {
    wchar_t* text = nullptr;
    // 000004b0: language 0000 with code page 0x04B0 (1200, UTF-16), the only string table looked
    // up.
    const std::wstring path = L"\\StringFileInfo\\000004b0\\" + key;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), expected);
  }
  wchar_t* file_version = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004b0\\FileVersion",
                             reinterpret_cast<void**>(&file_version), &length));
  // std::stoi reads the leading digits of FileVersion, so that number must equal the major version
  // in the high word of dwFileVersionMS.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), std::stoi(std::wstring(file_version)));
}

TEST(ClientResources, ManifestAsksOnlyForCommonControls) {
  Module client;
  const std::string manifest = client.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  // None of these manifest elements may appear anywhere in the text.
  for (const char* absent : {"trustInfo", "dpiAware", "supportedOS", "longPathAware"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
