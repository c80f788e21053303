# The layers (docs/architecture.md): each top folder's CMakeLists.txt says which folders its
# code may include and its libraries may link, and zumi_check_layers checks both once every
# folder is added. An upward include fails the configure step and, once configured, the build
# (the sources are checked again whenever one changes).
#
# zumi_layer(MAY_USE <folder>... [ENTRY <source>...] [PROGRAM <target>...])
#   ENTRY: sources (paths from the top) that put the program together and may include every
#   folder; PROGRAM: the targets made of them, which may link every library.
function(zumi_layer)
  cmake_parse_arguments(ZLY "" "" "MAY_USE;ENTRY;PROGRAM" ${ARGN})
  file(RELATIVE_PATH _folder "${ZUMI_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY ZUMI_LAYERS "${_folder}")
  set_property(GLOBAL PROPERTY ZUMI_LAYER_MAY_${_folder} ${ZLY_MAY_USE})
  set_property(GLOBAL APPEND PROPERTY ZUMI_LAYER_ENTRIES ${ZLY_ENTRY})
  set_property(GLOBAL APPEND PROPERTY ZUMI_LAYER_PROGRAMS ${ZLY_PROGRAM})
endfunction()

# The top folder of a path below the repository's root; empty when it is no layer.
function(_zumi_layer_of path out)
  get_property(_layers GLOBAL PROPERTY ZUMI_LAYERS)
  file(RELATIVE_PATH _rel "${ZUMI_ROOT}" "${path}")
  string(REGEX REPLACE "/.*$" "" _top "${_rel}")
  if(_top IN_LIST _layers)
    set(${out} "${_top}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(_zumi_layer_targets dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _zumi_layer_targets("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Writes the rules (the form cmake/CheckLayers.cmake reads), checks every layer's links and
# sources, and checks the sources again at build time.
function(zumi_check_layers)
  get_property(_layers GLOBAL PROPERTY ZUMI_LAYERS)
  get_property(_entries GLOBAL PROPERTY ZUMI_LAYER_ENTRIES)
  get_property(_programs GLOBAL PROPERTY ZUMI_LAYER_PROGRAMS)
  set(_rules "")
  foreach(_layer IN LISTS _layers)
    get_property(_may GLOBAL PROPERTY ZUMI_LAYER_MAY_${_layer})
    list(JOIN _may " " _may_text)
    string(APPEND _rules "${_layer} ${_may_text}\n")
  endforeach()
  foreach(_entry IN LISTS _entries)
    string(APPEND _rules "entry ${_entry}\n")
  endforeach()
  set(_file "${CMAKE_BINARY_DIR}/layers.rules")
  file(WRITE "${_file}" "${_rules}")
  set(ZUMI_LAYER_RULES "${_file}" CACHE INTERNAL "")

  # Links: a library of one layer links only libraries of the layers it may use.
  _zumi_layer_targets("${ZUMI_ROOT}" _targets)
  set(_bad "")
  foreach(_target IN LISTS _targets)
    get_target_property(_dir ${_target} SOURCE_DIR)
    _zumi_layer_of("${_dir}" _layer)
    if(NOT _layer OR _target IN_LIST _programs)
      continue()
    endif()
    file(RELATIVE_PATH _rel "${ZUMI_ROOT}" "${_dir}")
    get_property(_may GLOBAL PROPERTY ZUMI_LAYER_MAY_${_layer})
    get_target_property(_type ${_target} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${_target} LINK_LIBRARIES)
    endif()
    get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
    foreach(_link IN LISTS _links _interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _link "${_link}")
      if(NOT TARGET "${_link}")
        continue()
      endif()
      get_target_property(_imported ${_link} IMPORTED)
      if(_imported)
        continue()
      endif()
      get_target_property(_link_dir ${_link} SOURCE_DIR)
      _zumi_layer_of("${_link_dir}" _link_layer)
      if(_link_layer AND NOT _link_layer STREQUAL _layer AND NOT _link_layer IN_LIST _may)
        list(APPEND _bad "${_target} (${_rel}) links ${_link} (${_link_layer})")
      endif()
    endforeach()
  endforeach()
  if(_bad)
    list(REMOVE_DUPLICATES _bad)
    list(JOIN _bad "\n  " _text)
    message(FATAL_ERROR "These libraries link a layer they may not use (docs/architecture.md):\n  ${_text}")
  endif()

  # Includes, now and whenever a source changes.
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${ZUMI_ROOT}" "-DRULES=${_file}"
                          -P "${ZUMI_ROOT}/cmake/CheckLayers.cmake"
                  RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${_error}")
  endif()
  set(_globs "")
  foreach(_layer IN LISTS _layers)
    list(APPEND _globs "${ZUMI_ROOT}/${_layer}/*.h" "${ZUMI_ROOT}/${_layer}/*.hpp" "${ZUMI_ROOT}/${_layer}/*.cpp")
  endforeach()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${_globs})
  set(_stamp "${CMAKE_BINARY_DIR}/layers.stamp")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${ZUMI_ROOT}" "-DRULES=${_file}" "-DSTAMP=${_stamp}"
            -P "${ZUMI_ROOT}/cmake/CheckLayers.cmake"
    DEPENDS ${_sources} "${_file}" "${ZUMI_ROOT}/cmake/CheckLayers.cmake"
    COMMENT "Checking that each layer includes only the layers below it" VERBATIM)
  add_custom_target(zumi_layers ALL DEPENDS "${_stamp}")
endfunction()
