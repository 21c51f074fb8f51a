# tonefall_include_root(TARGET SCOPE PATH...)
# Gives TARGET an include folder of its own in the build tree that holds only the
# source folders or headers named (paths relative to the source root), so that
# `#include "engine/Node.h"` works for whoever links TARGET while every other
# folder of the tree stays out of reach. SCOPE is PUBLIC, PRIVATE or INTERFACE,
# as for target_include_directories.
function(tonefall_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
