# cmake -DNM=nm -DLIBRARY=libtelo-prg.so -P CheckPrgExports.cmake
cmake_minimum_required(VERSION 3.21)
# Fails unless the library's defined dynamic symbols are exactly the PRG_ functions and the table,
# or when it calls exit.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(strangers "")
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME[@VERSION]"; lines without a name (empty, headers) are skipped.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ @]+)")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^PRG_")
      list(APPEND found ${name})
    else()
      list(APPEND strangers ${name})
    endif()
  endif()
endforeach()
if(strangers)
  list(LENGTH strangers count)
  list(SUBLIST strangers 0 20 shown)
  message(FATAL_ERROR "${LIBRARY} exports ${count} symbol(s) besides PRG_*, for example: ${shown}")
endif()
set(expected PRG_Init PRG_SetOptions PRG_Status PRG_Open PRG_Close PRG_SetMessageCallBack PRG_FlashWrite
    PRG_FlashRead PRG_FlashVerify PRG_MemWrite PRG_MemRead PRG_GetInterface)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
list(LENGTH found count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "${LIBRARY} exports ${count} PRG_ symbols, not the ${wanted} of the header: ${found}")
endif()
message(STATUS "${LIBRARY}: exactly the ${wanted} PRG_ symbols")

# A library never ends the program that loaded it: it calls neither exit nor _exit (a failed
# open returns an error to the caller instead).
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
if(listing MATCHES "(^|\n) *U (_?exit|_Exit|quick_exit)(@|\n|$)")
  message(FATAL_ERROR "${LIBRARY} calls ${CMAKE_MATCH_2}")
endif()
message(STATUS "${LIBRARY}: no exit")
