# The client's fuzz targets. Each one's committed corpus (corpus/<target>/) replays as an ordinary test
# through the layer library that holds the code; the fuzz preset builds the same file in-process as
# fuzz_<target> (tools/run-fuzz.sh TARGET SECONDS). The fuzz build compiles the sources a target reaches
# instead of linking the layer libraries: those bring the runtime layer along, which needs
# <stop_token>, missing from the fuzz preset's libc++ 16.
function(nimb_tui_fuzz_target target)
  cmake_parse_arguments(T "" "TEST;LAYER" "SOURCES;LIBS" ${ARGN})
  set(file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp)
  if(NIMB_BUILD_TESTS)
    nimb_add_fuzz_replay(nimb_tui_${target}_fuzz_replay TEST ${T_TEST} SOURCE ${file}
                         CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}
                         LIBS nimb_tui_${T_LAYER})
  endif()
  if(NIMB_BUILD_FUZZ)
    nimb_add_fuzz(${target} SOURCES ${file} ${T_SOURCES} LIBS nimb_protocol nimb_term ${T_LIBS})
    target_include_directories(fuzz_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endfunction()

set(src ${CMAKE_CURRENT_SOURCE_DIR}/src)
file(GLOB text_sources CONFIGURE_DEPENDS ${src}/text/*.cpp)
file(GLOB transcript_sources CONFIGURE_DEPENDS ${src}/transcript/*.cpp)
file(GLOB syntax_sources CONFIGURE_DEPENDS ${src}/render/syntax*.cpp)

nimb_tui_fuzz_target(keybindings TEST TuiKeybindingsFuzz.corpus LAYER screen
  SOURCES ${src}/screen/keybindings.cpp ${src}/screen/keybindings_json.cpp ${text_sources})

nimb_tui_fuzz_target(history_projection TEST TuiHistoryProjectionFuzz.corpus LAYER transcript
  SOURCES ${text_sources} ${transcript_sources} LIBS OpenSSL::Crypto)

nimb_tui_fuzz_target(markdown TEST TuiMarkdownFuzz.corpus LAYER render
  SOURCES ${src}/render/markdown.cpp ${src}/render/markdown_block.cpp ${src}/render/markdown_parser.cpp
          ${src}/render/markdown_arena.cpp ${src}/render/cmark_internals.cpp
          ${src}/render/table_layout.cpp ${syntax_sources} ${text_sources}
  LIBS PkgConfig::NIMB_TUI_CMARK_GFM)

nimb_tui_fuzz_target(preferences TEST TuiPreferencesFuzz.corpus LAYER overlays
  SOURCES ${src}/overlays/theme.cpp ${src}/overlays/theme_preferences.cpp ${text_sources})

# The event projection in-process: the state layer's projection sources build without the rest of
# the runtime (the hydration profile is all they use of it).
nimb_tui_fuzz_target(event_projection TEST TuiEventProjectionFuzz.corpus LAYER state
  SOURCES ${src}/state/client_event.cpp ${src}/state/event_projection.cpp
          ${src}/state/event_projection_error.cpp ${src}/state/field_readers.cpp
          ${src}/state/session_reports.cpp ${src}/state/stream_events.cpp
          ${src}/runtime/hydration_profile.cpp ${text_sources} ${transcript_sources}
  LIBS OpenSSL::Crypto)

# The inbound frame replays the protocol's recorded live-event corpus through the client's projection,
# with the event channel's slot and the budget's permits; it has no in-process build, as the channel
# and the budget need <stop_token>.
if(NIMB_BUILD_TESTS)
  nimb_add_fuzz_replay(nimb_tui_project_frame_fuzz_replay TEST TuiProjectFrameFuzz.corpus
                       SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_frame_fuzz.cpp
                       CORPUS ${PROJECT_SOURCE_DIR}/nimb-protocol/fuzz/corpus/live_event
                       LIBS nimb_tui_state)
endif()
