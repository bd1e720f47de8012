// The system's texts that the core's suites expect, each system its own.
#pragma once

#include <string>

namespace dpz::test {

// The system's error text for a write aimed at a folder.
std::string folder_in_the_way_text();

}  // namespace dpz::test
