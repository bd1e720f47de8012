// Setting the tests' environment variables, each system its own way.
#pragma once

#include <optional>
#include <string>

namespace dpz::test {

// Sets `name` to `value`, or unsets it for nullopt.
void set_test_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace dpz::test
