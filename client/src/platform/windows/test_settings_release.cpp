#include "platform/windows/test_settings.h"

namespace dpz::platform::test_settings {

std::optional<std::filesystem::path> system_folder() { return std::nullopt; }

}  // namespace dpz::platform::test_settings
