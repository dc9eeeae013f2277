# service_strict_target(TARGET [DYNAMIC_RUNTIME]): the warning set and source-path mapping every
# target of this project compiles with; executables also link for a fast start
# (service_link_static_runtime) when SERVICE_STATIC_RUNTIME is on, unless DYNAMIC_RUNTIME says
# otherwise (for one that links a library available only as a shared object). Paths recorded by __FILE__ and source locations become relative to the
# repository root, so failure reports name `crates/...` wherever the tree is checked out.
function(service_strict_target target)
  cmake_parse_arguments(PARSE_ARGV 1 strict "DYNAMIC_RUNTIME" "" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND SERVICE_STATIC_RUNTIME AND NOT strict_DYNAMIC_RUNTIME)
    service_link_static_runtime(${target})
  endif()
  if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    # A section per function and object, so that a test executable's link drops what it never
    # calls (service_link_static_runtime links with --gc-sections).
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(SERVICE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
