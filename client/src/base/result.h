// Errors travel as values carrying the exact text the user will see.
#pragma once

#include <expected>
#include <string>

namespace dpz {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace dpz
