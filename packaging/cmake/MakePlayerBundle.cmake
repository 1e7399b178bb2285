# Makes the player bundle: the program folder as players place it inside their game
# folder, with a README for players and a desktop entry, as one .tar.gz.
# Included by the generated player_bundle.cmake, which sets:
#   STAGE=<work folder> OUT=<file.tar.gz> FOLDER=<top folder name>
#   VERSION=<version> PROGRAMS=<files> DATA=<files> ICON=<png>
#   README=<template> DESKTOP=<entry> DESKTOP_SCRIPT=<script> STRIP=<strip>
#   and optionally STATIC_CONFIG=<yaml> MKQVC=<arvendel-mkqvc>
set(folder ${STAGE}/${FOLDER})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${folder}/share)

foreach(file IN LISTS PROGRAMS DATA)
  file(COPY ${file} DESTINATION ${folder})
endforeach()
# Debug information stays in the build; players get the smaller files.
foreach(file IN LISTS PROGRAMS)
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${folder}/${name} RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cannot strip ${name}")
  endif()
endforeach()

file(COPY_FILE ${ICON} ${folder}/arvendel.png)
file(COPY_FILE ${DESKTOP} ${folder}/share/arvendel.desktop)
file(COPY ${DESKTOP_SCRIPT} DESTINATION ${folder})
# The system packages the programs need, by their Debian names, for the players' README.
set(REQUIREMENTS "the Qt 6 Widgets, glog, yaml-cpp, oneTBB, minizip, libcurl and OpenSSL 3 libraries")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(shlibdeps_work ${STAGE}/shlibdeps)
  file(WRITE ${shlibdeps_work}/debian/control "")
  set(binaries "")
  foreach(file IN LISTS PROGRAMS)
    get_filename_component(name ${file} NAME)
    if(NOT name MATCHES "\\.so$")
      list(APPEND binaries -e${folder}/${name})
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${binaries} WORKING_DIRECTORY ${shlibdeps_work}
                  OUTPUT_VARIABLE depends ERROR_QUIET RESULT_VARIABLE code)
  if(code EQUAL 0 AND depends MATCHES "shlibs:Depends=([^\n]+)")
    string(REGEX REPLACE " \\([^)]*\\)" "" REQUIREMENTS "${CMAKE_MATCH_1}")
    string(REPLACE ", " " " REQUIREMENTS "${REQUIREMENTS}")
  endif()
  file(REMOVE_RECURSE ${shlibdeps_work})
endif()

get_filename_component(bundle ${OUT} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" BUNDLE ${bundle})
configure_file(${README} ${folder}/README.txt @ONLY)

if(STATIC_CONFIG)
  execute_process(COMMAND ${MKQVC} ${STATIC_CONFIG} ${folder}/QVC RESULT_VARIABLE code OUTPUT_QUIET)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "arvendel-mkqvc could not write the bundle's QVC from ${STATIC_CONFIG}")
  endif()
  # mkqvc logs into the folder of the program that made the package, not into the bundle.
endif()

# A fixed time stamp: the same build gives the same archive.
execute_process(COMMAND ${CMAKE_COMMAND} -E chdir ${STAGE}
                        ${CMAKE_COMMAND} -E tar czf ${OUT} --mtime=2000-01-01 -- ${FOLDER}
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
