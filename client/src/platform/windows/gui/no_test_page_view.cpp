/*
 * Builds without the test view: it is never requested and none is made.
 */
#include "platform/windows/gui/test_page_view.h"

namespace dpz::win {

bool test_page_view_requested() { return false; }

std::unique_ptr<PageView> make_test_page_view(PageViewEvents) { return nullptr; }

}  // namespace dpz::win
