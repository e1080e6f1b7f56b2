# The C library: the codec, the image files and the API over them, compiled once more as
# position-independent code with every symbol hidden but the nuvolk_
# functions. The program keeps linking the codec of nuvolk_codec.
find_package(Threads REQUIRED)
file(GLOB API_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/api/*.cpp)
add_library(nuvolk_library_objects OBJECT ${COMMON_SOURCES} ${CODEC_SOURCES} ${IMAGE_SOURCES} ${API_SOURCES})
target_include_directories(nuvolk_library_objects PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(nuvolk_library_objects PRIVATE PkgConfig::SPNG GIF::GIF ZLIB::ZLIB)
set_target_properties(nuvolk_library_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

set(NUVOLK_INCLUDE_INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

add_library(nuvolk_shared SHARED $<TARGET_OBJECTS:nuvolk_library_objects>)
target_include_directories(nuvolk_shared INTERFACE ${NUVOLK_INCLUDE_INTERFACE})
target_link_libraries(nuvolk_shared PRIVATE Threads::Threads PkgConfig::SPNG GIF::GIF ZLIB::ZLIB)
set_target_properties(nuvolk_shared PROPERTIES
  OUTPUT_NAME nuvolk
  EXPORT_NAME nuvolk
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/nuvolk.map)
# Template code of the standard library keeps default visibility even under
# -fvisibility=hidden; the version script keeps it out of the dynamic table.
target_link_options(nuvolk_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/nuvolk.map)
if(NOT NUVOLK_SANITIZE)
  # Sanitizer runtimes come with the program, not with the library.
  target_link_options(nuvolk_shared PRIVATE -Wl,--no-undefined)
endif()

# A C program that links the static library also needs the C++ runtime,
# which the C++ linker would have added by itself, and the image libraries
# (by name once installed: the system's own).
add_library(nuvolk_static STATIC $<TARGET_OBJECTS:nuvolk_library_objects>)
target_include_directories(nuvolk_static INTERFACE ${NUVOLK_INCLUDE_INTERFACE})
target_link_libraries(nuvolk_static INTERFACE Threads::Threads $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++> m
  $<BUILD_INTERFACE:PkgConfig::SPNG> $<BUILD_INTERFACE:GIF::GIF> $<BUILD_INTERFACE:ZLIB::ZLIB>
  $<INSTALL_INTERFACE:spng> $<INSTALL_INTERFACE:gif> $<INSTALL_INTERFACE:z>)
set_target_properties(nuvolk_static PROPERTIES OUTPUT_NAME nuvolk EXPORT_NAME nuvolk_static)

add_library(nuvolk::nuvolk ALIAS nuvolk_shared)
add_library(nuvolk::nuvolk_static ALIAS nuvolk_static)

# Installation: libraries, header, man page, CMake package and pkg-config
# file. Both package files find the prefix from where they are installed, so
# "cmake --install --prefix" may move the tree anywhere.
set(NUVOLK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuvolk)
install(TARGETS nuvolk_shared nuvolk_static EXPORT nuvolkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/nuvolk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/nuvolk.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(EXPORT nuvolkTargets NAMESPACE nuvolk:: DESTINATION ${NUVOLK_CMAKE_DIR})

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/nuvolkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/nuvolkConfig.cmake INSTALL_DESTINATION ${NUVOLK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/nuvolkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/nuvolkConfig.cmake ${CMAKE_BINARY_DIR}/nuvolkConfigVersion.cmake
  DESTINATION ${NUVOLK_CMAKE_DIR})

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(NUVOLK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(NUVOLK_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(NUVOLK_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH NUVOLK_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" NUVOLK_PC_UP "${NUVOLK_PC_UP}")
  set(NUVOLK_PC_PREFIX "\${pcfiledir}/${NUVOLK_PC_UP}")
  set(NUVOLK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(NUVOLK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/nuvolk.pc.in ${CMAKE_BINARY_DIR}/nuvolk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/nuvolk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

enable_language(C)
add_subdirectory(${CMAKE_SOURCE_DIR}/examples ${CMAKE_BINARY_DIR}/examples)
