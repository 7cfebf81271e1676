# How the build links a library it depends on: the one place that chooses between the
# static archive and the shared library, and says which when the build is configured.
#
# The optimised build links a dependency's archives (lib<name>.a) into the executable
# where the machine has every one of them, so that start-up loads nothing for it. The
# sanitized and thread-checked builds, and a machine without an archive, link the shared
# library instead (or, for a dependency loaded on first use, nothing at all).

# vemo_static_archives(<var> <what> <archive>...): sets <var> to the paths of the archives
# when <what> is linked statically, else to the empty list.
function(vemo_static_archives out what)
  set(found "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VEMO_SANITIZE AND NOT VEMO_TSAN)
    foreach(archive IN LISTS ARGN)
      string(MAKE_C_IDENTIFIER "VEMO_STATIC_${archive}" var)
      find_library(${var} ${archive})
      if(NOT ${var})
        set(found "")
        break()
      endif()
      list(APPEND found ${${var}})
    endforeach()
  endif()
  if(found)
    message(STATUS "${what}: linked statically")
  else()
    message(STATUS "${what}: shared library")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vemo_link_prefer_static(<target> <what> ARCHIVES <archive>... [SHARED <library>...]
#                         [STATIC_WITH <library>...] [STATIC_DEFINES <definition>...]
#                         [INCLUDES <dir>...])
# Links <target> privately to the archives, with what they need beside them (STATIC_WITH)
# and the definitions their headers want for it, or else to SHARED. INCLUDES are the
# headers' folders, needed either way.
function(vemo_link_prefer_static target what)
  cmake_parse_arguments(arg "" "" "ARCHIVES;SHARED;STATIC_WITH;STATIC_DEFINES;INCLUDES" ${ARGN})
  vemo_static_archives(archives "${what}" ${arg_ARCHIVES})
  if(arg_INCLUDES)
    target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  endif()
  if(archives)
    target_link_libraries(${target} PRIVATE ${archives} ${arg_STATIC_WITH})
    if(arg_STATIC_DEFINES)
      target_compile_definitions(${target} PRIVATE ${arg_STATIC_DEFINES})
    endif()
  elseif(arg_SHARED)
    target_link_libraries(${target} PRIVATE ${arg_SHARED})
  endif()
endfunction()
