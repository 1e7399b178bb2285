# Man pages, made at build time by help2man from each program's --help and --version.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(STATUS "help2man or gzip not found: no man pages (scripts/install-deps.sh installs them)")
  return()
endif()

set(PACKAGING_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${PACKAGING_MAN_DIR})
set(PACKAGING_MAN_PAGES "")

# packaging_man_page(<target> <name> <component> <summary> [COMMANDS]): COMMANDS adds each
# command's own --help, the commands being those the program's --help lists.
function(packaging_man_page target name component summary)
  if(NOT TARGET ${target})
    return()
  endif()
  set(page ${PACKAGING_MAN_DIR}/${name}.1.gz)
  set(commands "")
  if(ARGN STREQUAL "COMMANDS")
    set(commands "-DCOMMANDS=listed")
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${name} -DSUMMARY=${summary}
            -DOUT=${page} ${commands} -DHELP2MAN=${HELP2MAN} -DGZIP=${GZIP}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/MakeManPage.cmake
    DEPENDS ${target} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/MakeManPage.cmake
    COMMENT "Writing the man page of ${name}"
    VERBATIM)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(PACKAGING_MAN_PAGES ${PACKAGING_MAN_PAGES} ${page} PARENT_SCOPE)
endfunction()

packaging_man_page(kyrrel kyrrel tools "build and inspect Kyrrel packages (.vfs files)" COMMANDS)
packaging_man_page(arvendel arvendel player "switch the installed Vortana client to another branch, in windows")
packaging_man_page(arvendel-cli arvendel-cli player "switch the installed Vortana client to another branch, from a terminal")
packaging_man_page(arvendel-publish arvendel-publish publishing "publish a branch's file tree into a bucket folder")
packaging_man_page(arvendel-mkqvc arvendel-mkqvc publishing "write Arvendel's static configuration package QVC")
packaging_man_page(arvendel-demoworld arvendel-demoworld publishing "generate, configure and check demo worlds")
packaging_man_page(storage_standin arvendel-standin publishing "local HTTPS stand-in for the object-storage service")
add_custom_target(man_pages ALL DEPENDS ${PACKAGING_MAN_PAGES})
