// Which of the current user's processes the clean-up takes for engines.
#pragma once

#include <string_view>

namespace dpz::platform {

// Whether an executable name is an engine's: it begins with
// "attendance-engine", in any case. A name the system may have cut short
// counts when it matches as far as it goes.
bool is_engine_process_name(std::string_view name, bool may_be_cut = false);

}  // namespace dpz::platform
