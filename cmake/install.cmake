# Install rules: the shared library with its soname links, the public header,
# a CMake package (find_package(kvn_devkit) -> kvn_devkit::kvn_devkit) and a
# pkg-config file. The static archive and the object libraries are internal
# to the build (tests) and are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvn_devkit)

install(TARGETS kvn_devkit EXPORT kvn_devkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kvn_devkit.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT kvn_devkitTargets
  NAMESPACE kvn_devkit::
  DESTINATION ${KVN_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kvn_devkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kvn_devkitConfig.cmake
  INSTALL_DESTINATION ${KVN_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvn_devkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kvn_devkitConfig.cmake
  ${PROJECT_BINARY_DIR}/kvn_devkitConfigVersion.cmake
  DESTINATION ${KVN_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so that an install
# moved elsewhere (cmake --install --prefix, a staging directory) still works;
# absolute directories are written as they are.
set(KVN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${KVN_PC_DIR}")
  set(KVN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KVN_PC_UP "/${KVN_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" KVN_PC_UP "${KVN_PC_UP}")
  set(KVN_PC_PREFIX "\${pcfiledir}/${KVN_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KVN_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KVN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvn_devkit.pc.in ${PROJECT_BINARY_DIR}/kvn_devkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kvn_devkit.pc DESTINATION ${KVN_PC_DIR})
