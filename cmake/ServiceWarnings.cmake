# service_strict_target(TARGET): the warning set and source-path mapping every target of this
# project compiles with. Paths recorded by __FILE__ and source locations become relative to the
# repository root, so failure reports name `crates/...` wherever the tree is checked out.
function(service_strict_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(SERVICE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
