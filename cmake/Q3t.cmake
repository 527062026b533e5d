# Build rules shared by every folder. One place for warnings, sanitizers, static linking of the
# Windows modules, version resources and the test registration of each tier.

option(Q3T_SANITIZE "Build host code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(Q3T_FUZZ "Build libFuzzer targets (needs clang)" OFF)
set(Q3T_OUT_ROOT "${CMAKE_SOURCE_DIR}/out" CACHE PATH "Where ./q3t build leaves the deliverables")

set(Q3T_WINDOWS ${WIN32})
if(Q3T_WINDOWS)
  if(NOT DEFINED Q3T_BITS)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(Q3T_BITS 64)
    else()
      set(Q3T_BITS 32)
    endif()
  endif()
  # Modules are found by LoadLibrary next to the test programs: one runtime folder per build.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")
  set(CMAKE_STATIC_LIBRARY_PREFIX "lib")
  set(Q3T_OUT_DIR ${Q3T_OUT_ROOT}/win${Q3T_BITS})
  # The simulated DAW, editor and link tools: what the tests and the demo run, never shipped.
  set(Q3T_TESTBED_OUT_DIR ${Q3T_OUT_ROOT}/testbed)
  set(Q3T_EMULATOR ${CMAKE_SOURCE_DIR}/tools/dev/wine-run)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Q3T_EMULATOR})
else()
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(Q3T_OUT_DIR ${Q3T_OUT_ROOT}/native)
endif()

