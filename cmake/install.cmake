# Install rules: the shared object, the headers, an exported CMake target
# (find_package(ktl) gives ktl::ktl) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ktl EXPORT ktlTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

configure_file(${PROJECT_SOURCE_DIR}/cmake/ktl.pc.in ${PROJECT_BINARY_DIR}/ktl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ktl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
