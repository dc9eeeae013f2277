# service_link_static_runtime(TARGET)
# Links an executable so that it starts fast: fully static where the toolchain can build and run
# such a program (no dynamic loader, no relocations of the shared C++ runtime at every start),
# otherwise with the C++ runtime and libgcc static and the C library shared, otherwise as usual.
# Checked at configure time (service_static_link_mode, below).
#
# Trade-offs: a bigger binary; a fully static program cannot load shared libraries, and
# sanitizers, which need their runtimes loaded dynamically, are incompatible with it; valgrind
# cannot follow a static program's allocations. Use it for test executables, not for everything.
include_guard(GLOBAL)
include(CheckCXXSourceRuns)

# service_static_link_mode(VARIABLE)
# Sets VARIABLE to how a threaded C++ program of this build links and runs: "static" (fully
# static), "static-cxx-runtime" (the C++ runtime and libgcc static) or "shared". Probed with the
# build's compiler and flags, so sanitizer flags in CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS,
# whose runtimes cannot be linked statically, fall back here instead of failing the build. Probed
# once per build tree, and again when the compiler or those flags change.
function(service_static_link_mode variable)
  set(probed_with "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_FLAGS}|${CMAKE_EXE_LINKER_FLAGS}")
  if(NOT DEFINED CACHE{SERVICE_STATIC_LINK_MODE} OR NOT "$CACHE{SERVICE_STATIC_LINK_PROBED_WITH}" STREQUAL probed_with)
    unset(SERVICE_FULLY_STATIC_RUNS CACHE)
    unset(SERVICE_STATIC_CXX_RUNTIME_RUNS CACHE)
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
    set(SERVICE_STATIC_LINK_PROBED_WITH "${probed_with}" CACHE INTERNAL "What SERVICE_STATIC_LINK_MODE was probed with")
    message(STATUS "Static runtime for test executables: ${mode}")
  endif()
  set(${variable} "${SERVICE_STATIC_LINK_MODE}" PARENT_SCOPE)
endfunction()

function(service_link_static_runtime target)
  service_static_link_mode(mode)
  if(mode STREQUAL "static")
    target_link_options(${target} PRIVATE -static)
  elseif(mode STREQUAL "static-cxx-runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # A static runtime brings whole archive members; dropping the sections nothing refers to keeps
  # the code a start touches denser (the kernel maps a file's pages 64 KiB around each fault), so
  # the peak resident memory of a start falls with the size of the text.
  if(NOT mode STREQUAL "shared")
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
endfunction()
