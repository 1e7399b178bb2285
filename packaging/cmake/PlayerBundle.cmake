# The player bundle (target player_bundle, part of `make package`): the program folder
# for Linux on this machine's processor, with a README for players and a desktop entry.
set(ARVENDEL_PLAYER_STATIC_CONFIG "" CACHE FILEPATH
    "Static configuration (YAML) of the game the player bundle is for; empty: the bundle has no QVC")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" bundle_platform)
set(PLAYER_BUNDLE_FOLDER Arvendel)
set(PLAYER_BUNDLE ${PACKAGING_OUTPUT_DIR}/arvendel-player-${PROJECT_VERSION}-${bundle_platform}.tar.gz)
set(bundle_config "")
if(ARVENDEL_PLAYER_STATIC_CONFIG)
  set(bundle_config -DSTATIC_CONFIG=${ARVENDEL_PLAYER_STATIC_CONFIG} -DMKQVC=$<TARGET_FILE:arvendel-mkqvc>)
endif()
add_custom_target(player_bundle
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/bundle -DOUT=${PLAYER_BUNDLE}
          -DFOLDER=${PLAYER_BUNDLE_FOLDER} -DVERSION=${PROJECT_VERSION}
          "-DPROGRAMS=$<TARGET_FILE:arvendel>;$<TARGET_FILE:arvendel-cli>;${ARVENDEL_PROGRAM_DIR}/libKyrrel.so"
          -DDATA=${ARVENDEL_PROGRAM_DIR}/res.zip -DICON=${ARVENDEL_ICON}
          -DREADME=${CMAKE_CURRENT_SOURCE_DIR}/player/README.txt
          -DDESKTOP=${CMAKE_CURRENT_SOURCE_DIR}/player/arvendel.desktop
          -DDESKTOP_SCRIPT=${CMAKE_CURRENT_SOURCE_DIR}/player/install-desktop-entry.sh
          -DSTRIP=${CMAKE_STRIP} ${bundle_config}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/MakePlayerBundle.cmake
  BYPRODUCTS ${PLAYER_BUNDLE}
  DEPENDS arvendel arvendel-cli arvendel-mkqvc arvendel_program_folder arvendel_skins
  COMMENT "Making the player bundle ${PLAYER_BUNDLE}"
  VERBATIM)
