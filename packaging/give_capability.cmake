# Runs at install time after the programs are copied: gives the utility programs named in
# KX_RAW_PROGRAMS (in KX_BINDIR under the install prefix) the capability CAP_NET_RAW, which
# sending and receiving raw Ethernet frames needs, so that they run as an ordinary user. Where
# that is not possible it says so in one sentence with the exact command.
#
# A staged install (DESTDIR set, as when a package is built) is left alone: the package gives
# the capability when it is installed.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

if(IS_ABSOLUTE "${KX_BINDIR}")
  set(bindir "${KX_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${KX_BINDIR}")
endif()

find_program(KX_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
set(command "")
foreach(program IN LISTS KX_RAW_PROGRAMS)
  set(file "${bindir}/${program}")
  set(result 1)
  if(KX_SETCAP)
    execute_process(COMMAND "${KX_SETCAP}" cap_net_raw+ep "${file}" RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(result EQUAL 0)
    message(STATUS "Capability: ${file} may send and receive raw frames (cap_net_raw)")
  else()
    string(APPEND command " cap_net_raw+ep ${file}")
  endif()
endforeach()
if(NOT command STREQUAL "")
  message(NOTICE "Raw Ethernet frames need a capability that this install could not give (that "
                 "needs root, setcap from libcap2-bin and a file system with extended "
                 "attributes); give it with: sudo setcap${command}")
endif()
