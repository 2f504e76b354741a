# Install rules: the shared object, the headers, an exported CMake target
# (find_package(ktl) gives ktl::ktl) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ktl EXPORT ktlTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The installed library carries no debug sections: they go to a separate
# file beside it, named by a .gnu_debuglink, where the symbolizer (and gdb)
# find them, so backtraces through ktl's own frames still resolve.
option(KTL_INSTALL_SPLIT_DEBUG "Install the debug information as a separate file" ON)
if(KTL_INSTALL_SPLIT_DEBUG)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "KTL_INSTALL_SPLIT_DEBUG needs objcopy (binutils)")
  endif()
  install(CODE "
    set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:ktl>\")
    message(STATUS \"Splitting debug information: \${lib}.debug\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${lib}\" \"\${lib}.debug\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --add-gnu-debuglink=\${lib}.debug \"\${lib}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\${lib}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
endif()
# Public headers include a few internal ones, so the whole header tree goes.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ktl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")

set(KTL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ktl)
install(EXPORT ktlTargets NAMESPACE ktl:: DESTINATION ${KTL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ktlConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ktlConfig.cmake INSTALL_DESTINATION ${KTL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ktlConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ktlConfig.cmake ${PROJECT_BINARY_DIR}/ktlConfigVersion.cmake
        DESTINATION ${KTL_CMAKE_DIR})

# The prefix as seen from the .pc file's directory, so that the prefix is
# chosen at install time (cmake --install --prefix) and may move later.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "ktl's install directories must be relative to the prefix")
endif()
file(RELATIVE_PATH KTL_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ktl.pc.in ${PROJECT_BINARY_DIR}/ktl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ktl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
