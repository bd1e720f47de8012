// The supervisor on Windows runs the real stand-in as attendance-engine.exe
// on a data folder whose name is outside every ANSI code page.
#include <gtest/gtest.h>

#include "core/engine_log.h"
#include "core/folders.h"
#include "windows_engine_support.h"

namespace dpz::test {
namespace {

class WindowsSupervision : public WindowsEngineFixture {
 protected:
  WindowsSupervision() { env.set("STANDIN_CRLF", "1"); }

  std::string log() { return read_file(data / "engine.log"); }
};

TEST_F(WindowsSupervision, TheEngineStartsOnTheDataFolderAndAnnouncesItsPort) {
  app.engine.start();
  ASSERT_TRUE(wait_until([&] { return app.engine.port() != 0; }));
  // The output line itself is logged once its port is taken.
  ASSERT_TRUE(wait_until([&] { return log().find("engine: Stdout(") != std::string::npos; }));
  const std::string text = log();
  EXPECT_NE(text.find("starting engine with data folder " + platform::path_text(data) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("engine bound port " + std::to_string(app.engine.port()) + "\n"),
            std::string::npos);
  // The port line's carriage return and line feed stand in the log as codes.
  EXPECT_NE(text.find(", 13, 10])\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "client.json"));

  const auto pid = app.engine.child_pid();
  ASSERT_TRUE(pid);
  app.engine.stop();
  EXPECT_FALSE(is_running(*pid));
  EXPECT_TRUE(wait_until([&] { return !app.engine.running(); }));
  EXPECT_NE(log().find("engine: Terminated("), std::string::npos);
}

TEST_F(WindowsSupervision, AnEngineThatEndsIsStartedAgain) {
  env.set("STANDIN_EXIT_AFTER", "1");
  app.engine.set_retry_pause(std::chrono::milliseconds(200));
  app.engine.start();
  ASSERT_TRUE(wait_until([&] {
    const std::string text = log();
    std::size_t starts = 0;
    for (auto at = text.find("engine started"); at != std::string::npos;
         at = text.find("engine started", at + 1)) {
      ++starts;
    }
    return starts >= 2;
  }));
  EXPECT_NE(log().find("engine exited; restarting in 3 seconds"), std::string::npos);
}

}  // namespace
}  // namespace dpz::test
