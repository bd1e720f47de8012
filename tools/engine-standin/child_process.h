// The one helper process the stand-in can start, so that tests can check
// that stopping the engine's process group takes its children along.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Hidden first argument that turns the binary into the sleeper.
inline constexpr const char* kChildSleeperFlag = "--child-sleeper";

// Starts this same executable as a sleeper in our process group, with its
// standard streams on /dev/null so it holds none of our pipes open. The
// sleeper is deliberately not stopped when we exit: ending it is the job
// of whoever ends our process group. It gives up by itself after a few
// minutes so nothing lingers for long. Throws on failure.
pid_t spawn_sleeper(const std::string& argv0, const std::optional<std::string>& pid_file);

// Body of the sleeper; `args` are the arguments after the hidden flag.
int run_sleeper(const std::vector<std::string>& args);

}  // namespace standin
