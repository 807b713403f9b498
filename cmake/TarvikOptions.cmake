# Compile options shared by every target of the project. Targets link the
# interface library `tarvik_options` instead of setting flags directory-wide.
add_library(tarvik_options INTERFACE)
target_compile_options(tarvik_options INTERFACE -Wall -Wextra)
target_include_directories(tarvik_options INTERFACE ${PROJECT_SOURCE_DIR})

if(TARVIK_SANITIZE)
  set(_san_flags -fsanitize=${TARVIK_SANITIZE} -fno-omit-frame-pointer -g)
  if(TARVIK_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  target_compile_options(tarvik_options INTERFACE ${_san_flags})
  target_link_options(tarvik_options INTERFACE -fsanitize=${TARVIK_SANITIZE})
endif()

# Adds a test executable for a subsystem: every tests/*.cpp of the folder is
# compiled into one binary whose GoogleTest cases are registered with CTest.
function(tarvik_add_tests name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvik_testsupport GTest::gtest GTest::gmock GTest::gtest_main tarvik_options)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
