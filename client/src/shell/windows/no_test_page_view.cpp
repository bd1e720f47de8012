/*
 * Builds without the test view: it is never requested, creating it answers `made` with an error,
 * and no dialog failure is planned.
 */
#include "shell/windows/test_page_view.h"

namespace dpz::win {

bool test_page_view_requested() { return false; }

void create_test_page_view(PageViewEvents, ProcessFailed, ViewLog, ViewMade made) {
  made(std::unexpected(ViewError{"this build has no test view"}));
}

std::optional<HRESULT> planned_dialog_failure() { return std::nullopt; }

}  // namespace dpz::win
