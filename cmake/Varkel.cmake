# Shared build rules: warnings, sanitizers, and helpers for libraries, tests,
# benchmarks and fuzz targets.

add_library(varkel_options INTERFACE)
target_compile_options(varkel_options INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(varkel_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Coverage feedback must reach the libraries behind each fuzz target, not
# only the target's own file.
if(VARKEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VARKEL_SANITIZE)
  string(REPLACE ";" "," _varkel_san "${VARKEL_SANITIZE}")
  add_compile_options(-fsanitize=${_varkel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_varkel_san})
endif()

# varkel_library(NAME <target> SOURCES ... DEPS ...)
# A library target for one source folder; header-only when it has no sources.
function(varkel_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${A_NAME} STATIC ${A_SOURCES})
    target_link_libraries(${A_NAME} PUBLIC varkel_options ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_link_libraries(${A_NAME} INTERFACE varkel_options ${A_DEPS})
  endif()
endfunction()

# varkel_test(NAME <exe> SOURCES ... DEPS ... LABELS ... [TIMEOUT s])
# A GoogleTest program whose cases are registered with CTest one by one.
function(varkel_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE varkel_options GTest::gtest GTest::gtest_main GTest::gmock ${A_DEPS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Discovered tests cannot carry a list property, so several labels become
  # one joined label; ctest's -L/-LE are regular expressions and still match
  # each part (-LE gui leaves out "browser-gui").
  string(REPLACE ";" "-" _labels "${A_LABELS}")
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# varkel_bench(NAME <exe> SOURCES ... DEPS ...)
function(varkel_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE varkel_options benchmark::benchmark ${A_DEPS})
endfunction()

# varkel_fuzz(NAME fuzz_<what> SOURCES ... DEPS ...)
function(varkel_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${A_NAME} PRIVATE varkel_options ${A_DEPS})
endfunction()
