# `cmake --install <build> --prefix <dir>` lays out a prefix from which KZV
# runs a site:
#   bin/         kzv, kzv-admin (creates a site's database), kzv-sim
#   lib/         the shared libraries KZV and the tools load; every binary
#                finds them through its RUNPATH $ORIGIN/../lib
#   share/kzv/Sprachen/DE/
#                the default voice prompts, to copy into a site's
#                "Sprachen" folder (recorded speech replaces them)
# A site is a working folder with its kzv.ini, db/ and Sprachen/; kzv runs
# in it (see CONTRIBUTING.md). Static libraries, headers and test programs
# stay in the build.
include(GNUInstallDirs)

set(_kzv_programs kzv kzv-admin kzv-sim)
set(_kzv_shared_libs kzvplatform Tramix R8KOVUMS ZOR32 Lintrax tobrak brel Durnick Belko1DLL)
foreach(t ${_kzv_programs})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(t ${_kzv_shared_libs})
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION lib NAMELINK_SKIP)
  endif()
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_prompts ${CMAKE_BINARY_DIR}/share/kzv/Sprachen/DE)
add_custom_command(OUTPUT ${_prompts}/2.WAV
  COMMAND ${Python3_EXECUTABLE} ${KZV_SOURCE_ROOT}/scripts/voice-prompts ${_prompts}
  DEPENDS ${KZV_SOURCE_ROOT}/scripts/voice-prompts
  COMMENT "Default voice prompts")
add_custom_target(kzv_voice_prompts ALL DEPENDS ${_prompts}/2.WAV)
install(DIRECTORY ${_prompts}/ DESTINATION share/kzv/Sprachen/DE)

# The install itself, checked: the layout above in a scratch prefix, each
# binary's RUNPATH, and kzv-admin running from there.
if(KZV_TESTS AND TARGET kzv AND TARGET kzv-admin)
  add_test(NAME kzv_install
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
      -P ${KZV_SOURCE_ROOT}/cmake/CheckInstall.cmake)
  set_tests_properties(kzv_install PROPERTIES LABELS unit)
endif()
