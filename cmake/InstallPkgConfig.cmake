# Runs at install time (install(SCRIPT)): writes quenvex.pc for the prefix actually installed
# to, which `cmake --install --prefix` may change from the one configured.
# Expects QUENVEX_PC_TEMPLATE, QUENVEX_PC_STAGING, PROJECT_VERSION, CMAKE_INSTALL_LIBDIR and
# CMAKE_INSTALL_INCLUDEDIR, set by the install(CODE) just before it.
configure_file(${QUENVEX_PC_TEMPLATE} ${QUENVEX_PC_STAGING} @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(quenvex_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(quenvex_pc_dir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
file(INSTALL DESTINATION "${quenvex_pc_dir}" TYPE FILE FILES ${QUENVEX_PC_STAGING})
