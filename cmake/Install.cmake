# `cmake --install BUILD --prefix PREFIX` installs the collision library, the level loader, their
# headers and a package for find_package(veltrane 0.4) with targets veltrane::collision and
# veltrane::level (the loader, with the demo); nothing else is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(veltranePackageDir ${CMAKE_INSTALL_LIBDIR}/cmake/veltrane)

install(TARGETS veltrane_collision EXPORT veltraneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/veltrane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT veltraneTargets NAMESPACE veltrane:: DESTINATION ${veltranePackageDir})

# The level loader, built with the demo, reads XML maps and compressed tile data with these; a
# build without them (the collision library alone) has nothing for its users to find.
if(VELTRANE_DEMO AND NOT EMSCRIPTEN AND NOT (VELTRANE_REPLAY_ONLY AND CMAKE_CROSSCOMPILING))
  set(veltraneLevelDependencies "find_dependency(ZLIB)\nfind_dependency(pugixml)\nfind_dependency(zstd)")
else()
  set(veltraneLevelDependencies "")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/veltraneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/veltraneConfig.cmake INSTALL_DESTINATION ${veltranePackageDir})
# Before 1.0 a new minor version may change the interface, so only the same minor one matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/veltraneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/veltraneConfig.cmake
  ${PROJECT_BINARY_DIR}/veltraneConfigVersion.cmake DESTINATION ${veltranePackageDir})
