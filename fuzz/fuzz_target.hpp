// The entry points a fuzz target defines: the fuzzing engines and fuzz_replay_main.cpp call
// them. LLVMFuzzerInitialize is optional.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
