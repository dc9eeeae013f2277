# service_link_static_runtime(TARGET)
# Links an executable so that it starts fast: fully static where the toolchain can build and run
# such a program (no dynamic loader, no relocations of the shared C++ runtime at every start),
# otherwise with the C++ runtime and libgcc static and the C library shared, otherwise as usual.
# Checked once per build tree, at configure time.
#
# Trade-offs: a bigger binary; a fully static program cannot load shared libraries, and
# sanitizers, which need their runtimes loaded dynamically, are incompatible with it; valgrind
# cannot follow a static program's allocations. Use it for test executables, not for everything.
include_guard(GLOBAL)
include(CheckCXXSourceRuns)

function(service_link_static_runtime target)
  if(NOT DEFINED CACHE{SERVICE_STATIC_LINK_MODE})
    set(probe [=[
      #include <iostream>
      #include <thread>
      int main() { std::thread([] { std::cout << ""; }).join(); return 0; }
    ]=])
    set(CMAKE_REQUIRED_QUIET ON)
    set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
    find_package(Threads REQUIRED)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_runs("${probe}" SERVICE_FULLY_STATIC_RUNS)
    set(mode "shared")
    if(SERVICE_FULLY_STATIC_RUNS)
      set(mode "static")
    else()
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
      check_cxx_source_runs("${probe}" SERVICE_STATIC_CXX_RUNTIME_RUNS)
      if(SERVICE_STATIC_CXX_RUNTIME_RUNS)
        set(mode "static-cxx-runtime")
      endif()
    endif()
    set(SERVICE_STATIC_LINK_MODE "${mode}" CACHE INTERNAL "How service_link_static_runtime links")
    message(STATUS "Static runtime for test executables: ${mode}")
  endif()
  if(SERVICE_STATIC_LINK_MODE STREQUAL "static")
    target_link_options(${target} PRIVATE -static)
  elseif(SERVICE_STATIC_LINK_MODE STREQUAL "static-cxx-runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
