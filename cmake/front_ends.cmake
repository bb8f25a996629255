# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Which front-ends are built: MCPT_ONVIF, MCPT_MQTT, MCPT_WEB and MCPT_CAMERA, each AUTO (built when its
# dependencies are there, else left out with a word why), ON (a missing dependency fails the
# configuration) or OFF. The configuration ends with one line of what is built and what is not.
include_guard(GLOBAL)

foreach(front_end ONVIF MQTT WEB CAMERA)
  set(MCPT_${front_end} AUTO CACHE STRING "Build this front-end: AUTO, ON (fail when a dependency is missing) or OFF")
  set_property(CACHE MCPT_${front_end} PROPERTY STRINGS AUTO ON OFF)
  if(NOT MCPT_${front_end} MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "MCPT_${front_end} is AUTO, ON or OFF, not '${MCPT_${front_end}}'")
  endif()
endforeach()

# Records a part of the build for the summary: built or left out (with the reason).
function(mcpt_note_built what)
  set_property(GLOBAL APPEND PROPERTY MCPT_BUILT "${what}")
endfunction()
function(mcpt_note_left_out what why)
  set_property(GLOBAL APPEND PROPERTY MCPT_LEFT_OUT "${what} (${why})")
endfunction()

# In a front-end's folder: decides whether it is built. `option` is ONVIF, MQTT, WEB or CAMERA, `name` the
# program, `found` whether its dependencies are there and `missing` what they are. Returns from
# the folder when it is not built (a macro, so that return() leaves the caller's file).
macro(mcpt_front_end option name found missing)
  if(MCPT_${option} STREQUAL "OFF")
    mcpt_note_left_out(${name} "MCPT_${option}=OFF")
    return()
  endif()
  if(NOT ${found})
    if(MCPT_${option} STREQUAL "ON")
      message(FATAL_ERROR "MCPT_${option}=ON, but ${missing} is missing (scripts/install-deps)")
    endif()
    mcpt_note_left_out(${name} "${missing} missing")
    return()
  endif()
  mcpt_note_built(${name})
endmacro()

# The one line at the end of the configuration.
function(mcpt_build_summary)
  get_property(built GLOBAL PROPERTY MCPT_BUILT)
  get_property(left_out GLOBAL PROPERTY MCPT_LEFT_OUT)
  string(REPLACE ";" ", " built "${built}")
  string(REPLACE ";" ", " left_out "${left_out}")
  if(NOT left_out)
    set(left_out "nothing")
  endif()
  message(STATUS "mcpt builds: ${built}; left out: ${left_out}")
endfunction()
