# The include check against the build's own rules: for each case, a file
# that includes one header is checked with the rules of a layer (or of the
# entry), and must be refused or let through as the case says.
# Run as cmake -DCHECK=<check_layer_includes.cmake> -DWORK=<folder it owns>
#   -DRULES_core=... -DRULES_platform=... -DRULES_entry=... (the rules files
#   the build wrote) -DSHELL=<the entry's shell folder> -DOTHER_SHELL=...
#   -P check_layer_includes_test.cmake

# rules | included header | refused or allowed
set(cases
  "core|platform/process.h|allowed"
  "core|platform/installer.h|allowed"
  "core|core/app.h|allowed"
  "core|platform/common/child_event_queue.h|refused"
  "core|platform/common/child_output_reader.h|refused"
  "core|platform/common/whole_file.h|refused"
  "core|platform/linux/proc_files.h|refused"
  "core|platform/windows/win32.h|refused"
  "core|shell/gtk/shell.h|refused"
  "platform|platform/common/whole_file.h|allowed"
  "platform|platform/storage.h|allowed"
  "platform|core/app.h|refused"
  "entry|client.h|allowed"
  "entry|platform/installer.h|allowed"
  "entry|${SHELL}/shell.h|allowed"
  "entry|${OTHER_SHELL}/shell.h|refused"
  "entry|core/app.h|refused"
  "entry|config/app_config.h|refused"
  "entry|platform/common/whole_file.h|refused"
  "entry|platform/linux/engine_names.h|refused"
  "entry|platform/windows/installer_windows.h|refused")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 rules_name)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  # The rules as the build wrote them, over a file of this case alone.
  include(${RULES_${rules_name}})
  string(MAKE_C_IDENTIFIER "${rules_name}-${header}" case_name)
  set(source ${WORK}/${case_name}.cpp)
  file(WRITE ${source} "// A file of the case.\n#include <vector>\n#include \"${header}\"  // the case\n")
  set(rules ${WORK}/${case_name}.rules.cmake)
  file(WRITE ${rules} "set(LAYER [[${LAYER}]])\nset(FILES [[${source}]])\n"
                      "set(ALLOWED [[${ALLOWED}]])\nset(DENIED [[${DENIED}]])\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -DSTAMP=${WORK}/${case_name}.stamp -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps its messages: one blank for each run of white space.
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  string(FIND "${out}" "may not include \"${header}\"" refusal)
  if(result EQUAL 0)
    set(got allowed)
  elseif(NOT refusal EQUAL -1)
    set(got refused)
  else()
    set(got "failed otherwise: ${out}")
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${rules_name} including \"${header}\": expected ${expected}, got ${got}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) of the include check failed")
endif()
list(LENGTH cases count)
message(STATUS "${count} cases of the include check hold")
