#pragma once
// The fuzz targets the replay program holds, by name: fuzz/CMakeLists.txt
// compiles each target's LLVMFuzzerTestOneInput as travesko_fuzz_<name> and
// writes the table behind fuzzTargetNamed.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace travesko::fuzz {

using FuzzTarget = int (*)(const uint8_t *data, size_t size);

// The target of that name, or nullptr when the program holds none.
FuzzTarget fuzzTargetNamed(std::string_view name);

} // namespace travesko::fuzz
