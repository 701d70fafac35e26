# Generates the typed wire model from the committed schema documents into the build tree.
set(NIMB_SCHEMA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/schemas)
set(NIMB_SCHEMA_FILES
  ${NIMB_SCHEMA_DIR}/handshake_request.json
  ${NIMB_SCHEMA_DIR}/handshake_response.json
  ${NIMB_SCHEMA_DIR}/commands.json
  ${NIMB_SCHEMA_DIR}/live_event.json)
set(NIMB_WIRE_OUT ${CMAKE_CURRENT_BINARY_DIR}/wire_model)
set(NIMB_WIRE_GENERATOR ${CMAKE_CURRENT_SOURCE_DIR}/codegen/generate_wire_model.py)
# The generator names its sources (a large document is spread over several, to compile in parallel).
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${NIMB_WIRE_GENERATOR} --list-sources ${NIMB_WIRE_OUT}
  OUTPUT_VARIABLE NIMB_WIRE_SOURCES
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" NIMB_WIRE_SOURCES "${NIMB_WIRE_SOURCES}")
list(FILTER NIMB_WIRE_SOURCES EXCLUDE REGEX "^$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NIMB_WIRE_GENERATOR})
set(NIMB_WIRE_OUTPUTS ${NIMB_WIRE_SOURCES})
foreach(ns IN ITEMS request response commands events)
  list(APPEND NIMB_WIRE_OUTPUTS ${NIMB_WIRE_OUT}/include/nimb/protocol/generated/${ns}.hpp)
endforeach()
add_custom_command(
  OUTPUT ${NIMB_WIRE_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${NIMB_WIRE_GENERATOR} ${NIMB_WIRE_OUT} ${NIMB_SCHEMA_FILES}
  DEPENDS ${NIMB_WIRE_GENERATOR} ${NIMB_SCHEMA_FILES}
  COMMENT "Generating the wire model from the schema documents"
  VERBATIM)
target_sources(nimb_protocol PRIVATE ${NIMB_WIRE_OUTPUTS})
target_include_directories(nimb_protocol PUBLIC ${NIMB_WIRE_OUT}/include)
# The generated sources alone, for tools that read the tree without building it (`make lint`).
add_custom_target(nimb_protocol_wire_model DEPENDS ${NIMB_WIRE_OUTPUTS})
