# cmake -DOBJDUMP=... -DSTUB=... -P windows_stub_check.cmake
#
# The Windows stub as it is shipped: a 64-bit PE that asks the system for
# KERNEL32 alone (no C runtime, no other DLL), and whose ArchiveOffset
# record holds its own size, so that a container appended to it is found.
execute_process(COMMAND ${OBJDUMP} -p ${STUB} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${STUB}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" dlls "${headers}")
if(NOT dlls STREQUAL "DLL Name: KERNEL32.dll")
  message(FATAL_ERROR "the Windows stub imports ${dlls}; it must import KERNEL32.dll alone")
endif()
if(NOT headers MATCHES "file format pei-x86-64")
  message(FATAL_ERROR "the Windows stub is not a 64-bit PE file")
endif()

file(SIZE ${STUB} size)
file(READ ${STUB} bytes HEX)
string(HEX "QRX:ArchiveOffset" mark)
string(FIND "${bytes}" "${mark}00" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the ArchiveOffset record is missing")
endif()
string(LENGTH "${mark}00" mark_length)
math(EXPR value_at "${at} + ${mark_length}")
string(SUBSTRING "${bytes}" ${value_at} 8 value)
# Little-endian: the bytes in the other order.
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" value "${value}")
math(EXPR offset "0x${value}")
math(EXPR rest "${size} % 512")
if(NOT offset EQUAL size OR NOT rest EQUAL 0)
  message(FATAL_ERROR "ArchiveOffset is ${offset}, the file ${size} bytes: it must be the file's size, a multiple of 512")
endif()
