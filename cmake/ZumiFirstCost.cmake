# Read by the suites' schedule files when ctest runs (zumi_first_cases in cmake/ZumiLibrary.cmake):
# _zumi_first holds "<cost>" "<regex>" pairs.
# zumi_first_cost(<out> <test name> <cost otherwise>): the highest cost whose regex matches the
# name, and never less than the cost given.
function(zumi_first_cost out name cost)
  set(_at 0)
  list(LENGTH _zumi_first _n)
  while(_at LESS _n)
    list(GET _zumi_first ${_at} _c)
    math(EXPR _next "${_at} + 1")
    list(GET _zumi_first ${_next} _re)
    if(name MATCHES "${_re}" AND _c GREATER cost)
      set(cost ${_c})
    endif()
    math(EXPR _at "${_at} + 2")
  endwhile()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
