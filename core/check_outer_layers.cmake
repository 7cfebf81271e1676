# The layer check around the core: the language core includes nothing of the standard
# library or the program; the standard library uses the core's runtime and the layers
# below it, never an engine's internals, and nothing of the program; within it, only the
# registry (stdlib/src/lib/) includes the registry, which stands above every module; the
# program (src/) may use all of them. A module's own tests (*_test.cpp) run scripts on the
# engines and import modules through the registry, and are exempt.
#   cmake [-DROOT=<dir>] -P core/check_outer_layers.cmake
# ROOT holds core/src, stdlib/src and src; it defaults to the repository. The core's
# layers come from ROOT/core/layers.txt.
cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  get_filename_component(ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
vemo_read_layers(${ROOT}/core/layers.txt)
if(VEMO_LAYER_MAP_ERRORS)
  list(JOIN VEMO_LAYER_MAP_ERRORS "\n  " errors)
  message(FATAL_ERROR "the layer map ${ROOT}/core/layers.txt:\n  ${errors}")
endif()

# The standard library stands on the runtime.
set(stdlib_allowed runtime ${VEMO_LAYER_BELOW_runtime})

set(roots core stdlib program)
set(dir_core ${ROOT}/core/src)
set(dir_stdlib ${ROOT}/stdlib/src)
set(dir_program ${ROOT}/src)

# Where an include leads: the tree of the including file first (also beside it), then
# the others; `tree` and `path` stay empty for a header of none of them.
function(resolve_include from_tree from_dir header tree_out path_out)
  set(order ${from_tree})
  foreach(t IN LISTS roots)
    if(NOT t STREQUAL from_tree)
      list(APPEND order ${t})
    endif()
  endforeach()
  foreach(t IN LISTS order)
    set(candidates ${header})
    if(t STREQUAL from_tree AND from_dir)
      list(APPEND candidates ${from_dir}/${header})
    endif()
    foreach(c IN LISTS candidates)
      if(EXISTS ${dir_${t}}/${c} AND NOT IS_DIRECTORY ${dir_${t}}/${c})
        file(RELATIVE_PATH rel ${dir_${t}} ${dir_${t}}/${c})
        set(${tree_out} ${t} PARENT_SCOPE)
        set(${path_out} ${rel} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${tree_out} "" PARENT_SCOPE)
  set(${path_out} "" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(tree IN LISTS roots)
  file(GLOB_RECURSE files RELATIVE ${dir_${tree}} ${dir_${tree}}/*.h ${dir_${tree}}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT tree STREQUAL "core" AND file MATCHES "_test\\.cpp$")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${dir_${tree}}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      resolve_include(${tree} "${dir}" ${header} to path)
      if(to STREQUAL "stdlib" AND tree STREQUAL "stdlib" AND path MATCHES "^lib/" AND NOT file MATCHES "^lib/")
        list(APPEND faults "stdlib: ${file} includes the registry: ${path}: a module uses the helpers of native/, never the registry above it")
      endif()
      if(to STREQUAL "" OR to STREQUAL tree)
        continue()
      endif()
      set(where "${tree}: ${file} includes ${to}: ${path}")
      if(to STREQUAL "program")
        list(APPEND faults "${where}: only the program itself uses its headers")
      elseif(tree STREQUAL "core")
        list(APPEND faults "${where}: the core uses nothing of the standard library")
      elseif(tree STREQUAL "stdlib" AND to STREQUAL "core")
        vemo_layer_of(${path} layer)
        if(NOT layer IN_LIST stdlib_allowed)
          list(APPEND faults "${where} (${layer}): the standard library uses the runtime, not an engine's internals")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} layer fault(s) around the core:\n  ${text}\n"
                      "Reach an engine through the runtime's hooks (runtime/engine_calls.h).")
endif()
message(STATUS "layers around the core: ${checked} files, every include goes down")
