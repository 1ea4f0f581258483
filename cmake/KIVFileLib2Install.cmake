# Installation and the CMake package for clients.
#
#   cmake --install <build> --prefix <dir>
#
# puts the server module, the platform library, kivfile and kivregsvr, the public header
# with the platform headers, and a package that another CMake project finds with
#
#   find_package(KIVFileLib2 REQUIRED)
#   target_link_libraries(app PRIVATE KIVFileLib2::KIVFileLib2)
#
# Imported targets: KIVFileLib2::KIVFileLib2 (the header, the class and interface identifiers
# and the platform library: what a client links), KIVFileLib2::platform (the platform library
# alone), KIVFileLib2::server (the loadable module; a client loads it, it never links it),
# KIVFileLib2::kivfile and KIVFileLib2::kivregsvr. KIVFileLib2_MODULE holds the module's path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KIVFileLib2)
set(KIV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KIVFileLib2)
file(RELATIVE_PATH KIV_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

# Installed programs find the platform library, and the module finds it, in the library folder.
# The platform library loads none of our libraries, so it is linked with its installed runpath in
# the build tree too: a build-tree copy (the Python package's) must not keep the padding that
# CMake leaves for a later runpath (":::::::"), whose empty entries the loader reads as the
# working folder.
set_target_properties(kivplatform PROPERTIES EXPORT_NAME platform INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
set(KIV_INSTALLED_TARGETS kivplatform)
if(TARGET kivfileguids)
  set_target_properties(kivfileguids PROPERTIES EXPORT_NAME KIVFileLib2)
  list(APPEND KIV_INSTALLED_TARGETS kivfileguids)
endif()
if(TARGET KIVFileLib2)
  set_target_properties(KIVFileLib2 PROPERTIES EXPORT_NAME server INSTALL_RPATH "$ORIGIN")
  list(APPEND KIV_INSTALLED_TARGETS KIVFileLib2)
endif()
foreach(program kivfile kivregsvr)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${KIV_LIB_FROM_BIN}")
    list(APPEND KIV_INSTALLED_TARGETS ${program})
  endif()
endforeach()

# Everything below is the component "KIVFileLib2" (cmake --install <build> --component KIVFileLib2
# installs it alone).
install(TARGETS ${KIV_INSTALLED_TARGETS}
  EXPORT KIVFileLib2Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT KIVFileLib2
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT KIVFileLib2
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT KIVFileLib2
  INCLUDES DESTINATION ${KIV_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/KIVFileLib2.h DESTINATION ${KIV_INSTALL_INCLUDEDIR} COMPONENT KIVFileLib2)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${KIV_INSTALL_INCLUDEDIR}/platform
  COMPONENT KIVFileLib2
  FILES_MATCHING PATTERN "*.h")
# The type library beside the module, where registration looks when the module's own copy
# cannot be loaded.
if(DEFINED KIVFILE_TLB_PATH)
  install(FILES ${KIVFILE_TLB_PATH} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT KIVFileLib2 OPTIONAL)
endif()

install(EXPORT KIVFileLib2Targets
  NAMESPACE KIVFileLib2::
  DESTINATION ${KIV_INSTALL_CMAKEDIR}
  COMPONENT KIVFileLib2)

if(TARGET KIVFileLib2)
  set(KIV_MODULE_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:KIVFileLib2>)
else()
  set(KIV_MODULE_INSTALL_PATH "")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KIVFileLib2Config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/KIVFileLib2Config.cmake.in.gen
  INSTALL_DESTINATION ${KIV_INSTALL_CMAKEDIR})
# The module's file name is known only when the build is generated.
file(GENERATE
  OUTPUT ${CMAKE_BINARY_DIR}/cmake/KIVFileLib2Config.cmake
  INPUT ${CMAKE_BINARY_DIR}/cmake/KIVFileLib2Config.cmake.in.gen)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/KIVFileLib2ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake/KIVFileLib2Config.cmake
  ${CMAKE_BINARY_DIR}/cmake/KIVFileLib2ConfigVersion.cmake
  DESTINATION ${KIV_INSTALL_CMAKEDIR}
  COMPONENT KIVFileLib2)

# The bundled samples, their generator and its test; they need the fixture writers.
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/examples ${CMAKE_BINARY_DIR}/examples)
endif()
