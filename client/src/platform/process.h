// A child process started by the client.
#pragma once

#include "core/result.h"

namespace dpz {

class ChildHandle {
 public:
  virtual ~ChildHandle() = default;  // releasing a handle never stops the child

  // Ends the child together with the processes it started.
  virtual Status kill() = 0;
  virtual int pid() const = 0;
};

}  // namespace dpz
