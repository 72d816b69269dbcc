# Writes the manual page of one program from the help text that the program itself prints, with
# help2man, so that the page and --help cannot drift apart. For kx520ctl each command's own
# --help becomes a subsection of COMMANDS.
#
#   cmake -DHELP2MAN=... -DBIN_DIR=<folder of the built programs> -DPROGRAM=<name>
#         -DVERSION=... -DSUMMARY=<one line> -DSEE_ALSO=<name,...> -DOUTPUT=<page> (also writes <page>.gz)
#         [-DCOMMANDS=ON] -P man_page.cmake

# The program is called by name, so its usage line shows no build folder. Leak checking of a
# sanitizer build has nothing to report for a help text.
set(ENV{PATH} "${BIN_DIR}:$ENV{PATH}")
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{LC_ALL} "C.UTF-8")

function(help2man out)
  execute_process(COMMAND "${HELP2MAN}" --no-info --version-string=${VERSION} ${ARGN} ${PROGRAM}
                  OUTPUT_VARIABLE page ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR page STREQUAL "")
    message(FATAL_ERROR "help2man ${ARGN} ${PROGRAM} failed: ${errors}")
  endif()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

set(include_file "${OUTPUT}.h2m")
set(include "")

if(COMMANDS)
  execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed")
  endif()
  # The command names: the first word of each line of the "Commands:" block (a line that
  # continues a command's description begins with more blanks).
  string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" block "${help}")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${block}")
  set(include "[COMMANDS]\n")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    help2man(page "--help-option=${name} --help" --name=x)
    # Keep the usage line and everything after it; the page's own headings become subheadings
    # of this command's subsection.
    string(REGEX REPLACE "^.*\n\\.SH SYNOPSIS\n" "" page "${page}")
    string(REGEX REPLACE "\n\\.SH DESCRIPTION\n" "\n.br\n" page "${page}")
    string(REPLACE "\n.SH OPTIONS\n" "\n.SS \"Options:\"\n" page "${page}")
    string(REGEX REPLACE "\n\\.S[HS] \"?([A-Za-z ]+):?\"?\n" "\n.PP\n.I \\1:\n" page "${page}")
    string(APPEND include ".SS ${name}\n${page}")
  endforeach()
endif()

if(SEE_ALSO)
  string(REPLACE "," ";" SEE_ALSO "${SEE_ALSO}")
  list(TRANSFORM SEE_ALSO REPLACE "-" "\\\\-")
  list(TRANSFORM SEE_ALSO APPEND " (1)")
  list(JOIN SEE_ALSO ",\n.BR " see)
  string(APPEND include "[SEE ALSO]\n.BR ${see}\n")
endif()
file(WRITE "${include_file}" "${include}")

help2man(page --name=${SUMMARY} --include=${include_file})
# help2man knows no exit status section: the help's "Exit status:" becomes one.
string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
# The installed copy is compressed, as manual pages are on Debian.
execute_process(COMMAND gzip -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
