# Shared build helpers: warning flags, sanitizers, one-call library and test definitions.

set(TAMSU_WARNINGS -Wall -Wextra)
if(TAMSU_WERROR)
  list(APPEND TAMSU_WARNINGS -Werror)
endif()

if(TAMSU_SANITIZE)
  # GCC 12 reports false "maybe uninitialized" optionals under sanitizer instrumentation.
  add_compile_options(-fsanitize=${TAMSU_SANITIZE} -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=${TAMSU_SANITIZE})
  # The instrumented executables hold millions of pointers in their data; as position-independent
  # executables each is relocated when the process starts, over half a second for every test.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
# Extra compile options of the test executables alone, after the build type's: CI compiles them at
# -O0, since compiling is most of its run and the code under test keeps its own optimisation.
set(TAMSU_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test executables")
# Extra properties of every discovered test.
set(TAMSU_TEST_PROPERTIES "")
if(TAMSU_SANITIZE STREQUAL "thread")
  set(TAMSU_TEST_PROPERTIES ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()

# Adds every immediate subdirectory of DIR that holds a CMakeLists.txt.
function(tamsu_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tamsu_library(NAME [DEPS ...] [PRIVATE_DEPS ...])
# Sources: src/*.cpp; public headers: include/. Tests: tests/*.cpp (label unit) and
# tests/integration/*.cpp (label integration), each set built into one executable.
function(tamsu_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(srcs)
    target_compile_options(${name} PRIVATE ${TAMSU_WARNINGS})
  endif()
  tamsu_register_dev_lib(${name})
  tamsu_tests(${name} DEPS ${name} ${ARG_TEST_DEPS})
endfunction()

# tamsu_tests(NAME DEPS ...): the unit and integration test executables of one library.
function(tamsu_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB integ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  # A library whose tests need a start of their own (the program's wiring) has tests/support/main.cpp.
  set(gtest_main GTest::gtest_main)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/main.cpp)
    set(gtest_main GTest::gtest)
  endif()
  if(unit)
    add_executable(${name}_tests ${unit} ${support})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} tamsu_testing tamsu_testing_failure_report ${gtest_main} GTest::gmock)
    target_compile_options(${name}_tests PRIVATE ${TAMSU_WARNINGS} ${TAMSU_TEST_COMPILE_OPTIONS})
    gtest_discover_tests(${name}_tests PROPERTIES LABELS unit ${TAMSU_TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
  endif()
  if(integ)
    add_executable(${name}_integration_tests ${integ} ${support})
    target_include_directories(${name}_integration_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_integration_tests PRIVATE ${ARG_DEPS} tamsu_testing tamsu_testing_failure_report ${gtest_main} GTest::gmock)
    target_compile_options(${name}_integration_tests PRIVATE ${TAMSU_WARNINGS} ${TAMSU_TEST_COMPILE_OPTIONS})
    gtest_discover_tests(${name}_integration_tests PROPERTIES LABELS integration ${TAMSU_TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

include(GoogleTest)

# Every tamsu_library is also linked into the developer tool.
function(tamsu_register_dev_lib name)
  set_property(GLOBAL APPEND PROPERTY TAMSU_DEV_LIBS ${name})
endfunction()

# Real models fetched by scripts/setup for the tests that use them when present.
set(TAMSU_TEST_MODEL_CACHE "/var/cache/tamsu/test-models" CACHE PATH "Folder of the real test models fetched by scripts/setup")
# A cache entry, so that a source package's build can point it at the file it carries (-D).
set(TAMSU_SILERO_TEST_MODEL "${TAMSU_TEST_MODEL_CACHE}/vad-web-0.0.31/silero_vad_v5.onnx" CACHE FILEPATH
    "The Silero voice-activity model the tests use and the program ships in models/vad")
