# Compares the dynamic symbols the plug-in defines with its seven entry
# points. Run as: cmake -DLIBRARY=<libmswreader.so> -P check_exports.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    set(name ${CMAKE_MATCH_1})
    # Symbols the linker adds to every shared object are not exports of ours.
    if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)

set(expected mswAllocateContext mswCloseStream mswFillBuffer mswFreeContext
             mswGetReaderInterface mswInitDoc mswOpenStream)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found}\nwanted:\n  ${expected}")
endif()
message(STATUS "exports: ${found}")
