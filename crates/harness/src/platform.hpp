#pragma once
// The few operating-system facts the harness needs, kept in one place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace harness::platform {

// Names the calling thread for debuggers and tools, cut to what the system allows.
void name_current_thread(std::string_view name) noexcept;

[[nodiscard]] bool stdout_is_terminal() noexcept;

// The variable's value; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> env_value(const char* name);

// Hardware threads, or 1 when the system does not say.
[[nodiscard]] std::size_t hardware_threads() noexcept;

}  // namespace harness::platform
