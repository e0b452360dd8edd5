# What `cmake --install` puts in place: the public header and the library,
# the stand-in quote library with its header (so that callers can test their
# code without the client), tadata, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QODUVORIZODO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qoDUVoriZodo)

if(NOT WIN32 AND NOT APPLE)
  # The installed library finds the stand-in beside it.
  set_target_properties(qoDUVoriZodo PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS qoDUVoriZodo qoDuzudIvo2 EXPORT qoDUVoriZodoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qoDUVoriZodo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The stand-in's header in a folder of its own, so that it cannot shadow the
# real quote library's header in a shared include folder.
install(FILES ${PROJECT_SOURCE_DIR}/quote/include/qoDuzudIvo2.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qoDuzudIvo2)
if(TARGET tadata)
  install(TARGETS tadata RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  # The compiler's runtime DLLs that the library and its callers share.
  install(FILES ${QODUVORIZODO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# find_package(qoDUVoriZodo CONFIG) gives qoDUVoriZodo::qoDUVoriZodo and
# qoDUVoriZodo::qoDuzudIvo2.
install(EXPORT qoDUVoriZodoTargets NAMESPACE qoDUVoriZodo::
  DESTINATION ${QODUVORIZODO_CMAKE_DIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/qoDUVoriZodoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qoDUVoriZodoConfig.cmake
  INSTALL_DESTINATION ${QODUVORIZODO_CMAKE_DIR})
# Same major version; the check also refuses a build of another pointer
# width (the library is built per architecture).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/qoDUVoriZodoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qoDUVoriZodoConfig.cmake
              ${PROJECT_BINARY_DIR}/qoDUVoriZodoConfigVersion.cmake
  DESTINATION ${QODUVORIZODO_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so it stays right for
# `cmake --install --prefix` and DESTDIR.
set(QODUVORIZODO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QODUVORIZODO_PC_DIR}")
  set(QODUVORIZODO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QODUVORIZODO_PC_UP "/${QODUVORIZODO_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" QODUVORIZODO_PC_UP "${QODUVORIZODO_PC_UP}")
  set(QODUVORIZODO_PC_PREFIX "\${pcfiledir}/${QODUVORIZODO_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QODUVORIZODO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QODUVORIZODO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qoDUVoriZodo.pc.in
  ${PROJECT_BINARY_DIR}/qoDUVoriZodo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qoDUVoriZodo.pc
  DESTINATION ${QODUVORIZODO_PC_DIR})
