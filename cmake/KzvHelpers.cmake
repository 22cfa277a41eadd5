# Shared build helpers: libraries with hidden symbols and an export list,
# tests picked up from *_test.cc files beside the code.

set(KZV_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# The public development prints are not part of the tree. They lie in
# shared/data/fingerprints beside the checkout, or beside the checkout a
# clone was made from (a clean clone in a scratch folder); an explicit
# $KZV_FINGERPRINT_DIR at configure time wins. ctest hands the folder to
# every test and fuzz target as $KZV_FINGERPRINT_DIR.
function(kzv_find_fingerprint_dir out)
  if(DEFINED ENV{KZV_FINGERPRINT_DIR} AND NOT "$ENV{KZV_FINGERPRINT_DIR}" STREQUAL "")
    set(${out} "$ENV{KZV_FINGERPRINT_DIR}" PARENT_SCOPE)
    return()
  endif()
  set(candidates ${KZV_SOURCE_ROOT})
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${KZV_SOURCE_ROOT} remote get-url origin
                    OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^file://" "" origin "${origin}")
    if(origin AND IS_DIRECTORY "${origin}")
      list(APPEND candidates "${origin}")
    endif()
  endif()
  foreach(tree IN LISTS candidates)
    get_filename_component(dir "${tree}/../shared/data/fingerprints" ABSOLUTE)
    if(IS_DIRECTORY "${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  get_filename_component(dir "${KZV_SOURCE_ROOT}/../shared/data/fingerprints" ABSOLUTE)
  message(WARNING "No development prints beside the tree (${dir}): the tests that lay prints will fail. "
                  "Set KZV_FINGERPRINT_DIR.")
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
if(NOT KZV_FINGERPRINT_DIR)
  kzv_find_fingerprint_dir(_kzv_prints)
  set(KZV_FINGERPRINT_DIR "${_kzv_prints}" CACHE PATH "Folder of the public development fingerprint sets")
endif()

# kzv_test_environment(<exe> <NAME=value>...): the environment of every test
# that gtest_discover_tests lists for <exe>. Not through its PROPERTIES: the
# list passes through several list expansions there, and every entry after
# the first would become a property of its own and never reach the test. A
# file included after the listing sets them on the listed tests.
function(kzv_test_environment exe)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_environment.cmake")
  file(WRITE "${file}"
       "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES ENVIRONMENT [==[${ARGN}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# kzv_collect_sources(<out_var> <dir>): every .cc in <dir> that is not a test.
function(kzv_collect_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.cpp)
  list(FILTER _all EXCLUDE REGEX "_test\\.cc$")
  list(FILTER _all EXCLUDE REGEX "_fuzz\\.cc$")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# kzv_library_defaults(<target>): include root, hidden visibility.
function(kzv_library_defaults target)
  target_include_directories(${target} PUBLIC ${KZV_SOURCE_ROOT})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kzv_version_script(<target> <file>): only the names in <file> are exported.
function(kzv_version_script target file)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# kzv_export_check(<target> <expected_list>): a test that the library's
# dynamic symbol table holds exactly the names in <expected_list>.
function(kzv_export_check target expected)
  if(NOT KZV_TESTS)
    return()
  endif()
  add_test(NAME ${target}_exports
    COMMAND ${CMAKE_COMMAND}
      -DLIB=$<TARGET_FILE:${target}>
      -DEXPECTED=${expected}
      -P ${KZV_SOURCE_ROOT}/cmake/CheckExports.cmake)
  set_tests_properties(${target}_exports PROPERTIES LABELS unit)
endfunction()

# kzv_add_tests(<dir> LIBS <libs...>): one test program per *_test.cc in
# <dir>. A file ending in _e2e_test.cc is labelled e2e, _gui_test.cc gui,
# every other unit. TIMEOUT <s> raises the time limit of each test (120 s)
# for a directory whose tests need more on a loaded machine. The target
# <folder>_tests (brel_matching_tests) builds the test programs of one
# folder, those of its subfolders with RECURSE, for the inner loop.
function(kzv_add_tests dir)
  if(NOT KZV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RECURSE" "TIMEOUT" "LIBS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT TARGET kzv_test_watchdog)
    add_library(kzv_test_watchdog OBJECT ${KZV_SOURCE_ROOT}/platform/testing/test_watchdog.cc)
    target_include_directories(kzv_test_watchdog PRIVATE ${KZV_SOURCE_ROOT})
    target_link_libraries(kzv_test_watchdog PRIVATE GTest::gtest)
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  else()
    file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  endif()
  file(RELATIVE_PATH _dir_rel ${KZV_SOURCE_ROOT} ${dir})
  string(REPLACE "/" "_" _dir_prefix "${_dir_rel}")
  foreach(src ${_tests})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(srcdir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${KZV_SOURCE_ROOT} ${srcdir})
    string(REPLACE "/" "_" prefix "${rel}")
    set(exe ${prefix}_${name})
    add_executable(${exe} ${src})
    foreach(folder IN LISTS prefix _dir_prefix)
      if(NOT TARGET ${folder}_tests)
        add_custom_target(${folder}_tests)
      endif()
      add_dependencies(${folder}_tests ${exe})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KZV_TEST_EXECUTABLES ${exe})
    target_include_directories(${exe} PRIVATE ${KZV_SOURCE_ROOT})
    # Tests that run the scripts find the tree here, not through __FILE__
    # (which a compiler cache may have made relative).
    target_compile_definitions(${exe} PRIVATE KZV_TEST_SOURCE_ROOT="${KZV_SOURCE_ROOT}")
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} kzv_test_watchdog GTest::gtest GTest::gmock GTest::gtest_main
                          Threads::Threads)
    set(label unit)
    if(name MATCHES "_e2e_test$")
      set(label e2e)
    elseif(name MATCHES "_gui_test$")
      set(label gui)
    endif()
    # The limit goes to the test too: its watchdog (platform/testing/
    # test_steps.h) reports the step it hangs in before ctest kills it.
    set(env "QT_QPA_PLATFORM=offscreen" "KZV_TEST_TIMEOUT=${ARG_TIMEOUT}" "KZV_FINGERPRINT_DIR=${KZV_FINGERPRINT_DIR}"
            ${ARG_ENV})
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      # Listing the tests of a sanitized Qt program on a loaded machine
      # takes longer than the 5 s default, and a failed listing ends ctest.
      DISCOVERY_TIMEOUT 120
      TEST_PREFIX "${exe}."
      PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
    kzv_test_environment(${exe} ${env})
  endforeach()
