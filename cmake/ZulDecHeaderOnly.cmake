# The header-only libraries the tools use (CLI11, nlohmann_json), as targets.  A native build
# takes their CMake packages; a cross build (the Windows tools) that finds none in its own root
# takes the build machine's headers, copied into the build folder so that nothing else of the
# build machine's include folder is seen.
include_guard(GLOBAL)

function(zuldec_header_only target package header)
  if(TARGET ${target})
    return()
  endif()
  find_package(${package} CONFIG QUIET)
  if(TARGET ${target})
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} CONFIG REQUIRED)
    return()
  endif()
  find_path(ZULDEC_HOST_${package}_INCLUDE ${header} PATHS /usr/include /usr/local/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZULDEC_HOST_${package}_INCLUDE)
    message(FATAL_ERROR "${package} (${header}) not found: scripts/install-deps.sh installs it")
  endif()
  get_filename_component(top ${header} DIRECTORY)
  set(copy ${CMAKE_BINARY_DIR}/host-headers)
  file(COPY ${ZULDEC_HOST_${package}_INCLUDE}/${top} DESTINATION ${copy})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${copy})
endfunction()

zuldec_header_only(CLI11::CLI11 CLI11 CLI/CLI.hpp)
zuldec_header_only(nlohmann_json::nlohmann_json nlohmann_json nlohmann/json.hpp)
