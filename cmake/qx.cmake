# Build helpers shared by every folder: one per kind of target.
include(GoogleTest)

option(QX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QX_TSAN "Build with ThreadSanitizer (clang; docs/sanitizers.md)" OFF)
option(QX_FUZZ "Build libFuzzer targets (clang only)" OFF)
option(QX_BUILD_BENCH "Build the benchmarks in bench/" OFF)

set(QX_WARNINGS -Wall -Wextra -Werror=format -Werror=format-security)
# A fuzzing build instruments every library for coverage, so a fuzzer sees the
# code under test and not only its own entry file.
if(QX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QX_TSAN)
  if(QX_SANITIZE OR QX_FUZZ)
    message(FATAL_ERROR "QX_TSAN builds a tree of its own: not with QX_SANITIZE or QX_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every program carries the runtime's missing pthread_mutex_clocklock
  # (tests/support/tsan_clock_shim.cpp) and exports it to the libraries it loads.
  add_library(qx_tsan_clock_shim OBJECT ${PROJECT_SOURCE_DIR}/tests/support/tsan_clock_shim.cpp)
  set(qx_is_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
  link_libraries("$<${qx_is_program}:qx_tsan_clock_shim>")
  add_link_options("$<${qx_is_program}:LINKER:--export-dynamic-symbol=pthread_mutex_clocklock>")
endif()

# QX_PYTHON_HOST: the command that runs a Python test script which loads our
# libraries into its own process (ctypes). Sanitized libraries need the sanitizer
# runtime, which /usr/bin/python3 lacks, so in a sanitized build the dynamic loader
# preloads it for that one process: its --preload, unlike LD_PRELOAD, does not pass
# on to the programs the script starts, which bring their own runtime.
set(QX_PYTHON_HOST /usr/bin/python3)
if(QX_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(qx_runtimes libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(qx_runtimes libasan.so libubsan.so)
  endif()
  set(qx_preload)
  foreach(lib ${qx_runtimes})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "QX_SANITIZE: ${CMAKE_CXX_COMPILER} has no ${lib} to preload into Python")
    endif()
    list(APPEND qx_preload "${path}")
  endforeach()
  string(JOIN ":" qx_preload ${qx_preload})
  find_file(QX_DYNAMIC_LOADER NAMES ld-linux-x86-64.so.2 ld-linux-aarch64.so.1
            PATHS /lib64 /lib /usr/lib64 NO_DEFAULT_PATH)
  if(NOT QX_DYNAMIC_LOADER)
    message(FATAL_ERROR "QX_SANITIZE: no dynamic loader found to preload the sanitizer runtime into Python")
  endif()
  set(QX_PYTHON_HOST ${QX_DYNAMIC_LOADER} --preload ${qx_preload} /usr/bin/python3)
endif()

# Warnings apply to our own targets only, never to imported ones.
function(qx_target_defaults target)
  target_compile_options(${target} PRIVATE ${QX_WARNINGS})
endfunction()

# qx_add_subdirectories(dir...): adds the folders that exist, so work in progress
# in one folder never blocks configuring the others.
macro(qx_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# qx_add_library(name [STATIC|SHARED] SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
function(qx_add_library name)
  cmake_parse_arguments(A "STATIC;SHARED;MODULE" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  qx_target_defaults(${name})
endfunction()

# qx_link_whole_archive(target lib): links every object of the static library
# "lib" into "target", so a program or shared library exports all of its
# QX_EXPORT functions, used or not. Plain linker options rather than CMake's
# WHOLE_ARCHIVE feature, which refuses a library that other dependencies of the
# same target link normally.
function(qx_link_whole_archive target lib)
  add_dependencies(${target} ${lib})
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:${lib}>" "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()

# qx_add_test(name SOURCES ... [LIBS ...] [LABELS ...]): one GoogleTest executable,
# its cases discovered into CTest. Every test gets a fresh QX_ROOT-free environment;
# tests that need a root make their own temporary one.
function(qx_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  qx_target_defaults(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# qx_add_fuzzer(name SOURCES ... LIBS ... CORPUS dir): a libFuzzer target under clang
# with QX_FUZZ, and always a corpus-replay test that feeds every file of the corpus
# to the same entry point (LLVMFuzzerTestOneInput) under the normal compiler.
function(qx_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  qx_target_defaults(${name}_replay)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${A_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300 LABELS "fuzz;sanitize")
endfunction()

# qx_embed_text(out_var symbol file): generates a source file that holds the text
# of "file" (a data file from data/) as `extern const char symbol[]`, so a library
# carries its default data without a runtime root; appends its path to out_var.
function(qx_embed_text out_var symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} QX_EMBED_TEXT)
  file(WRITE ${out}.tmp "// Generated from ${file}; do not edit.\nextern const char ${symbol}[];\nconst char ${symbol}[] = R\"qxdata(${QX_EMBED_TEXT})qxdata\";\n")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()
