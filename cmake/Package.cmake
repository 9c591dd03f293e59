# `cpack` in the windows build makes the release ZIP: classic-host/ and
# newer-host/ with their Brevlin.m3d, the players' README, a sample
# settings file and the third-party terms.

# The players' README is the README's part for players, cut out at build time
# so that it is written once.
set(players_readme ${CMAKE_BINARY_DIR}/README-players.txt)
add_custom_command(OUTPUT ${players_readme}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${players_readme}
          -P ${PROJECT_SOURCE_DIR}/cmake/PlayersReadme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/PlayersReadme.cmake)
add_custom_target(brevlin_players_readme ALL DEPENDS ${players_readme})

install(FILES ${players_readme} DESTINATION . RENAME README.txt COMPONENT release)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/Quorrel.ini DESTINATION . COMPONENT release)
# The terms of the measurements the headphones filters are made from.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT release)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Brevlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Brevlin-${PROJECT_VERSION})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL release)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
