# Run at install time (see MireloInstall.cmake): writes the desktop entry with Exec= the installed
# program's absolute path under the prefix being installed to. Takes MIRELO_ENTRY_TEMPLATE,
# MIRELO_ENTRY_OUTPUT and MIRELO_ENTRY_BINDIR (relative to the prefix, or absolute).
if(IS_ABSOLUTE "${MIRELO_ENTRY_BINDIR}")
  set(_program "${MIRELO_ENTRY_BINDIR}/mirelo")
else()
  set(_program "${CMAKE_INSTALL_PREFIX}/${MIRELO_ENTRY_BINDIR}/mirelo")
endif()
# The Desktop Entry rules: a program path with a reserved character is quoted, with \ " ` $
# escaped inside the quotes; the file format then doubles every backslash.
set(MIRELO_EXEC "${_program}")
string(REGEX MATCH "[] \t\n\"'\\\\><~|&;$*?#()`[]" _reserved "${_program}")
if(NOT _reserved STREQUAL "")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _escaped "${_program}")
  string(REPLACE "\\" "\\\\" _escaped "${_escaped}")
  set(MIRELO_EXEC "\"${_escaped}\"")
endif()
configure_file("${MIRELO_ENTRY_TEMPLATE}" "${MIRELO_ENTRY_OUTPUT}" @ONLY)
