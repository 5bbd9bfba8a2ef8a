# Runs layering_check.cmake over small trees made in WORK_DIR: a tree whose
# layers include only downwards passes, and each spelling of an upward include
# makes the check fail and name the file.
# cmake -DWORK_DIR=<empty folder> -DCHECK=<layering_check.cmake> -P layering_check_test.cmake
cmake_minimum_required(VERSION 3.25)

# Writes the sound tree: app/low and app/high, with plat/ below both.
function(make_tree root)
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/plat/base.h" "#pragma once\n#include <vector>\n")
  file(WRITE "${root}/app/low/low.h" "#pragma once\n#include \"plat/base.h\"\n")
  file(WRITE "${root}/app/low/low.cpp" "#include \"app/low/low.h\"\n#include \"low.h\"\n")
  file(WRITE "${root}/app/high/high.h"
       "#pragma once\n#include \"app/low/low.h\"\n#include <app/low/low.h>\n#include \"../low/low.h\"\n")
  file(WRITE "${root}/app/main.cpp" "#include \"app/high/high.h\"\n")
endfunction()

function(run_check root result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -DFOLDER=app "-DLAYERS=low;high"
            -DROOT_LAYER=high -DBELOW=plat -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(failed "")
set(root "${WORK_DIR}/sound")
make_tree("${root}")
run_check("${root}" result output)
if(NOT result EQUAL 0)
  list(APPEND failed "the sound tree was refused:\n${output}")
endif()

# Each case: the file that gets the upward include, and the line.
set(cases
  "app/low/low.cpp|#include \"app/high/high.h\""
  "app/low/low.h|#include <app/high/high.h>"
  "app/low/low.cpp|#include \"../high/high.h\""
  "app/low/low.cpp|#  include \"app/high/high.h\""
  "app/low/low.cpp|\t# include <app/high/high.h>"
  "app/low/low.cpp|#include \"./../../app/high/high.h\""
  "plat/base.h|#include \"app/low/low.h\"")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  make_tree("${root}")
  file(APPEND "${root}/${file}" "${line}\n")
  run_check("${root}" result output)
  if(result EQUAL 0 OR NOT output MATCHES "${file}")
    list(APPEND failed "not caught in ${file}: ${line}\n${output}")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
