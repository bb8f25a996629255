# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# mcpt_install_unit(TEMPLATE OUTPUT [NAME=VALUE ...]): installs the systemd unit configured from
# TEMPLATE as OUTPUT in MCPT_SYSTEMD_UNIT_DIR (relative to the prefix unless absolute). The unit
# names installed files by full paths under the prefix of the install step (not of the configure
# step): @MCPT_UNIT_BINDIR@, @MCPT_UNIT_LIBEXECDIR@, @MCPT_UNIT_DOCDIR@ (the documentation's root,
# each package's folder below it), and @MCPT_UNIT_SYSCONFDIR@ (/etc for a /usr install, else PREFIX/etc); each
# NAME=VALUE sets one more placeholder. Every install step writes the unit in a folder of its own, so
# that two installs of one build into different prefixes (as the tests make) never share it.
function(mcpt_install_unit template output)
  set(extra "")
  foreach(pair ${ARGN})
    string(REGEX REPLACE "=.*" "" name "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    string(APPEND extra "set(${name} \"${value}\")\n")
  endforeach()
  set(staging ${CMAKE_CURRENT_BINARY_DIR}/system-files/install)
  install(CODE "
    set(unit_dirs BINDIR \"${CMAKE_INSTALL_BINDIR}\" LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\"
                  DOCDIR \"${CMAKE_INSTALL_DATAROOTDIR}/doc\")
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
    string(RANDOM LENGTH 12 stage)
    set(stage \"${staging}-\${stage}\")
    configure_file(\"${template}\" \"\${stage}/${output}\" @ONLY)
    set(unit_dir \"${MCPT_SYSTEMD_UNIT_DIR}\")
    if(NOT IS_ABSOLUTE \"\${unit_dir}\")
      set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
    endif()
    file(INSTALL DESTINATION \"\${unit_dir}\" TYPE FILE FILES \"\${stage}/${output}\")
    file(REMOVE_RECURSE \"\${stage}\")
  ")
endfunction()
