# Checks on the built shared library, by MODE:
#   exports  its dynamic symbol table defines exactly qzolefioDiagnose,
#            qzolefioEntryTimes, qzolefioFill and qzolefioSalvageStream;
#   globals  it has no writable data of its own (the toolchain's start-up
#            symbols aside), since all state belongs to a handle.
if(MODE STREQUAL "exports")
  set(nm_args -D --defined-only)
else()
  set(nm_args --defined-only)
endif()
execute_process(COMMAND ${NM} ${nm_args} ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line ${lines})
  if(MODE STREQUAL "exports")
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
  elseif(line MATCHES " [bBdD] ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^_" AND NOT name MATCHES "^completed\\.")
      list(APPEND names ${name})
    endif()
  endif()
endforeach()
list(SORT names)
if(MODE STREQUAL "exports" AND NOT names STREQUAL "qzolefioDiagnose;qzolefioEntryTimes;qzolefioFill;qzolefioSalvageStream")
  message(FATAL_ERROR
          "exports are [${names}], want [qzolefioDiagnose;qzolefioEntryTimes;qzolefioFill;qzolefioSalvageStream]")
endif()
if(MODE STREQUAL "globals" AND names)
  message(FATAL_ERROR "writable globals: [${names}]")
endif()
