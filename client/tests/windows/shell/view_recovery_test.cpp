// How the shell answers a web view that cannot be made or whose processes
// fail: the retries of a busy user-data folder, the answer to each kind of
// failed process, and the bound on bringing the page back.
#include "shell/windows/view_recovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/win32.h"

namespace dpz::test {
namespace {

using std::chrono::milliseconds;
using win::ViewAction;
using win::ViewProcess;

TEST(ViewCreation, ABusyFolderIsTriedAgainAFewTimesAndOtherFailuresAreFinal) {
  struct Case {
    std::uint32_t code;
    std::vector<std::optional<milliseconds>> delays;  // for attempts 1, 2, ...
  };
  const std::vector<milliseconds> waited{milliseconds(500), milliseconds(1000), milliseconds(2000),
                                         milliseconds(4000)};
  const std::vector<std::optional<milliseconds>> busy{waited[0], waited[1], waited[2], waited[3],
                                                      std::nullopt};
  const std::vector<Case> cases = {
      {0x8007139F, busy},            // in use by another browser
      {0x80070020, busy},            // sharing violation
      {0x80070005, busy},            // access denied while its files are released
      {0x80070002, {std::nullopt}},  // a broken runtime: files missing
      {0x80004005, {std::nullopt}},  // E_FAIL
      {0x8007000E, {std::nullopt}},  // out of memory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_EQ(win::view_creation_retry_delay(c.code, static_cast<int>(i) + 1), c.delays[i])
          << "attempt " << i + 1;
    }
  }
  EXPECT_EQ(win::kViewCreationAttempts, 5);
}

TEST(ViewCreation, ErrorCodesReadAsHresults) {
  const std::string text = win32::hresult_text(static_cast<HRESULT>(0x80070002));
  EXPECT_TRUE(text.ends_with(" (0x80070002)")) << text;
  EXPECT_TRUE(win32::hresult_text(static_cast<HRESULT>(0x8007139F)).ends_with(" (0x8007139F)"));
}

class ViewRecoveryTest : public ::testing::Test {
 protected:
  ViewAction fail(ViewProcess process, milliseconds at) {
    return recovery.process_failed(process, start + at);
  }
  const win::ViewClock::time_point start = win::ViewClock::now();
  win::ViewRecovery recovery;
};

TEST_F(ViewRecoveryTest, EachKindOfFailedProcessHasItsOwnAnswer) {
  struct Case {
    ViewProcess process;
    ViewAction action;
  };
  const std::vector<Case> cases = {
      {ViewProcess::browser, ViewAction::recreate},
      {ViewProcess::renderer, ViewAction::reload},
      {ViewProcess::unresponsive_renderer, ViewAction::reload},
      {ViewProcess::frame_renderer, ViewAction::log_only},
      {ViewProcess::gpu, ViewAction::log_only},
      {ViewProcess::utility, ViewAction::log_only},
      {ViewProcess::other, ViewAction::log_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(win::view_process_name(c.process)));
    win::ViewRecovery fresh;
    EXPECT_EQ(fresh.process_failed(c.process, start), c.action);
  }
}

TEST_F(ViewRecoveryTest, OneRecreationAtATimeWhateverTheDeadViewStillReports) {
  EXPECT_EQ(fail(ViewProcess::browser, milliseconds(0)), ViewAction::recreate);
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(1)), ViewAction::log_only);
  EXPECT_EQ(fail(ViewProcess::browser, milliseconds(2)), ViewAction::log_only);
  recovery.recreation_ended();
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(3)), ViewAction::reload);
}

TEST_F(ViewRecoveryTest, AFewRecoveriesInAMinuteThenTheClientGivesUpForGood) {
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(0)), ViewAction::reload);
  EXPECT_EQ(fail(ViewProcess::browser, milliseconds(10'000)), ViewAction::recreate);
  recovery.recreation_ended();
  // GPU failures are the runtime's to mend: they count for nothing.
  EXPECT_EQ(fail(ViewProcess::gpu, milliseconds(15'000)), ViewAction::log_only);
  EXPECT_EQ(fail(ViewProcess::unresponsive_renderer, milliseconds(20'000)), ViewAction::reload);
  // The first of the three is a minute old now: one more is allowed.
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(60'000)), ViewAction::reload);
  EXPECT_FALSE(recovery.gave_up());
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(61'000)), ViewAction::give_up);
  EXPECT_TRUE(recovery.gave_up());
  // Said once; later failures are only logged, even much later.
  EXPECT_EQ(fail(ViewProcess::renderer, milliseconds(62'000)), ViewAction::log_only);
  EXPECT_EQ(fail(ViewProcess::browser, milliseconds(600'000)), ViewAction::log_only);
}

}  // namespace
}  // namespace dpz::test
