# `cpack` in the windows build makes Brevlin-<version>.zip for players, all
# in a folder of that name (classic-host/ and newer-host/ with their
# Brevlin.m3d, README.txt, LICENSE.txt and a sample Quorrel.ini), and
# Brevlin-<version>-symbols.zip with the binaries' .debug files. The binaries
# are entered where they are built (brevlin_release_binary, cmake/Release.cmake).

# The players' README is the README's part for players turned into plain
# text at build time, so that it is written once.
set(players_readme ${CMAKE_BINARY_DIR}/release/README.txt)
add_custom_command(OUTPUT ${players_readme}
  COMMAND ${BREVLIN_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/players_readme.py
          ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_VERSION} ${players_readme}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/players_readme.py)
add_custom_target(brevlin_players_readme ALL DEPENDS ${players_readme})
install(FILES ${players_readme} DESTINATION . COMPONENT release)

brevlin_release_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
brevlin_release_text(${PROJECT_SOURCE_DIR}/packaging/Quorrel.ini Quorrel.ini)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Brevlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Brevlin-${PROJECT_VERSION})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_RELEASE_FILE_NAME Brevlin-${PROJECT_VERSION})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME Brevlin-${PROJECT_VERSION}-symbols)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL release symbols)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
