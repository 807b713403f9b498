# Compile options shared by every target of the project. Targets link the
# interface library `tarvik_options` instead of setting flags directory-wide.
add_library(tarvik_options INTERFACE)
target_compile_options(tarvik_options INTERFACE -Wall -Wextra)
# Debug information is stored compressed: the sanitizer, cross and fuzzing
# builds side by side would otherwise take several times the disk (a build
# with AddressSanitizer needs about a third of the room this way). The
# sanitizers' reports, addr2line and gdb read the compressed sections.
target_compile_options(tarvik_options INTERFACE -gz)
target_link_options(tarvik_options INTERFACE -gz)

# Each library's headers are reachable only through the library: a folder's
# headers, included as "<folder>/<file>.h", lie on the include path of the
# folder's library and of everything that links it, and of nothing else. The
# path is a folder of the build tree holding one link to the source folder,
# so a library that includes the header of a library it does not link fails
# to build. Called in the folder's CMakeLists.txt after the library is added.
function(tarvik_headers target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(_parent ${_root}/${_folder} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  if(NOT IS_SYMLINK ${_root}/${_folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_root}/${_folder} SYMBOLIC)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
  endif()
endfunction()

if(TARVIK_SANITIZE)
  set(_san_flags -fsanitize=${TARVIK_SANITIZE} -fno-omit-frame-pointer -g)
  if(TARVIK_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  target_compile_options(tarvik_options INTERFACE ${_san_flags})
  target_link_options(tarvik_options INTERFACE -fsanitize=${TARVIK_SANITIZE})
  # The test binaries of this build are linked at fixed addresses: as
  # position-independent executables each carried some 100 MB of relocations
  # for the sanitizers' own data. (ThreadSanitizer keeps the default.)
  if(TARVIK_SANITIZE MATCHES "address")
    target_link_options(tarvik_options INTERFACE -no-pie)
  endif()
endif()

# Adds a test executable for a subsystem: every tests/*.cpp of the folder is
# compiled into one binary whose GoogleTest cases are registered with CTest,
# each with a limit of TIMEOUT seconds (120 unless given) and labelled with the
# binary's name (ctest -L kinematics_tests runs one subsystem's tests).
function(tarvik_add_tests name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvik_testsupport GTest::gtest GTest::gmock GTest::gtest_main tarvik_options)
  # The tests find their fixtures and the samples below the source tree by
  # this absolute path: __FILE__ can be relative to the build folder (a
  # compiler cache with a base folder rewrites the paths it compiles with).
  target_compile_definitions(${name} PRIVATE TARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${name})
endfunction()

# libFuzzer targets. With TARVIK_FUZZ every library is instrumented for
# coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and tarvik_add_fuzzers() turns each <folder>/fuzz/*.cpp into a fuzzer
# executable named after the file, linked against the folder's library.
# Build them all with the target `tarvik_fuzzers` (scripts/fuzz.sh).
if(TARVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVIK_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(TARVIK_SANITIZE)
    message(FATAL_ERROR "TARVIK_FUZZ brings its own sanitizers; leave TARVIK_SANITIZE empty")
  endif()
  set(_fuzz_sanitizers address,undefined)
  target_compile_options(tarvik_options INTERFACE -fsanitize=fuzzer-no-link,${_fuzz_sanitizers}
                                                  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(tarvik_options INTERFACE -fsanitize=${_fuzz_sanitizers})
  add_custom_target(tarvik_fuzzers)
  set(TARVIK_FUZZER_DIR ${PROJECT_BINARY_DIR}/fuzzers)
endif()

# Called once from the top level after every folder was added: finds every
# <folder>/fuzz/*.cpp one or two levels below the source tree (programs/,
# tools/netconfig/); the folder's library is the target named after the
# folder path with "/" replaced by "_" (programs -> programs,
# tools/netconfig -> tools_netconfig).
function(tarvik_add_fuzzers)
  file(GLOB _sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*/fuzz/*.cpp
       ${PROJECT_SOURCE_DIR}/*/*/fuzz/*.cpp)
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "^build/")
      continue()
    endif()
    get_filename_component(_fuzz_dir ${_source} DIRECTORY)
    get_filename_component(_folder ${_fuzz_dir} DIRECTORY)
    string(REPLACE "/" "_" _library ${_folder})
    if(NOT TARGET ${_library})
      message(FATAL_ERROR "${_source}: no library target '${_library}' to link")
    endif()
    get_filename_component(_name ${_source} NAME_WE)
    add_executable(${_name} ${PROJECT_SOURCE_DIR}/${_source})
    target_link_libraries(${_name} PRIVATE ${_library} tarvik_testsupport tarvik_options)
    target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARVIK_FUZZER_DIR})
    add_dependencies(tarvik_fuzzers ${_name})
  endforeach()
endfunction()

# Sets VAR to the path a test starts the program TARGET with. In a cross build
# whose programs run under an emulator (CMAKE_CROSSCOMPILING_EMULATOR) that is
# a launcher script beside the program that runs it in the emulator, so a test
# (or a program it starts) can spawn it like a native one. qemu-user hands the
# program the name the launcher was started by as argv[0] (-0), as the system
# would: a program started through a link to the launcher finds the files
# beside the link, not those beside the build's program.
function(tarvik_program_path var target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(_launcher ${CMAKE_CURRENT_BINARY_DIR}/${target}.emulated)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" _emulator)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _emulator_program)
    set(_name "")
    if(_emulator_program MATCHES "qemu-[^/]*$")
      set(_name " -0 \"$0\"")
    endif()
    file(GENERATE OUTPUT ${_launcher}
         CONTENT "#!/bin/sh\nexec \"${_emulator}\"${_name} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${var} ${_launcher} PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
