#pragma once
// The registry is checked before anything runs. Names must be non-empty, valid UTF-8 without
// control characters, and unique, so that every report and every build system that registers
// tests by name can hold them exactly; tags must be well formed (config/tags.hpp), and a test's
// own timeout no longer than --timeout may give.

#include <span>

#include "service/harness/test_descriptor.hpp"

namespace service::harness {

// Throws a SetupError naming the first name that breaks the rule, and where it was registered.
void check_registry(std::span<const TestDescriptor> registry);

}  // namespace service::harness
