# The fuzz targets, each linked with a driver that replays its committed corpus as an ordinary test.
# The fuzz preset builds the same files in-process as fuzz_<target> (tools/run-fuzz.sh), and
# tools/run-afl.sh builds them for AFL++.
foreach(target IN ITEMS json_reader live_event handshake command)
  add_executable(nimb_protocol_${target}_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
                                                     ${PROJECT_SOURCE_DIR}/tools/fuzz_replay_main.cpp)
  target_link_libraries(nimb_protocol_${target}_fuzz_replay PRIVATE nimb_protocol nimb_fuzz_target nimb_warnings)
  add_test(NAME nimb_protocol_${target}_fuzz_corpus
           COMMAND nimb_protocol_${target}_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
endforeach()
