// What /proc says of one process.
#pragma once

#include <string>
#include <string_view>

namespace dpz::platform {

// The file `name` of process `pid` under /proc; empty once the process is
// gone, also when it ends between the open and the read.
std::string read_proc_file(int pid, std::string_view name);

// Whether the process runs: it exists and has not ended (a zombie has).
bool is_alive(int pid);

}  // namespace dpz::platform
