# Fails when a layer of a folder's code includes a header of a layer after its
# own. LAYERS lists the layers (subfolders of FOLDER), lowest first; layers
# that sit side by side are joined with "|" and may not include each other.
# The files right in FOLDER belong to ROOT_LAYER (when given); OPEN lists the
# subfolders every layer may include (a public header, for one). BELOW lists
# folders of the repository outside FOLDER that lie below every layer and may
# include nothing of FOLDER.
#
# Every spelling of an include counts: quotes or angle brackets, blanks after
# the '#', and paths relative to the including file ("../core/x.h"), which are
# resolved as the compiler would before the layer is looked up.
# cmake -DSOURCE_DIR=<repository> -DFOLDER=<folder> "-DLAYERS=a;b|c;d"
#       [-DROOT_LAYER=<layer>] [-DOPEN=<folder>...] [-DBELOW=<folder>...]
#       -P layering_check.cmake
cmake_minimum_required(VERSION 3.25)
set(ranks "")
set(rank 0)
foreach(entry IN LISTS LAYERS)
  string(REPLACE "|" ";" peers "${entry}")
  foreach(layer IN LISTS peers)
    set(rank_of_${layer} ${rank})
    list(APPEND ranks ${layer})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
cmake_path(ABSOLUTE_PATH SOURCE_DIR NORMALIZE OUTPUT_VARIABLE source_root)
cmake_path(APPEND source_root "${FOLDER}" OUTPUT_VARIABLE folder_root)
cmake_path(NORMAL_PATH folder_root)
string(REGEX REPLACE "/$" "" folder_root "${folder_root}")

set(include_line "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")

# The file an include names, as an absolute path: a quoted name is looked for
# beside the including file first, then (as every name in angle brackets)
# below the repository, the one include folder of the code checked here. A
# name that exists in neither place is taken from beside the file when it
# starts with "./" or "../", else from the repository.
function(resolve_include file delimiter name out)
  cmake_path(GET file PARENT_PATH here)
  set(beside "${here}/${name}")
  cmake_path(NORMAL_PATH beside)
  set(rooted "${source_root}/${name}")
  cmake_path(NORMAL_PATH rooted)
  if(delimiter STREQUAL "\"" AND (EXISTS "${beside}" OR name MATCHES "^\\.\\.?/"))
    set(${out} "${beside}" PARENT_SCOPE)
  else()
    set(${out} "${rooted}" PARENT_SCOPE)
  endif()
endfunction()

# The layer of an absolute path inside FOLDER ("" for files right in FOLDER,
# which belong to ROOT_LAYER); unset when the path lies outside FOLDER.
function(layer_of path out)
  unset(${out} PARENT_SCOPE)
  string(LENGTH "${folder_root}/" prefix_length)
  string(SUBSTRING "${path}" 0 ${prefix_length} prefix)
  if(NOT prefix STREQUAL "${folder_root}/")
    return()
  endif()
  string(SUBSTRING "${path}" ${prefix_length} -1 inside)
  if(inside MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${ROOT_LAYER}" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
# Checks the includes of `files`, which belong to `layer`; with `below` set,
# the files lie outside FOLDER and may include nothing of it.
function(check_files layer files below)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "${include_line}")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "${include_line}" matched "${line}")
      resolve_include("${file}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" target)
      layer_of("${target}" used)
      if(NOT DEFINED used)
        continue()
      endif()
      if(below)
        list(APPEND failures "${file}: ${layer} may not include ${FOLDER}: ${line}")
      elseif(used STREQUAL "")
        list(APPEND failures "${file}: ${layer} may not include ${FOLDER}'s own files: ${line}")
      elseif(used STREQUAL layer OR used IN_LIST OPEN)
        continue()
      elseif(NOT used IN_LIST ranks)
        list(APPEND failures "${file}: ${used} is not a layer: ${line}")
      elseif(NOT rank_of_${used} LESS rank_of_${layer})
        list(APPEND failures "${file}: ${layer} may not include ${used}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS ranks)
  file(GLOB_RECURSE files ${folder_root}/${layer}/*.h ${folder_root}/${layer}/*.cpp)
  check_files(${layer} "${files}" FALSE)
endforeach()
if(ROOT_LAYER)
  file(GLOB files ${folder_root}/*.h ${folder_root}/*.cpp)
  check_files(${ROOT_LAYER} "${files}" FALSE)
endif()
foreach(below IN LISTS BELOW)
  file(GLOB_RECURSE files ${source_root}/${below}/*.h ${source_root}/${below}/*.cpp)
  check_files(${below} "${files}" TRUE)
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${FOLDER} layering broken:\n${text}")
endif()
message(STATUS "${FOLDER}: every layer includes only the layers below it")
