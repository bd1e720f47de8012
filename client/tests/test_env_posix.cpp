/*
 * Sets a test's environment variable with setenv, overwriting any earlier value, or removes it
 * with unsetenv.
 */
#include <stdlib.h>

#include "test_env.h"

namespace dpz::test {

void set_test_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace dpz::test
