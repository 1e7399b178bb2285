# Writes a program's man page from its own --help and --version (help2man), so the two
# never disagree, gzipped as installed.
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<text> -DOUT=<page.1.gz>
#         [-DCOMMANDS=listed] -DHELP2MAN=<help2man> -DGZIP=<gzip> -P MakeManPage.cmake
# COMMANDS: the commands the program's --help lists (indented lines of its "Commands:"
# part) each get a subsection of COMMANDS with their own --help.
get_filename_component(work ${OUT} DIRECTORY)
set(include_file ${work}/${NAME}.h2m)
set(include_text "")
if(COMMANDS)
  execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE overview RESULT_VARIABLE code)
  string(REGEX MATCH "\nCommands:\n(  [a-z][^\n]*\n)+" listed "${overview}")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" COMMANDS "${listed}")
  list(TRANSFORM COMMANDS STRIP)
  if(NOT code EQUAL 0 OR NOT COMMANDS)
    message(FATAL_ERROR "${NAME} --help lists no commands")
  endif()
  string(APPEND include_text "[COMMANDS]\n")
  foreach(command IN LISTS COMMANDS)
    execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE code)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "${NAME} ${command} --help failed (${code})")
    endif()
    # Preformatted roff: backslashes escaped, no line may begin with a control character.
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "\n$" "" help "${help}")
    string(REPLACE "\n" "\n\\&" help "${help}")
    string(APPEND include_text ".SS ${command}\n.nf\n\\&${help}\n.fi\n")
  endforeach()
endif()
set(include_option "")
if(include_text)
  file(WRITE ${include_file} "${include_text}")
  set(include_option --include=${include_file})
endif()
# help2man takes a "Usage:" paragraph with "or:" lines for the synopsis; our programs
# write "usage:" and indent the further forms.
set(wrapper ${work}/${NAME}.help2man.sh)
file(WRITE ${wrapper} "#!/bin/sh\n\"${PROGRAM}\" \"$@\" | sed -e '1s/^usage:/Usage:/' -e '2,/^$/s/^  *\\([a-z]\\)/  or: \\1/'\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(page ${work}/${NAME}.1)
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${SUMMARY}
          --source=Vortana --manual=Vortana ${include_option} --output=${page} ${wrapper}
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "help2man could not make the page of ${NAME} (${code})")
endif()
# -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -n -9 -f ${page} RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT EXISTS ${page}.gz)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
file(RENAME ${page}.gz ${OUT})
