# `cmake --install <build> --prefix P` puts the static libraries in P/lib, the
# headers in P/include (<ruvo/...>, <vane/...>) and the package in
# P/lib/cmake/vane, so that another project can say
#   find_package(vane CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE vane::ruvo)
include(CMakePackageConfigHelpers)

set(VANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vane)
get_property(libraries GLOBAL PROPERTY VANE_LIBRARIES)
install(TARGETS ${libraries} EXPORT vaneTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ruvo vane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/generated/vane/settings.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vane)
install(EXPORT vaneTargets NAMESPACE vane:: DESTINATION ${VANE_PACKAGE_DIR})

configure_package_config_file(cmake/vaneConfig.cmake.in ${PROJECT_BINARY_DIR}/vaneConfig.cmake
  INSTALL_DESTINATION ${VANE_PACKAGE_DIR})
# Before 1.0, a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vaneConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vaneConfig.cmake ${PROJECT_BINARY_DIR}/vaneConfigVersion.cmake
  cmake/VaneDependencies.cmake DESTINATION ${VANE_PACKAGE_DIR})
