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
endfunction()

# fuzz_instrument(target ...): coverage instrumentation for libraries a fuzz target links.
function(fuzz_instrument)
  if(NOT TELO_FUZZ_ENABLED)
    return()
  endif()
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()
