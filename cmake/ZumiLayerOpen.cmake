# zumi_layer_open(<path from the top> <out> <prefix>...): <out> is TRUE when the path lies below one
# of the prefixes, the places still reaching upward (zumi_layer's OPEN). Included by the configure
# step and by cmake/CheckLayers.cmake.
function(zumi_layer_open path out)
  set(_open FALSE)
  foreach(_prefix IN LISTS ARGN)
    string(FIND "${path}" "${_prefix}" _at)
    if(_at EQUAL 0)
      set(_open TRUE)
    endif()
  endforeach()
  set(${out} ${_open} PARENT_SCOPE)
endfunction()
