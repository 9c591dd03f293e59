# Cuts the "For players" part out of the README (IN) into a text file (OUT),
# with Windows line ends for Notepad.
file(READ ${IN} text)
string(FIND "${text}" "## For players" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no part for players")
endif()
string(SUBSTRING "${text}" ${start} -1 text)
string(FIND "${text}" "\n## " end)
string(SUBSTRING "${text}" 0 ${end} text)
string(REPLACE "## For players" "Brevlin - for players" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}\r\n")
