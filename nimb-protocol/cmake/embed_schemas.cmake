# Embeds the four schema documents in the protocol library as C++ generated into the build tree.
# Included by nimb-protocol/CMakeLists.txt this file adds the build step; run with `cmake -P` it is
# the step itself (arguments NIMB_EMBED_SCHEMA_DIR and NIMB_EMBED_OUTPUT).
set(NIMB_EMBED_DOCUMENTS
  handshake_request_text handshake_request.json
  handshake_response_text handshake_response.json
  commands_text commands.json
  live_event_text live_event.json)

if(CMAKE_SCRIPT_MODE_FILE)
  set(delimiter "nimb_schema")
  set(code "// Generated from nimb-protocol/schemas/ by embed_schemas.cmake.\n")
  string(APPEND code "#include \"embedded_schema_texts.hpp\"\n\nnamespace nimb::protocol::embedded {\n")
  list(LENGTH NIMB_EMBED_DOCUMENTS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET NIMB_EMBED_DOCUMENTS ${i} function)
    list(GET NIMB_EMBED_DOCUMENTS ${j} file)
    file(READ "${NIMB_EMBED_SCHEMA_DIR}/${file}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw-string delimiter \")${delimiter}\"")
    endif()
    string(APPEND code "\nstd::string_view ${function}() {\n")
    string(APPEND code "  return R\"${delimiter}(${text})${delimiter}\";\n}\n")
  endforeach()
  string(APPEND code "\n}  // namespace nimb::protocol::embedded\n")
  # Rewritten only when the text changes, so that an unchanged document rebuilds nothing.
  file(WRITE "${NIMB_EMBED_OUTPUT}.new" "${code}")
  file(COPY_FILE "${NIMB_EMBED_OUTPUT}.new" "${NIMB_EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${NIMB_EMBED_OUTPUT}.new")
  return()
endif()

set(NIMB_EMBED_SCHEMA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/schemas)
set(NIMB_EMBED_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded/embedded_schema_texts.cpp)
set(NIMB_EMBED_INPUTS)
foreach(item IN LISTS NIMB_EMBED_DOCUMENTS)
  if(item MATCHES "\\.json$")
    list(APPEND NIMB_EMBED_INPUTS ${NIMB_EMBED_SCHEMA_DIR}/${item})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${NIMB_EMBED_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DNIMB_EMBED_SCHEMA_DIR=${NIMB_EMBED_SCHEMA_DIR}
          -DNIMB_EMBED_OUTPUT=${NIMB_EMBED_OUTPUT} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${NIMB_EMBED_INPUTS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the schema documents"
  VERBATIM)
target_sources(nimb_protocol PRIVATE ${NIMB_EMBED_OUTPUT})
