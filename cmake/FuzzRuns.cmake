# In a fuzz build, one CTest test per fuzz target: libFuzzer runs it for
# QUENVEX_FUZZ_SECONDS on a scratch copy of fuzz/corpus/<name>/ (it adds what it finds to the
# corpus it is given, so never the committed one). Inputs that crash, leak or hang are left
# in <build>/fuzz-runs/<name>/artifacts/.
set(QUENVEX_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs under ctest")
file(GLOB quenvex_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${quenvex_fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  if(NOT TARGET fuzz_${name})
    continue()
  endif()
  add_test(NAME fuzz_run.${name}
    COMMAND ${CMAKE_COMMAND}
      -DFUZZER=$<TARGET_FILE:fuzz_${name}>
      -DCORPUS=${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}
      -DWORK=${PROJECT_BINARY_DIR}/fuzz-runs/${name}
      -DSECONDS=${QUENVEX_FUZZ_SECONDS}
      -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake)
  math(EXPR quenvex_fuzz_timeout "${QUENVEX_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz_run.${name} PROPERTIES TIMEOUT ${quenvex_fuzz_timeout})
endforeach()
