# Build-time embedding of a data file into a library as a byte array.
#
#   state_embed(<target> FILE <path> NAMESPACE <c++ namespace> SYMBOL <name>)
#
# adds a generated source to <target> defining, in the namespace,
#   extern const unsigned char <name>[];       // the file's bytes
#   extern const std::size_t <name>Size;       // their count
# The target declares the same two names in one of its own headers. The
# source is regenerated whenever the file changes; the program never reads
# the file at run time.

set(STATE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(state_embed target)
  cmake_parse_arguments(A "" "FILE;NAMESPACE;SYMBOL" "" ${ARGN})
  if(NOT A_FILE OR NOT A_NAMESPACE OR NOT A_SYMBOL)
    message(FATAL_ERROR "state_embed(${target}): FILE, NAMESPACE and SYMBOL are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${A_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${A_FILE} -DOUTPUT=${out} -DNAMESPACE=${A_NAMESPACE}
            -DSYMBOL=${A_SYMBOL} -P ${STATE_EMBED_SCRIPT}
    DEPENDS ${A_FILE} ${STATE_EMBED_SCRIPT}
    COMMENT "Embedding ${A_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
