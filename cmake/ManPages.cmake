# twk_install_man_page(SOURCE): installs a hand-written roff manual page (packaging/man/NAME.N)
# into <mandir>/manN. Debian ships manual pages compressed with gzip -9n (no name, no time stamp,
# so the bytes depend on the text alone); the page is compressed so at build time when gzip is
# there, and installed as it is otherwise, which man reads as well.
include_guard(GLOBAL)
include(GNUInstallDirs)
find_program(TWK_GZIP gzip)

function(twk_install_man_page Source)
  get_filename_component(Name "${Source}" NAME)
  get_filename_component(Ext "${Source}" LAST_EXT)
  string(SUBSTRING "${Ext}" 1 1 Section)
  set(Dest "${CMAKE_INSTALL_MANDIR}/man${Section}")
  if(NOT TWK_GZIP)
    install(FILES "${Source}" DESTINATION "${Dest}")
    return()
  endif()
  set(Dir "${CMAKE_BINARY_DIR}/man")
  add_custom_command(
    OUTPUT "${Dir}/${Name}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${Dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${Source}" "${Dir}/${Name}"
    COMMAND "${TWK_GZIP}" -9nf "${Dir}/${Name}"
    DEPENDS "${Source}"
    COMMENT "Compressing the manual page ${Name}"
    VERBATIM)
  add_custom_target("man_${Name}" ALL DEPENDS "${Dir}/${Name}.gz")
  install(FILES "${Dir}/${Name}.gz" DESTINATION "${Dest}")
endfunction()
