# Installs the build into a scratch prefix, checks what the install holds,
# then builds the client in CLIENT_SOURCE against the installed package in
# the two ways a user would (a CMake project with find_package, and one
# compiler line with pkg-config) and runs both builds.
# Usage: cmake -DBUILD_DIR= -DWORK_DIR= -DCLIENT_SOURCE= -DCONFIG= -DGENERATOR=
#   -DC_COMPILER= -DC_COMPILER_ID= -DPKG_CONFIG= -DLIBDIR= -DINCLUDEDIR= -DVERSION= -DSOVERSION=
#   [-DSANITIZE=<list>] -P check_install.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The client prints the texts of the log lines it drained: the version line
# that the library writes first, then the error of its refused call.
function(expect_client_output what output)
  if(NOT output MATCHES "^Vantrel SDK version ${VERSION}\nAPI_ERROR\tWrong_parameter")
    message(FATAL_ERROR "${what}: unexpected output:\n${output}")
  endif()
  message(STATUS "${what}: ran against the installed library")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# Exactly these files, nothing else: no static archive, no object files, no
# test or demo program.
string(TOLOWER "${CONFIG}" config_lower)
set(lib ${LIBDIR}/libkvn_devkit.so)
set(package ${LIBDIR}/cmake/kvn_devkit)
set(expected
  ${INCLUDEDIR}/kvn_devkit.h
  ${lib} ${lib}.${SOVERSION} ${lib}.${VERSION}
  ${package}/kvn_devkitConfig.cmake
  ${package}/kvn_devkitConfigVersion.cmake
  ${package}/kvn_devkitTargets.cmake
  ${package}/kvn_devkitTargets-${config_lower}.cmake
  ${LIBDIR}/pkgconfig/kvn_devkit.pc)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed files differ\n expected:\n  ${expected}\n installed:\n  ${installed}")
endif()
# The development link names the soname link, which names the library.
foreach(link ${lib}:libkvn_devkit.so.${SOVERSION} ${lib}.${SOVERSION}:libkvn_devkit.so.${VERSION})
  string(REPLACE ":" ";" link "${link}")
  list(GET link 0 path)
  list(GET link 1 target)
  file(READ_SYMLINK ${prefix}/${path} actual)
  if(NOT actual STREQUAL target)
    message(FATAL_ERROR "${path} points to '${actual}', not to ${target}")
  endif()
endforeach()

# What a client of a sanitized library is built with. A library built with
# AddressSanitizer refuses to run in a plain client: its runtime must come
# first in the program's library list ("ASan runtime does not come first in
# initial library list"). gcc's library names its other runtimes itself, so
# plain clients run against its ThreadSanitizer build. clang leaves every
# runtime to the program and links into a C program only their C parts: its
# clients take the library's sanitizers, and link the runtimes' C++ part
# (the library's vptr checks) with the C++ standard library it needs.
set(sanitizer_flags "")
set(sanitizer_link_flags "")
set(sanitizer_libs "")
if(SANITIZE AND C_COMPILER_ID MATCHES "Clang")
  set(sanitizer_flags -fsanitize=${SANITIZE})
  set(sanitizer_link_flags -fsanitize-link-c++-runtime)
  set(sanitizer_libs -lstdc++)
elseif(SANITIZE MATCHES "address")
  set(sanitizer_flags -fsanitize=${SANITIZE})
endif()
string(REPLACE ";" " " sanitizer_flags_text "${sanitizer_flags}")
string(REPLACE ";" " " sanitizer_link_flags_text "${sanitizer_link_flags}")
string(REPLACE ";" " " sanitizer_libs_text "${sanitizer_libs}")

# 1. CMake: find_package(kvn_devkit) and its imported target.
set(cmake_client ${WORK_DIR}/cmake-client)
run(${CMAKE_COMMAND} -S ${CLIENT_SOURCE} -B ${cmake_client} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_C_FLAGS=${sanitizer_flags_text}"
    "-DCMAKE_EXE_LINKER_FLAGS=${sanitizer_link_flags_text}"
    "-DCMAKE_C_STANDARD_LIBRARIES=${sanitizer_libs_text}"
    -DCMAKE_TRY_COMPILE_PLATFORM_VARIABLES=CMAKE_C_STANDARD_LIBRARIES)
if(NOT run_output MATCHES "kvn_devkit package: ${prefix}/")
  message(FATAL_ERROR "find_package did not take the installed package:\n${run_output}")
endif()
run(${CMAKE_COMMAND} --build ${cmake_client} --config ${CONFIG})
run(${cmake_client}/kvn_client)
expect_client_output("find_package client" "${run_output}")

# 2. pkg-config: one compiler line, the library found at run time through
# the library path.
set(pc_dir ${prefix}/${LIBDIR}/pkgconfig)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
    ${PKG_CONFIG} --cflags --libs kvn_devkit)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
set(pc_client ${WORK_DIR}/pkg-config-client)
run(${C_COMPILER} -std=c99 -pedantic-errors -Wall -Wextra -Werror ${sanitizer_flags}
    ${sanitizer_link_flags} ${CLIENT_SOURCE}/client.c ${pc_flags} ${sanitizer_libs} -o ${pc_client})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${pc_client})
expect_client_output("pkg-config client" "${run_output}")
