# Run by CPack between staging the installed files and packing them, for the Debian package only:
# the zsh completion moves to where Debian's zsh looks for packages' completions, the package gets
# its copyright file and changelog, and the program loses the sections Debian strips (.comment,
# .note), as dh_strip would.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/site-functions")
foreach(dir ${staged})
  if(IS_DIRECTORY ${dir} AND dir MATCHES "/share/zsh/site-functions$")
    get_filename_component(zsh_dir ${dir} DIRECTORY)
    file(RENAME ${dir} ${zsh_dir}/vendor-completions)
  endif()
endforeach()

file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/tarnwick")
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_TARNWICK_STRIP} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(prefix ${program} DIRECTORY)
  get_filename_component(prefix ${prefix} DIRECTORY)
  set(doc ${prefix}/share/doc/tarnwick)
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_TARNWICK_COPYRIGHT} ${doc}/copyright)
  # A package whose version has no Debian revision is native: its changelog is changelog.gz.
  file(COPY_FILE ${CPACK_TARNWICK_CHANGELOG_GZ} ${doc}/changelog.gz)
  file(CHMOD ${doc}/copyright ${doc}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
