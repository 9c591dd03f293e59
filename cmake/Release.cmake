# What goes into the two release ZIPs (made by `cpack` in the windows build):
# the players' ZIP (component `release`) and the symbols ZIP (component
# `symbols`) with each shipped binary's debug information for crash reports.

# The copyright line of the licence, also shown in each binary's properties
# (LegalCopyright in its version resource, @BREVLIN_COPYRIGHT@ in a .rc.in).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BREVLIN_COPYRIGHT LIMIT_COUNT 1)

# Ships TARGET's file in DESTINATION of the players' ZIP without debug
# sections and symbols; they go to <file>.debug in the symbols ZIP, which the
# binary names with its checksum (.gnu_debuglink) so that a debugger finds
# it. The binary is stripped where it is built, so the tests run what ships.
# tests/release/check_release_zip.py lists what the ZIP must hold.
function(brevlin_release_binary target destination)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT release)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination} COMPONENT symbols)
endfunction()

# Ships a text file with Windows line ends (for Notepad) as NAME.
function(brevlin_release_text source name)
  set(copy ${CMAKE_BINARY_DIR}/release/${name})
  configure_file(${source} ${copy} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${copy} DESTINATION . COMPONENT release)
endfunction()
