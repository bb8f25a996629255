# Debian packages of the project, built by CPack (scripts/package): the library, its -dev package,
# the tool with the simulated head, the head service, the Python package and each front-end.
#
# Every installed file belongs to one install component, and each component is one package. The
# top-level CMakeLists.txt names the component of each folder before it adds the folder
# (mcpt_install_component); src/ splits its files between lib and dev itself. A folder not named
# below becomes a package of its own, mcpt-<folder>. The CPack set-up runs at the end of the
# top-level folder, when every component is known.
include_guard(GLOBAL)

set(MCPT_COMPONENT_bus service)
set(MCPT_COMPONENT_client service)
set(MCPT_COMPONENT_service service)
set(MCPT_COMPONENT_sim tool)
set(MCPT_COMPONENT_tools/common tool)
set(MCPT_COMPONENT_tools/mcpt tool)
set(MCPT_COMPONENT_examples tool)
set(MCPT_COMPONENT_python python)
set(MCPT_COMPONENT_onvif onvif)
set(MCPT_COMPONENT_mqtt mqtt)
set(MCPT_COMPONENT_web web)
set(MCPT_COMPONENT_camera camera)

# The component of the files that the folder `dir` installs (a macro: it sets the variable that
# install() reads in the folder's scope, inherited from the caller's).
macro(mcpt_install_component dir)
  if(DEFINED MCPT_COMPONENT_${dir})
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ${MCPT_COMPONENT_${dir}})
  else()
    string(REPLACE "/" "-" CMAKE_INSTALL_DEFAULT_COMPONENT_NAME "${dir}")
  endif()
endmacro()

set(MCPT_PACKAGE_MAINTAINER "Pan/tilt head developers <pantilt@wrenfall.io>" CACHE STRING
    "The Maintainer field of the Debian packages")

