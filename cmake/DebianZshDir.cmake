# Run by CPack between staging the installed files and packing them: in the Debian package the zsh
# completion moves from share/zsh/site-functions to share/zsh/vendor-completions, where Debian's zsh
# looks for the completions of packages.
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
