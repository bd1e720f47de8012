#include "child_process.h"

#include "posix_util.h"
#include "utf8_path.h"

#include <unistd.h>
#include <chrono>
#include <thread>

namespace standin {

namespace {

constexpr auto kSleeperLifetime = std::chrono::minutes(5);

}  // namespace

int run_sleeper(const std::vector<std::string>& args) {
  if (!args.empty()) {
    try {
      append_line(path_from_utf8(args[0]), std::to_string(::getpid()) + "\n");
    } catch (const std::exception&) {
      // Nobody is listening on our stderr; carry on sleeping.
    }
  }
  std::this_thread::sleep_for(kSleeperLifetime);
  return 0;
}

}  // namespace standin
