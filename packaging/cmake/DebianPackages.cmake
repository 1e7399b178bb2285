# The Debian packages (`make package`): one per install component, dependencies on
# system libraries computed by dpkg-shlibdeps, the documentation files Debian asks of
# every package.
set(PACKAGING_DEB_NAME_library libkyrrel${PROJECT_VERSION_MAJOR})
set(PACKAGING_DEB_NAME_development libkyrrel-dev)
set(PACKAGING_DEB_NAME_tools kyrrel)
set(PACKAGING_DEB_NAME_publishing arvendel-publishing)
set(PACKAGING_DEB_NAME_player arvendel)

find_program(GZIP gzip)
foreach(component IN LISTS PACKAGING_COMPONENTS)
  set(PACKAGE ${PACKAGING_DEB_NAME_${component}})
  set(MAINTAINER ${PACKAGING_MAINTAINER})
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc/${PACKAGE})
  configure_file(debian/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND ${GZIP} -n -9 -f ${doc}/changelog RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${doc}/changelog")
  endif()
  install(FILES ${doc}/changelog.gz debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE} COMPONENT ${component})
endforeach()

string(TOUPPER "${PACKAGING_COMPONENTS}" upper_components)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vortana)
set(CPACK_PACKAGE_VENDOR "Vortana client tools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PACKAGING_OUTPUT_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${PACKAGING_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGING_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library is one of ours: dpkg-shlibdeps finds it in the build, its packages name it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/kyrrel)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

foreach(component IN LISTS PACKAGING_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${PACKAGING_DEB_NAME_${component}})
endforeach()

# A description is its synopsis, then its longer text.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The loader's cache is brought up to date by a trigger when the library comes or goes
# (the ldconfig calls CPack also writes into the maintainer scripts then find it done).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
install(FILES debian/libkyrrel1.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${PACKAGING_DEB_NAME_library} COMPONENT library)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "virtual file system over Vortana package files
Kyrrel mounts the game's .vfs package files, folders and packages stored
inside zip archives under mount points and reads and writes them: encrypted
file table, zlib and LZMA compression, free blocks, a crash-safe backup of
the metadata and its repair, a block cache, a preload thread and package
rebuilding in recorded order.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "virtual file system over Vortana package files - development files
The header <kyrrel/vfs.h>, which is the library's whole contract, the link
name libKyrrel.so, the pkg-config file kyrrel.pc and the CMake package
Kyrrel (the imported target Kyrrel::Kyrrel), for building programs against
libKyrrel.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "package tool for Vortana package files
The command kyrrel lists, reads, extracts, creates, changes, checks,
re-keys, upgrades and rebuilds the game's .vfs package files from a terminal.")
set(CPACK_DEBIAN_PUBLISHING_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PUBLISHING_DEPENDS library)
set(CPACK_DEBIAN_PUBLISHING_DESCRIPTION "tools to publish Vortana release branches
arvendel-publish turns a branch's file tree into the objects of a bucket,
arvendel-mkqvc writes the static configuration package QVC that Arvendel
reads, arvendel-demoworld generates demo worlds and arvendel-standin serves
a bucket folder over HTTPS on the local machine as the object-storage
service would, for tests.")
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PLAYER_DEPENDS library)
set(CPACK_DEBIAN_PLAYER_DESCRIPTION "switches the installed Vortana client to another release branch
Arvendel detects the installed branch of the game client and downloads only
the files that differ from the branch the player picks, in windows
(arvendel) or from a terminal (arvendel-cli). It works from its own folder,
where it reads the game's configuration QVC.")

include(CPack)
