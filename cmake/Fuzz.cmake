# libFuzzer targets, built with Clang when TELO_FUZZ is on (for example
# CC=clang CXX=clang++ cmake -B build-fuzz -DTELO_FUZZ=ON -DSANITIZE=address,undefined).
# Each target's seed corpus lives in tests/fuzz/<name>/.
option(TELO_FUZZ "Build the libFuzzer targets (Clang only)" OFF)
set(TELO_FUZZ_ENABLED OFF)
if(TELO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TELO_FUZZ_ENABLED ON)
endif()

# add_fuzz_target(name SOURCES ... LIBS ...): a libFuzzer executable; the libraries it links
# are instrumented for coverage by the caller (fuzz_instrument).
function(add_fuzz_target name)
  if(NOT TELO_FUZZ_ENABLED)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY TELO_FUZZ_TARGETS ${name})
endfunction()

# At the end of the configuration, for every fuzz target: a ctest "fuzz_corpus.<name>" (label
# fuzz) that runs its seed corpus tests/fuzz/<name>/ once (a missing corpus fails it), the target
# fuzz_targets that builds them all, and bin/fuzz-targets.txt listing them for scripts/fuzz.sh.
function(_telo_fuzz_finish)
  get_property(targets GLOBAL PROPERTY TELO_FUZZ_TARGETS)
  add_custom_target(fuzz_targets DEPENDS ${targets})
  string(REPLACE ";" "\n" lines "${targets}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/fuzz-targets.txt CONTENT "${lines}\n")
  if(NOT BUILD_TESTING)
    return()
  endif()
  foreach(name ${targets})
    add_test(NAME fuzz_corpus.${name}
      COMMAND ${name} -runs=0 -timeout=60 ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
    set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS fuzz)
  endforeach()
endfunction()
if(TELO_FUZZ_ENABLED)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _telo_fuzz_finish)
endif()

# fuzz_instrument(target ...): coverage instrumentation for libraries a fuzz target links.
function(fuzz_instrument)
  if(NOT TELO_FUZZ_ENABLED)
    return()
  endif()
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()
