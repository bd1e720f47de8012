// Checks of the storage layer that hold on every system.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/storage.h"

namespace dpz::test {

// Makes a temporary folder "<prefix>..." in `parent`, lets `inside` fill it
// and check what it may, and expects it gone, with its content, once dropped.
inline void expect_temporary_folder_goes_with_its_content(
    const std::filesystem::path& parent, const std::string& prefix,
    const std::function<void(const std::filesystem::path&)>& inside) {
  std::filesystem::path made;
  {
    auto folder = platform::TemporaryFolder::create(parent, prefix);
    ASSERT_TRUE(folder) << folder.error();
    made = folder->path();
    EXPECT_EQ(made.parent_path(), parent);
    EXPECT_TRUE(made.filename().string().starts_with(prefix));
    inside(made);
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace dpz::test
