# Installation: header, shared and static library, pkg-config file, CMake package, tools and
# manual pages, laid out by GNUInstallDirs.  Every version below is the project version.
#
#   cmake --install build --prefix P
#   pkg-config:  PKG_CONFIG_PATH=P/lib/pkgconfig pkg-config --cflags --libs zuldec
#                (--static for libzuldec.a)
#   CMake:       find_package(zuldec 0.1 REQUIRED) -> zuldec::zuldec (shared),
#                zuldec::zuldec_static (static, defines ZULDEC_STATIC)
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(ZULDEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zuldec)

install(FILES ${CMAKE_SOURCE_DIR}/include/zuldec.h ${CMAKE_SOURCE_DIR}/include/zuldec_threads.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zuldec zuldec_static EXPORT zuldecTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zuldecTargets NAMESPACE zuldec:: DESTINATION ${ZULDEC_CMAKE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zuldecConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zuldecConfig.cmake INSTALL_DESTINATION ${ZULDEC_CMAKE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zuldecConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zuldecConfig.cmake ${CMAKE_BINARY_DIR}/zuldecConfigVersion.cmake
  DESTINATION ${ZULDEC_CMAKE_DIR})

# pkg-config: paths found from the file's own place, so that the prefix given to
# cmake --install holds (an absolute library directory is taken as it is).
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(ZULDEC_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ZULDEC_PC_PREFIX "\${pcfiledir}/${up}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(ZULDEC_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(ZULDEC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(ZULDEC_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(ZULDEC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The name to link: the import library of ZulDec.dll on Windows.
if(WIN32)
  set(ZULDEC_PC_LIBNAME ZulDec)
else()
  set(ZULDEC_PC_LIBNAME zuldec)
endif()
# What libzuldec.a needs beyond itself: the C++ runtime and the maths library.
set(ZULDEC_PC_LIBS_PRIVATE "-lstdc++ -lm -lpthread")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zuldec.pc.in ${CMAKE_BINARY_DIR}/zuldec.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zuldec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The tools and their manual pages (kept in man/, the version filled in here).
if(ZULDEC_TOOLS)
  install(TARGETS zuldec_cli zulenc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(page zuldec.1 zulenc.1)
    configure_file(${CMAKE_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

# The licence and the README, where the GStreamer plugin's origin URL points.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
