# drvvzt_version_resource(target DESCRIPTION text [VERSION a.b.c.d]): gives a
# Windows program a version resource (cmake/version.rc.in, compiled by
# windres) with the project's four-part version, or the one given. Nothing
# on other systems.
function(drvvzt_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION;VERSION" "" ${ARGN})
  set(rc_version ${PROJECT_VERSION})
  if(ARG_VERSION)
    set(rc_version ${ARG_VERSION})
  endif()
  string(REPLACE "." "," rc_version_commas ${rc_version})
  set(rc_description "${ARG_DESCRIPTION}")
  get_target_property(rc_name ${target} OUTPUT_NAME)
  if(NOT rc_name)
    set(rc_name ${target})
  endif()
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
endfunction()
