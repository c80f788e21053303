# Static libraries as thin archives: an archive names its objects instead of holding a second
# copy of each, so a build tree keeps its object code on disk once (about a gigabyte of each
# sanitizer tree) and writing an archive costs no copy. These archives are only ever linked in
# place, from the tree that made them: nothing installs them.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
