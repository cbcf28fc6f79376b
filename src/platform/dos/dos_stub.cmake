# ---- The DOS stub: the same core as a tiny-model MZ program -------------------
# The stock g++ in 16-bit mode (-m16: 32-bit code with operand prefixes, run
# in real mode) for the 386, linked by GNU ld with our own script (dos.ld)
# into one 64 KB segment behind an MZ header, and sealed like the others.
# The start (start.S) and the few functions the compiler calls
# (runtime.cpp, portable/memory_functions.cpp) are our own; no C library.
# Arguments go in registers (-mregparm=3, the compiler's own calls of those
# too), except for the one assembly routine that takes any (DosInterrupt,
# declared so).
set(QRX_DOS_SOURCES
  src/platform/dos/console.cpp
  src/platform/dos/files.cpp
  src/platform/dos/process.cpp
)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE QRX_GCC_FREESTANDING_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(QRX_GNU_LD ld REQUIRED)
find_program(QRX_OBJCOPY objcopy REQUIRED)
set(QRX_DOS_COMPILE_OPTIONS
  -m16 -march=i386 -mfpmath=387 -ffreestanding -fno-pie -nostdinc -isystem ${QRX_GCC_FREESTANDING_INCLUDE}
  -I${CMAKE_SOURCE_DIR}/src ${QRX_WARNINGS} ${QRX_CORE_FLAGS} -DQRX_FILES_TAKE_CP437_NAMES
  -Os -g0 -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2 -mregparm=3 -Wno-psabi)
# Compiles one source of the tree for DOS into the current binary folder's
# stub-dos/; the object's path goes to the list named by `list` in the
# caller's scope.
function(qrx_dos_object list source)
  string(REPLACE "/" "_" object_name ${source})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stub-dos)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/stub-dos/${object_name}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${QRX_DOS_COMPILE_OPTIONS} ${ARGN} -MD -MF ${object}.d
            -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "Building the DOS stub's ${source}"
    COMMAND_EXPAND_LISTS VERBATIM)
  set(${list} ${${list}} ${object} PARENT_SCOPE)
endfunction()
set(qrx_dos_objects)
foreach(source ${qrx_stub_sources} ${QRX_FORMAT_SOURCES} src/platform/portable/text_file.cpp
               src/platform/portable/run_error_report.cpp
               ${QRX_DOS_SOURCES} src/platform/dos/start.S)
  qrx_dos_object(qrx_dos_objects ${source})
endforeach()
foreach(source ${QRX_CORE_HOT_SOURCES})
  qrx_dos_object(qrx_dos_objects ${source})
endforeach()
foreach(source src/platform/dos/runtime.cpp src/platform/portable/memory_functions.cpp)
  qrx_dos_object(qrx_dos_objects ${source} -fno-builtin -fno-tree-loop-distribute-patterns)
endforeach()
# Links DOS objects into an MZ program with dos.ld: an ELF file first,
# whose load image is the program.
function(qrx_dos_link output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QRX_GNU_LD} -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments -T ${CMAKE_SOURCE_DIR}/src/platform/dos/dos.ld
            -Map ${output}.map -o ${output}.elf ${ARGN}
    COMMAND ${QRX_OBJCOPY} -O binary ${output}.elf ${output}
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/src/platform/dos/dos.ld
    COMMENT "Linking ${output}"
    VERBATIM)
endfunction()
set(QRX_DOS_LINKED ${CMAKE_BINARY_DIR}/stub/qrxsfx-dos_linked.exe)
qrx_dos_link(${QRX_DOS_LINKED} ${qrx_dos_objects})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/bin/qrxsfx-dos.exe
  COMMAND qrx_stub_seal ${QRX_DOS_LINKED} ${CMAKE_BINARY_DIR}/bin/qrxsfx-dos.exe
  DEPENDS ${QRX_DOS_LINKED} qrx_stub_seal
  COMMENT "Sealing the DOS stub build/bin/qrxsfx-dos.exe")
add_custom_target(qrxsfx_dos ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/qrxsfx-dos.exe)

# A small DOS program of the tree (the tests' helpers): start.S and one
# source, linked like the stub, or an assembly source alone that has its
# own start (START_OWN); `target` builds it as `output`.
function(qrx_dos_program target source output)
  set(objects)
  if(NOT "START_OWN" IN_LIST ARGN)
    qrx_dos_object(objects src/platform/dos/start.S)
  endif()
  qrx_dos_object(objects ${source})
  qrx_dos_link(${output} ${objects})
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
