# The fuzz targets, each linked with a driver that replays its committed corpus as an ordinary test.
# The fuzz preset builds the same files in-process as fuzz_<target> (tools/run-fuzz.sh), and
# tools/run-afl.sh builds them for AFL++.
foreach(target IN ITEMS json_reader live_event handshake command)
  nimb_add_fuzz_replay(nimb_protocol_${target}_fuzz_replay
                       SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
                       CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}
                       TEST nimb_protocol_${target}_fuzz_corpus LIBS nimb_protocol)
endforeach()
