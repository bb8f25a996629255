# mcpt_install_unit(TEMPLATE OUTPUT [NAME=VALUE ...]): installs the systemd unit configured from
# TEMPLATE as lib/systemd/system/OUTPUT. The unit names installed files by full paths under the
# prefix of the install step (not of the configure step): @MCPT_UNIT_BINDIR@, @MCPT_UNIT_DOCDIR@,
# and @MCPT_UNIT_SYSCONFDIR@ (/etc for a /usr install, else PREFIX/etc); each NAME=VALUE sets one
# more placeholder.
function(mcpt_install_unit template output)
  set(extra "")
  foreach(pair ${ARGN})
    string(REGEX REPLACE "=.*" "" name "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    string(APPEND extra "set(${name} \"${value}\")\n")
  endforeach()
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/system-files/install/${output})
  install(CODE "
    set(unit_dirs BINDIR \"${CMAKE_INSTALL_BINDIR}\" DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    while(unit_dirs)
      list(POP_FRONT unit_dirs name dir)
      if(NOT IS_ABSOLUTE \"\${dir}\")
        set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
      endif()
      set(MCPT_UNIT_\${name} \"\${dir}\")
    endwhile()
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(MCPT_UNIT_SYSCONFDIR /etc)
    else()
      set(MCPT_UNIT_SYSCONFDIR \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    ${extra}
    configure_file(\"${template}\" \"${staged}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"${staged}\")
  ")
endfunction()
