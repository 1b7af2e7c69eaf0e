# Helpers that keep the per-folder CMake files short: every folder is one library
# whose sources are the .cpp files in it.

# Files for one operating system carry its name: *_posix.cpp or *_win32.cpp
# (tests: *_posix_test.cpp, *_win32_test.cpp). drvvzt_this_system(list)
# drops the other system's from the list.
macro(drvvzt_this_system list)
  if(WIN32)
    list(FILTER ${list} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
endmacro()

# drvvzt_folder_library(NAME folder DEPS ...): a static library of all .cpp in
# the folder, this system's only.
function(drvvzt_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  drvvzt_this_system(sources)
  if(NOT sources)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# drvvzt_test_folder(folder [SUPPORT lib] [SKIP file...] DEPS ...): one test
# program per *_test.cpp in the folder (this system's only, none of the files
# SKIP names), named after the folder and the file (shell/qt/x_test.cpp:
# shell_qt_x_test), linked with the test helpers (test_support unless another
# library is named).
function(drvvzt_test_folder folder)
  cmake_parse_arguments(ARG "" "SUPPORT" "DEPS;SKIP" ${ARGN})
  if(NOT ARG_SUPPORT)
    set(ARG_SUPPORT test_support)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  drvvzt_this_system(tests)
  foreach(skipped IN LISTS ARG_SKIP)
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${skipped})
  endforeach()
  string(REPLACE "/" "_" prefix ${folder})
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${prefix}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${ARG_SUPPORT} test_host_ports_hidden
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # One environment variable only: the discovered tests' property list cannot
    # carry a second one. Tests find the programs they start relative to their
    # own location in the build tree.
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 30)
  endforeach()
endfunction()

# drvvzt_tool(name DEPS ...): one program from the .cpp files in tools/<name>/.
function(drvvzt_tool name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
