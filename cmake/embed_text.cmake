# tarnik_embed_text(<input> <output>)
# Writes <output> as a C++ raw string literal holding the bytes of <input>, for `#include` as
# an expression, so text files (page scripts, built-in pages) ship inside the program. The
# file is regenerated whenever <input> changes.
function(tarnik_embed_text input output)
  get_filename_component(abs_input "${input}" ABSOLUTE)
  file(READ "${abs_input}" TARNIK_EMBED_CONTENT)
  string(FIND "${TARNIK_EMBED_CONTENT}" ")TARNIK_EMBED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the raw string delimiter of tarnik_embed_text")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT "R\"TARNIK_EMBED(@TARNIK_EMBED_CONTENT@)TARNIK_EMBED\"\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${abs_input}")
endfunction()
