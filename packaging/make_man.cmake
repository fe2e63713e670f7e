# Writes the velmar(1) man page from the programs' own --help texts, so the
# page and the programs never disagree.
#   cmake -DVELMAR=path -DVELMAR_MAIL=path -DVERSION=x.y.z -DOUT=velmar.1 -P make_man.cmake
foreach(var VELMAR VELMAR_MAIL VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_man.cmake: ${var} is not set")
  endif()
endforeach()

function(help_text out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_man.cmake: '${ARGN}' failed (${rc})")
  endif()
  # roff: a backslash is \e, a line starting with . or ' is protected.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_text(main ${VELMAR} --help)
help_text(gui ${VELMAR_MAIL} --help)

set(page ".TH VELMAR 1 \"\" \"Velmar Mail Client ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nvelmar, velmar-mail \\- Velmar Mail Client: command-line tool and desktop program\n")
string(APPEND page ".SH SYNOPSIS\n.B velmar\n[\\-\\-data\\-root DIR] COMMAND [ARGS...]\n.br\n")
string(APPEND page ".B velmar\\-mail\n[OPTIONS] [mailto:ADDRESS]\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${main}.fi\n")
string(APPEND page ".SH COMMANDS\n")

# The command names are the indented first words of the "Commands:" list.
execute_process(COMMAND ${VELMAR} --help OUTPUT_VARIABLE raw ERROR_QUIET)
string(REGEX MATCH "Commands:\n(  [^\n]*\n)+" list "${raw}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${list}")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  help_text(text ${VELMAR} ${name} --help)
  string(APPEND page ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()

string(APPEND page ".SH THE DESKTOP PROGRAM\n.nf\n${gui}.fi\n")
string(APPEND page ".SH FILES\n.TP\n.I $XDG_DATA_HOME/velmar\nthe data root (accounts, folders, messages, contacts and settings) unless \\-\\-data\\-root or VELMAR_DATA_ROOT names another\n")
string(APPEND page ".SH ENVIRONMENT\n.TP\n.B VELMAR_DATA_ROOT\nthe data root when \\-\\-data\\-root is not given\n")
file(WRITE "${OUT}" "${page}")