# The Debian architecture: the toolchain file's for a cross build, else the build machine's.
if(NOT MCPT_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE MCPT_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The words of `text` in lines of at most 72 characters (a package's long description).
function(mcpt_wrap_text text out)
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line AND length GREATER 72)
      string(APPEND lines "${line}\n")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  set(${out} "${lines}${line}" PARENT_SCOPE)
endfunction()

function(mcpt_packaging)
  if(CMAKE_VERSION VERSION_LESS 3.19 OR NOT MCPT_DEB_ARCH)
    message(STATUS "packaging: needs CMake 3.19 and dpkg; no Debian packages")
    return()
  endif()
  set(libname libmotorcontrol-pan-tilt-wrenfall)
  set(lib_package ${libname}${PROJECT_VERSION_MAJOR})
  # component | package | section | summary | description (no semicolons: a CMake list)
  set(packages
    "lib|${lib_package}|libs|pan/tilt head stepper motor control library|The shared library that drives the two stepper motors of a camera pan/tilt head through its kernel driver, with a plain C interface."
    "dev|${libname}-dev|libdevel|pan/tilt head stepper motor control library (development files)|Headers, pkg-config file and CMake package files for building hosts of the pan/tilt head library."
    "tool|mcpt|utils|pan/tilt head tool and simulated head|The command-line host mcpt: set up, home, move and query the head, directly or through the head service, with the simulated head (mcpt --sim, mcpt-sim) and the example key file."
    "service|mcptd|misc|pan/tilt head service on D-Bus|mcptd owns the head and serves it on the system bus (io.wrenfall.PanTilt1): systemd unit, bus policy and activation file, its user and group (sysusers.d), the device node's udev rule and the service's documentation."
    "python|python3-mcpt|python|pan/tilt head library for Python 3|The Python package mcpt over the shared library (ctypes): the head, its axes, positions, moves and registers."
    "onvif|mcpt-onvifd|net|ONVIF PTZ front-end of the pan/tilt head service|mcpt-onvifd presents the head as an ONVIF PTZ device and drives it through the head service on the bus."
    "mqtt|mcpt-mqtt|net|MQTT bridge of the pan/tilt head service|mcpt-mqtt publishes the head's state to an MQTT broker and passes the broker's commands to the head service on the bus."
    "web|mcpt-web|net|control page of the pan/tilt head service|mcpt-web serves a page that drives, watches and presets the head from a browser, with digest login, through the head service on the bus."
    "camera|mcpt-camera|video|camera of the pan/tilt head (RTSP, snapshot, MJPEG)|mcpt-camera serves the camera on the head as H.264 over RTSP and as JPEG snapshots and MJPEG over HTTP, with digest login, from a V4L2 camera, any GStreamer source or a simulated camera that follows the head service's head.")

  get_cmake_property(components COMPONENTS)
  list(REMOVE_ITEM components Unspecified)
  set(CPACK_COMPONENTS_ALL ${components} PARENT_SCOPE)
  set(known "")
  foreach(entry IN LISTS packages)
    string(REPLACE "|" ";" f "${entry}")
    list(GET f 0 comp)
    list(APPEND known ${comp})
  endforeach()
  foreach(comp IN LISTS components)
    if(NOT comp IN_LIST known)
      list(APPEND packages "${comp}|mcpt-${comp}|misc|pan/tilt head: ${comp}|The ${comp} part of the pan/tilt head project.")
    endif()
  endforeach()

  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                  OUTPUT_FILE ${changelog} RESULT_VARIABLE rc)
  foreach(entry IN LISTS packages)
    string(REPLACE "|" ";" f "${entry}")
    list(GET f 0 comp)
    list(GET f 1 name)
    list(GET f 2 section)
    list(GET f 3 summary)
    list(GET f 4 text)
    if(NOT comp IN_LIST components)
      continue()
    endif()
    string(TOUPPER ${comp} C)
    set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${section} PARENT_SCOPE)
    mcpt_wrap_text("${text}" text)
    set(CPACK_COMPONENT_${C}_DESCRIPTION "${summary}\n${text}" PARENT_SCOPE)
    # Debian's copyright and changelog files in each package's documentation folder.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${comp})
    # Maintainer scripts and triggers where a package needs them (packaging/<package>/; the
    # library's folder has no version in its name).
    string(REGEX REPLACE "^${libname}[0-9]+$" "${libname}" folder "${name}")
    file(GLOB extra ${PROJECT_SOURCE_DIR}/packaging/${folder}/*)
    if(extra)
      set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${extra} PARENT_SCOPE)
    endif()
    if(NOT comp STREQUAL "lib")
      set(CPACK_COMPONENT_${C}_DEPENDS lib PARENT_SCOPE)
    endif()
  endforeach()

  set(CPACK_GENERATOR DEB PARENT_SCOPE)
  set(CPACK_DEB_COMPONENT_INSTALL ON PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME mcpt PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION} PARENT_SCOPE)
  set(CPACK_PACKAGE_CONTACT "${MCPT_PACKAGE_MAINTAINER}" PARENT_SCOPE)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages PARENT_SCOPE)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr PARENT_SCOPE)
  # The install step writes the prefix into the units and the Python package: it runs with the
  # final prefix into a staging DESTDIR.
  set(CPACK_SET_DESTDIR ON PARENT_SCOPE)
  set(CPACK_STRIP_FILES ON PARENT_SCOPE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MCPT_DEB_ARCH} PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  # The project's own library is found in the build tree; the Depends on its package come from
  # the components' dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src PARENT_SCOPE)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE PARENT_SCOPE)
  # The library's shlibs file: hosts built against this version need at least this version.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=" PARENT_SCOPE)
  # What dpkg-shlibdeps cannot see: headers and .pc that need GLib's, the bus and systemd for
  # the service, the interpreter, the plot script's matplotlib.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libglib2.0-dev" PARENT_SCOPE)
  set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "dbus, systemd" PARENT_SCOPE)
  set(CPACK_DEBIAN_ONVIF_PACKAGE_DEPENDS "mcptd (= ${PROJECT_VERSION}), systemd" PARENT_SCOPE)
  set(CPACK_DEBIAN_MQTT_PACKAGE_DEPENDS "mcptd (= ${PROJECT_VERSION}), systemd" PARENT_SCOPE)
  set(CPACK_DEBIAN_CAMERA_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, systemd" PARENT_SCOPE)
  set(CPACK_DEBIAN_CAMERA_PACKAGE_RECOMMENDS "mcptd (= ${PROJECT_VERSION})" PARENT_SCOPE)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3" PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "python3, python3-matplotlib" PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "mcptd" PARENT_SCOPE)
endfunction()

# At the end of the top-level folder, when every install() has named its component.
if(NOT CMAKE_VERSION VERSION_LESS 3.19)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mcpt_packaging_finish)
endif()
macro(mcpt_packaging_finish)
  mcpt_packaging()
  if(CPACK_GENERATOR)
    include(CPack)
  endif()
endmacro()
