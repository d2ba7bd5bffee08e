# Run by cpack after it installed the packages' files into its staging
# folder: strips the programs as Debian's packaging tools do, symbols and the
# compiler's .comment and .note sections included.
find_program(strip_program strip REQUIRED)
# Every file in a bin folder of any component's tree (a glob's * does not
# reach into sub-folders, so the whole tree is listed and filtered).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/usr/bin/[^/]+$")
if(NOT programs)
  message(FATAL_ERROR "strip-programs.cmake: no programs under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${strip_program} --remove-section=.comment --remove-section=.note "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
