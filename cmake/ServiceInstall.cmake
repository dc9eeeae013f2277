# Installs the library (and the harness and its main, when they are built) with a CMake package,
# so that a consumer writes find_package(service 1.0 CONFIG REQUIRED) and links service::service.
include(CMakePackageConfigHelpers)

set(SERVICE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/service")

install(TARGETS service EXPORT serviceTargets)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/crates/service/include/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
set(SERVICE_PACKAGE_HAS_HARNESS OFF)
if(TARGET service_harness)
  set(SERVICE_PACKAGE_HAS_HARNESS ON)
  install(TARGETS service_harness service_harness_main EXPORT serviceTargets)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/crates/harness/include/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  # Test discovery travels with the harness: serviceConfig.cmake includes it.
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/ServiceDiscoverTests.cmake"
                "${PROJECT_SOURCE_DIR}/cmake/service_discover_tests.cmake" DESTINATION "${SERVICE_PACKAGE_DIR}")
endif()

# service_link_static_runtime(), an opt-in for consumers' own executables.
install(FILES "${PROJECT_SOURCE_DIR}/cmake/ServiceStaticRuntime.cmake" DESTINATION "${SERVICE_PACKAGE_DIR}")
install(EXPORT serviceTargets NAMESPACE service:: DESTINATION "${SERVICE_PACKAGE_DIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/serviceConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/serviceConfig.cmake" INSTALL_DESTINATION "${SERVICE_PACKAGE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/serviceConfigVersion.cmake" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/serviceConfig.cmake" "${PROJECT_BINARY_DIR}/serviceConfigVersion.cmake"
        DESTINATION "${SERVICE_PACKAGE_DIR}")
