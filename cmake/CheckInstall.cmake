# ctest kzv_install: installs BUILD_DIR into PREFIX and checks that the
# programs find their libraries there (RUNPATH $ORIGIN/../lib) and run.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f bin/kzv bin/kzv-admin lib/libkzvplatform.so share/kzv/Sprachen/DE/2.WAV share/kzv/Sprachen/DE/42.WAV)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "missing in the prefix: ${f}")
  endif()
endforeach()

file(GLOB programs ${PREFIX}/bin/*)
file(GLOB libraries ${PREFIX}/lib/*.so*)
foreach(binary ${programs} ${libraries})
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${binary}")
  endif()
  # Every binary that needs one of our libraries must find it beside it.
  if(dyn MATCHES "NEEDED[^\n]*lib(kzvplatform|Tramix|R8KOVUMS|ZOR32|tobrak|Lintrax|brel|Durnick)"
     AND NOT dyn MATCHES "RUNPATH[^\n]*\\$ORIGIN/\\.\\./lib")
    message(FATAL_ERROR "${binary} has no RUNPATH \$ORIGIN/../lib:\n${dyn}")
  endif()
endforeach()

# The copies in the prefix run with nothing of the build on the library
# path: kzv-admin makes a site's database (and the fingerprint library's
# settings in a registry of the prefix's own, not the machine's).
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH KZV_REGISTRY_ROOT=${PREFIX}/registry
    ${PREFIX}/bin/kzv-admin init ${PREFIX}/site --generate-password
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/site/db/kzvdaten.mdb)
  message(FATAL_ERROR "kzv-admin from the prefix made no site database (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ldd ${PREFIX}/bin/kzv OUTPUT_VARIABLE ldd)
if(ldd MATCHES "not found")
  message(FATAL_ERROR "kzv misses a library in the prefix:\n${ldd}")
endif()
string(FIND "${ldd}" "${PREFIX}/bin/../lib/libkzvplatform.so" at)
if(at EQUAL -1)
  message(FATAL_ERROR "kzv does not load libkzvplatform from the prefix:\n${ldd}")
endif()
file(REMOVE_RECURSE ${PREFIX})
