// Registries the harness must refuse before running anything. The first argument picks one;
// the rest go to the harness.

#include <string_view>

#include "service/harness/harness.hpp"

namespace {

// Picks a registry by the first argument and passes it to run_all with the remaining ones. This
// function's check holds, so a failing run comes from the names and not from a test body.
void passes() { service::harness::check_eq(1, 1); }

constexpr service::harness::TestDescriptor EMPTY_NAME[] = {{.name = "", .function = passes}};
constexpr service::harness::TestDescriptor CONTROL_CHARACTER[] = {{.name = "line\nbreak", .function = passes}};
// The equal names are not neighbours, so comparing adjacent entries would miss them.
constexpr service::harness::TestDescriptor DUPLICATE[] = {
    {.name = "twice", .function = passes},
    {.name = "once", .function = passes},
    {.name = "twice", .function = passes},
};
constexpr service::harness::TestDescriptor DELETE_CHARACTER[] = {{.name = "del\x7f", .function = passes}};
constexpr service::harness::TestDescriptor NOT_UTF8[] = {{.name = "byte\xff", .function = passes}};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc > 1 ? argv[1] : "";
  if (which == "empty") {
    // Shifting by one puts the selector where the program name stood, so the harness does not read
    // it as an argument.
    return service::harness::run_all(EMPTY_NAME, argc - 1, argv + 1);
  }
  if (which == "control") {
    return service::harness::run_all(CONTROL_CHARACTER, argc - 1, argv + 1);
  }
  if (which == "delete") {
    return service::harness::run_all(DELETE_CHARACTER, argc - 1, argv + 1);
  }
  if (which == "utf8") {
    return service::harness::run_all(NOT_UTF8, argc - 1, argv + 1);
  }
  return service::harness::run_all(DUPLICATE, argc - 1, argv + 1);
}
