# Whether the C and the Java session wrote the same configuration at every step they share:
# documents of the same names in DIR (c-<step>.xml and java-<step>.xml), byte for byte.
#   cmake -DDIR=<transcript directory> -P same_transcripts.cmake
file(GLOB c_files RELATIVE ${DIR} ${DIR}/c-*.xml)
file(GLOB java_files RELATIVE ${DIR} ${DIR}/java-*.xml)
list(TRANSFORM c_files REPLACE "^c-" "")
list(TRANSFORM java_files REPLACE "^java-" "")
if(c_files STREQUAL "" OR NOT c_files STREQUAL java_files)
  message(FATAL_ERROR "the sessions wrote other steps: C ${c_files}, Java ${java_files}")
endif()
foreach(name IN LISTS c_files)
  file(READ ${DIR}/c-${name} c_document)
  file(READ ${DIR}/java-${name} java_document)
  if(NOT c_document STREQUAL java_document)
    message(FATAL_ERROR "the sessions' configurations differ after step ${name}")
  endif()
endforeach()
list(LENGTH c_files steps)
message(STATUS "the sessions' configurations are the same after each of ${steps} steps")
