# The player bundle (target player_bundle, part of `make package`): the program folder
# for Linux on this machine's processor, with a README for players and a desktop entry.
# The bundle's script is generated with the build's files filled in; `cmake -DOUT=<file>
# -DSTAGE=<folder> -P player_bundle.cmake` makes the same bundle elsewhere (the tests do).
set(ARVENDEL_PLAYER_STATIC_CONFIG "" CACHE FILEPATH
    "Static configuration (YAML) of the game the player bundle is for; empty: the bundle has no QVC")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" bundle_platform)
set(PLAYER_BUNDLE ${PACKAGING_OUTPUT_DIR}/arvendel-player-${PROJECT_VERSION}-${bundle_platform}.tar.gz)
set(PLAYER_BUNDLE_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/player_bundle.cmake)
set(static_config "")
if(ARVENDEL_PLAYER_STATIC_CONFIG)
  set(static_config "set(STATIC_CONFIG [[${ARVENDEL_PLAYER_STATIC_CONFIG}]])\nset(MKQVC [[$<TARGET_FILE:arvendel-mkqvc>]])\n")
endif()
file(GENERATE OUTPUT ${PLAYER_BUNDLE_SCRIPT} CONTENT "# Generated: makes the player bundle of this build.
if(NOT DEFINED OUT)
  set(OUT [[${PLAYER_BUNDLE}]])
endif()
if(NOT DEFINED STAGE)
  set(STAGE [[${CMAKE_CURRENT_BINARY_DIR}/bundle]])
endif()
set(FOLDER Arvendel)
set(VERSION ${PROJECT_VERSION})
set(PROGRAMS [[$<TARGET_FILE:arvendel>]] [[$<TARGET_FILE:arvendel-cli>]] [[${ARVENDEL_PROGRAM_DIR}/libKyrrel.so]])
set(DATA [[${ARVENDEL_PROGRAM_DIR}/res.zip]])
set(ICON [[${ARVENDEL_ICON}]])
set(README [[${CMAKE_CURRENT_SOURCE_DIR}/player/README.txt]])
set(DESKTOP [[${CMAKE_CURRENT_SOURCE_DIR}/player/arvendel.desktop]])
set(DESKTOP_SCRIPT [[${CMAKE_CURRENT_SOURCE_DIR}/player/install-desktop-entry.sh]])
set(STRIP [[${CMAKE_STRIP}]])
${static_config}include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/MakePlayerBundle.cmake]])
")
add_custom_target(player_bundle
  COMMAND ${CMAKE_COMMAND} -P ${PLAYER_BUNDLE_SCRIPT}
  BYPRODUCTS ${PLAYER_BUNDLE}
  DEPENDS arvendel arvendel-cli arvendel-mkqvc arvendel_program_folder arvendel_skins
  COMMENT "Making the player bundle ${PLAYER_BUNDLE}"
  VERBATIM)