# Adds every folder below the current one that has a CMakeLists.txt (folders register themselves).
function(q3t_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${entries})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# Flags every target of the project gets.
function(q3t_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(Q3T_WINDOWS)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0601)
    if(Q3T_BITS EQUAL 32)
      # A host may call with a 4-byte aligned stack.
      target_compile_options(${target} PRIVATE -mstackrealign)
    endif()
  elseif(Q3T_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Windows link flags: system DLLs only, nothing left undefined.
function(q3t_windows_link target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
endfunction()

# Portable logic: builds in every preset, never includes windows.h.
function(q3t_core_library name)
  add_library(${name} STATIC ${ARGN})
  q3t_target_flags(${name})
endfunction()

# Win32 shell code: Windows presets only.
function(q3t_win_library name)
  if(Q3T_WINDOWS)
    add_library(${name} STATIC ${ARGN})
    q3t_target_flags(${name})
  endif()
endfunction()

# Adds a version resource to a Windows module or program.
#   q3t_version_resource(target "description" "File.dll" [APP])
function(q3t_version_resource target description filename)
  set(Q3T_RC_DESCRIPTION "${description}")
  set(Q3T_RC_FILENAME "${filename}")
  get_filename_component(Q3T_RC_NAME "${filename}" NAME_WE)
  if("APP" IN_LIST ARGN)
    set(Q3T_RC_FILETYPE "VFT_APP")
  else()
    set(Q3T_RC_FILETYPE "VFT_DLL")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Copies a finished simulation under its own name into out/testbed/ (both bitnesses side by side:
# their names carry the bitness where both exist).
function(q3t_testbed_output target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${Q3T_TESTBED_OUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${Q3T_TESTBED_OUT_DIR}/
    VERBATIM)
endfunction()

# Copies a finished deliverable under its own name into out/win32 or out/win64 (or out/native).
# Only what a user receives goes there: the modules, the plug-in and the user tools.
# A Windows deliverable is a release file: its debug sections (the static runtime brings them even
# to an optimised build) go to out/symbols/win32|win64/<file>.debug for developers, and the copy a
# user receives carries only a link to that file's name.
function(q3t_deliver target)
  if(Q3T_WINDOWS)
    if(NOT CMAKE_OBJCOPY)
      message(FATAL_ERROR "no objcopy for the ${Q3T_BITS}-bit toolchain: the deliverables cannot be stripped")
    endif()
    set(symbols ${Q3T_OUT_ROOT}/symbols/win${Q3T_BITS})
    set(file $<TARGET_FILE_NAME:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${Q3T_OUT_DIR} ${symbols}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}/${file}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${symbols}/${file}.debug
              $<TARGET_FILE:${target}> ${Q3T_OUT_DIR}/${file}.new
      COMMAND ${CMAKE_COMMAND} -E rename ${Q3T_OUT_DIR}/${file}.new ${Q3T_OUT_DIR}/${file}
      VERBATIM)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${Q3T_OUT_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${Q3T_OUT_DIR}/
      VERBATIM)
  endif()
  if(Q3T_WINDOWS)
    # A user has Windows system DLLs only: no mingw runtime may be imported.
    add_test(NAME imports_${target} COMMAND ${CMAKE_SOURCE_DIR}/tools/dev/check-imports $<TARGET_FILE:${target}>)
    set_tests_properties(imports_${target} PROPERTIES LABELS "win${Q3T_BITS};imports")
  endif()
endfunction()

# A Windows DLL with an explicit export list.
#   q3t_win_module(name OUTPUT_NAME n DEF file.def [RC files...] SOURCES ... LIBS ... [DELIVER])
function(q3t_win_module name)
  if(NOT Q3T_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(M "DELIVER" "OUTPUT_NAME;DEF;DESCRIPTION" "SOURCES;LIBS;RC" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES} ${M_RC})
  if(M_DEF)
    target_sources(${name} PRIVATE ${M_DEF})
  endif()
  if(M_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  else()
    set(M_OUTPUT_NAME ${name})
  endif()
  q3t_target_flags(${name})
  q3t_windows_link(${name})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  if(NOT M_DESCRIPTION)
    set(M_DESCRIPTION "${M_OUTPUT_NAME}")
  endif()
  q3t_version_resource(${name} "${M_DESCRIPTION}" "${M_OUTPUT_NAME}.dll")
  if(M_DELIVER)
    q3t_deliver(${name})
  endif()
endfunction()

# A Windows program.  q3t_win_exe(name [OUTPUT_NAME n] [GUI] SOURCES ... LIBS ... [DELIVER | TESTBED])
function(q3t_win_exe name)
  if(NOT Q3T_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(M "DELIVER;TESTBED;GUI;NO_VERSION" "OUTPUT_NAME;DESCRIPTION" "SOURCES;LIBS;RC" ${ARGN})
  add_executable(${name} ${M_SOURCES} ${M_RC})
  if(M_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  else()
    set(M_OUTPUT_NAME ${name})
  endif()
  if(M_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  q3t_target_flags(${name})
  q3t_windows_link(${name})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  if(NOT M_NO_VERSION)
    if(NOT M_DESCRIPTION)
      set(M_DESCRIPTION "${M_OUTPUT_NAME}")
    endif()
    q3t_version_resource(${name} "${M_DESCRIPTION}" "${M_OUTPUT_NAME}.exe" APP)
  endif()
  if(M_DELIVER)
    q3t_deliver(${name})
  elseif(M_TESTBED)
    q3t_testbed_output(${name})
  endif()
endfunction()

# GoogleTest for the cross builds is compiled from Debian's sources.
if(Q3T_WINDOWS AND NOT TARGET gtest)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main)
    target_link_options(${t} INTERFACE -static -static-libgcc -static-libstdc++)
  endforeach()
elseif(NOT Q3T_WINDOWS)
  find_package(GTest REQUIRED)
endif()
enable_testing()

# A native unit test (GoogleTest, sanitizers in the native preset), one ctest entry per test case.
#   q3t_unit_test(name SOURCES ... LIBS ... [LABELS ...])
function(q3t_unit_test name)
  if(Q3T_WINDOWS OR Q3T_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  q3t_target_flags(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;${T_LABELS}")
endfunction()

# A test of real Windows code under Wine: one GoogleTest program, one ctest entry.
#   q3t_win_test(name SOURCES ... LIBS ... [DISPLAY] [TIMEOUT s] [DEPENDS targets...] [ARGS ...])
# DISPLAY gives the test the Xvfb display the harness started; without it the test has none.
function(q3t_win_test name)
  if(NOT Q3T_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(T "DISPLAY;GUI;NO_GTEST" "TIMEOUT" "SOURCES;LIBS;DEPENDS;ARGS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  q3t_target_flags(${name})
  q3t_windows_link(${name})
  if(T_NO_GTEST)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "Q3T_BIN=${CMAKE_BINARY_DIR}/bin" ${T_ENV})
  if(T_DISPLAY)
    list(APPEND env "Q3T_NEEDS_DISPLAY=1")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "win${Q3T_BITS}"
                       ENVIRONMENT "${env}" WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # A case that skips itself must not pass unseen: ctest then reports the program as skipped.
  if(NOT T_NO_GTEST)
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endfunction()

# A libFuzzer target (fuzz preset only), run for a bounded time by ./q3t test over a copy of its
# committed seed corpus in fuzz/corpus/<name>.
#   q3t_fuzz_target(name SOURCES ... LIBS ... [SECONDS n])
function(q3t_fuzz_target name)
  if(NOT Q3T_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  q3t_target_flags(fuzz_${name})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${CMAKE_SOURCE_DIR}/tools/dev/run-fuzz $<TARGET_FILE:fuzz_${name}>
            ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${corpus} ${F_SECONDS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()

# Benchmarks: host presets only (run by ./q3t bench from the optimised `bench` preset).
#   q3t_benchmark(name SOURCES ... LIBS ...)
function(q3t_benchmark name)
  if(Q3T_WINDOWS OR Q3T_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${B_SOURCES})
  q3t_target_flags(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# An end-to-end test (native build, label e2e): a script or host program that runs the real
# deliverables from Q3T_OUT (out/) under Wine through tools/dev/wine-run, in the prefix ./q3t test
# prepared (Q3T_WINEPREFIX).
#   q3t_e2e_test(name COMMAND ... [TIMEOUT s] [DISPLAY])
function(q3t_e2e_test name)
  if(Q3T_WINDOWS OR Q3T_FUZZ)
    return()
  endif()
  cmake_parse_arguments(E "DISPLAY" "TIMEOUT" "COMMAND;ENV" ${ARGN})
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${E_COMMAND})
  set(env "Q3T_OUT=${Q3T_OUT_ROOT}" "Q3T_SOURCE=${CMAKE_SOURCE_DIR}"
          "Q3T_WINE_RUN=${CMAKE_SOURCE_DIR}/tools/dev/wine-run" ${E_ENV})
  if(E_DISPLAY)
    list(APPEND env "Q3T_NEEDS_DISPLAY=1")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${E_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
