# Runs each program in PROGRAMS (paths, separated by commas) with --version and fails unless it
# prints "<its name> VERSION" and succeeds, so that every program shows the project's version.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{QT_QPA_PLATFORM} "offscreen")
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${program}" --version OUTPUT_VARIABLE out ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
    message(FATAL_ERROR "${name} --version printed '${out}' (exit ${result}, ${errors}); "
                        "expected '${name} ${VERSION}'")
  endif()
  message(STATUS "${name} --version: ${out}")
endforeach()
