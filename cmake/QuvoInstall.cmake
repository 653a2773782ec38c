# What `cmake --install` puts under the prefix: the shared library, the public headers, the
# motion stream library, the quvo command-line tool, a CMake package (find_package(quvo) ->
# quvo::quvo, quvo::quvo_stream), the pkg-config file quvo.pc and the Python package
# (<libdir>/python3/site-packages/quvo, which finds the library of its prefix by itself).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Inside the build tree the headers come from the source tree; once installed, from the
# prefix.
set_target_properties(quvo PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS quvo quvo_stream EXPORT quvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quvo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/quvo DESTINATION ${CMAKE_INSTALL_LIBDIR}/python3/site-packages
  PATTERN __pycache__ EXCLUDE)
if(TARGET quvo_tool)
  install(TARGETS quvo_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(QUVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quvo)
install(EXPORT quvoTargets NAMESPACE quvo:: DESTINATION ${QUVO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quvoConfig.cmake INSTALL_DESTINATION ${QUVO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quvoConfig.cmake ${PROJECT_BINARY_DIR}/quvoConfigVersion.cmake
  DESTINATION ${QUVO_CMAKE_DIR})

# The .pc file names its prefix relative to its own place, so the install can move.
set(QUVO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUVO_PC_PREFIX_FROM_PCDIR /${QUVO_PC_DIR} /)
string(REGEX REPLACE "/$" "" QUVO_PC_PREFIX_FROM_PCDIR "${QUVO_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quvo.pc.in ${PROJECT_BINARY_DIR}/quvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quvo.pc DESTINATION ${QUVO_PC_DIR})