endfunction()

# The test programs of the ThreadSanitizer stage (scripts/test, whose ctest
# -R says the same): the threaded code below the user interface, the reader
# back ends included. GUI tests stay out (Qt's own threads are not
# instrumented), and so does the ui layer: these programs do not link it.
set(KZV_TSAN_TEST_REGEX "^(platform|drivers_r8kovums|drivers_zor32|kzv_devices|kzv_readers|kzv_mantrap)_")
# Left out of it: the demo runs (whole-system runs through kzv-sim and the
# scripts) and the reader-module site over the fingerprint plug-in (it would
# bring the fingerprint library's image processing into this build, and its
# time goes to extraction and matching, not to threads).
set(KZV_TSAN_TEST_EXCLUDE_REGEX "_demo_|_belko_module_reader_")

find_package(Threads REQUIRED)

# Library targets that benchmarks and fuzz targets may use; each links the
# ones that exist in this build.
set(KZV_LINKABLE_TARGETS kzvplatform Tramix kzvsim R8KOVUMS r8kovums_core ZOR32 Lintrax durnick_core tobrak brel kzv_ui kzv_mantrap kzv_readers kzv_devices kzv_database kzv_base)
function(kzv_existing_targets out)
  set(found "")
  foreach(t ${KZV_LINKABLE_TARGETS})
    if(TARGET ${t})
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
