# Writes the file IN as a C++ raw string literal into OUT.
file(READ ${IN} content)
string(FIND "${content}" ")sim_json\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string delimiter")
endif()
file(WRITE ${OUT} "R\"sim_json(${content})sim_json\"")
