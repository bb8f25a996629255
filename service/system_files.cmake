# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# What a system install of the service needs beside the program: the bus policy, the bus
# activation file, the systemd unit, the service's user and group (sysusers.d), the device node's
# owner (a udev rule), and the small program that stops both axes after the service has ended.
set(MCPT_SERVICE_USER "mcptd" CACHE STRING "System user the head service runs as; it alone owns the head's device node")
set(MCPT_REGISTER_GROUP "" CACHE STRING
    "A group whose members may use the raw register interface on the system bus besides root (default: none)")

set(MCPT_REGISTER_POLICY "")
if(MCPT_REGISTER_GROUP)
  set(MCPT_REGISTER_POLICY "
  <policy group=\"${MCPT_REGISTER_GROUP}\">
    <allow send_destination=\"io.wrenfall.PanTilt1\" send_interface=\"io.wrenfall.PanTilt1.Registers\"/>
  </policy>
")
endif()

add_executable(mcptd-stop-axes stop_axes.cpp)
target_link_libraries(mcptd-stop-axes PRIVATE mcpt_host motorcontrol_pan_tilt_wrenfall)
set_target_properties(mcptd-stop-axes PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS mcptd-stop-axes RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})

set(system_files ${CMAKE_CURRENT_BINARY_DIR}/system-files)
configure_file(io.wrenfall.PanTilt1.conf.in ${system_files}/io.wrenfall.PanTilt1.conf @ONLY)
configure_file(io.wrenfall.PanTilt1.service.in ${system_files}/io.wrenfall.PanTilt1.service @ONLY)
configure_file(mcptd.sysusers.conf.in ${system_files}/mcptd.conf @ONLY)
configure_file(mcptd.udev.rules.in ${system_files}/60-mcptd.rules @ONLY)
install(FILES ${system_files}/io.wrenfall.PanTilt1.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
install(FILES ${system_files}/io.wrenfall.PanTilt1.service DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${system_files}/mcptd.conf DESTINATION lib/sysusers.d)
install(FILES ${system_files}/60-mcptd.rules DESTINATION lib/udev/rules.d)
# The unit's documentation: the service's page.
install(FILES ${PROJECT_SOURCE_DIR}/docs/service.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mcptd)

# The unit names the installed programs by their full paths: it is written by the install step,
# with the prefix of that step (`cmake --install --prefix` may name another than the configured one).
mcpt_install_unit(${CMAKE_CURRENT_SOURCE_DIR}/mcptd.service.in mcptd.service MCPT_SERVICE_USER=${MCPT_SERVICE_USER})
