# The data layer's libraries for the mingw-w64 cross build, as the targets the
# native build gets from find_package and pkg-config:
#
#   SQLite::SQLite3, PkgConfig::LIBPQ   static, staged by scripts/build-win-deps.sh
#                                       in OM_WIN_DEPS_PREFIX (libpq without SSL);
#   nlohmann_json::nlohmann_json,       header-only, the system's own headers seen
#   CLI11::CLI11                        through a folder of their own, because
#                                       -I/usr/include would put glibc's headers
#                                       before mingw's;
#   Threads::Threads                    winpthreads.
#
# A prefix without its stamp stops the configuration with the command that
# builds it.
set(OM_WIN_DEPS_PREFIX "" CACHE PATH
    "Folder of the cross-built SQLite and libpq (scripts/build-win-deps.sh prints it)")
if(NOT OM_WIN_DEPS_PREFIX)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-win-deps.sh --prefix
                  OUTPUT_VARIABLE _om_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(OM_WIN_DEPS_PREFIX ${_om_prefix} CACHE PATH "" FORCE)
endif()
if(NOT EXISTS ${OM_WIN_DEPS_PREFIX}/stamp)
  message(FATAL_ERROR "The Windows dependencies are not staged in ${OM_WIN_DEPS_PREFIX}; "
                      "run: bash scripts/build-win-deps.sh")
endif()

find_package(Threads REQUIRED)

add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${OM_WIN_DEPS_PREFIX}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${OM_WIN_DEPS_PREFIX}/include)

add_library(PkgConfig::LIBPQ STATIC IMPORTED)
set_target_properties(PkgConfig::LIBPQ PROPERTIES
  IMPORTED_LOCATION ${OM_WIN_DEPS_PREFIX}/lib/libpq.a
  INTERFACE_INCLUDE_DIRECTORIES ${OM_WIN_DEPS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "secur32;ws2_32;shell32;advapi32")

set(_om_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_om_host_headers})
foreach(_dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing (scripts/install-deps.sh installs it)")
  endif()
  if(NOT EXISTS ${_om_host_headers}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${_om_host_headers}/${_dir} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_om_host_headers})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_om_host_headers})
