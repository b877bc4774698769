// Replays stored fuzz inputs through a fuzz target once each, without
// libFuzzer: the ordinary (GCC) build runs every corpus and every past
// finding this way in the test suite. The first argument names the target
// (replay_targets.h), the others are files or folders; a folder's files are
// replayed in name order. A missing folder is skipped (a target may have no
// findings yet).
#include "fuzz/replay_targets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

int replayFile(travesko::fuzz::FuzzTarget target, const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's length, so that AddressSanitizer sees a
    // read past its end as libFuzzer's own run would.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    target(data.empty() ? nullptr : data.data(), data.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const travesko::fuzz::FuzzTarget target = argc > 1 ? travesko::fuzz::fuzzTargetNamed(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s <fuzz target> <input file or folder>...: no such target\n", argv[0]);
        return 2;
    }
    int failures = 0;
    int replayed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                failures += replayFile(target, file);
                ++replayed;
            }
        } else if (std::filesystem::exists(arg, error)) {
            failures += replayFile(target, arg);
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    return failures == 0 ? 0 : 1;
}
