# cmake -DCHECK=<CheckLayers.cmake> -DRULES=<the build's layer rules> -DDATA=<tests/data/layers> -P ...
# The build's own rules over two small trees: a tool that includes the UI road fails the check,
# which names the source and the header, also through a relative path from a .hh header; the
# tree without it, whose relative includes look only down, passes.
function(run_check tree out_result out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${DATA}/${tree}" "-DRULES=${RULES}" -P "${CHECK}"
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_result} "${_result}" PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

run_check(upward _result _text)
if(_result EQUAL 0)
  message(FATAL_ERROR "an upward include passed the check:\n${_text}")
endif()
if(NOT _text MATCHES "Tools/Debug/trace\\.h includes UIAbstraction/window\\.h")
  message(FATAL_ERROR "the failure does not name the source and its header:\n${_text}")
endif()
# Climbing by a relative path from a header of another ending is the same reach.
if(NOT _text MATCHES "Tools/Debug/relative\\.hh includes \\.\\./\\.\\./UIAbstraction/window\\.h")
  message(FATAL_ERROR "a relative upward include in a .hh header was not reported:\n${_text}")
endif()
if(_text MATCHES "UIAbstraction/window\\.h includes")
  message(FATAL_ERROR "a downward include was reported:\n${_text}")
endif()

run_check(clean _result _text)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "a tree whose layers look only down failed the check:\n${_text}")
endif()
