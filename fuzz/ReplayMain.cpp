// Runs a fuzz target's entry point on saved inputs, without libFuzzer: every file in the
// directories (or the files) named on the command line, in name order. Options starting with '-'
// (libFuzzer's) are ignored, so the same command line works for both kinds of build. A broken
// rule aborts inside the target; reaching the end means every input passed. Every input gets
// every check, the costly ones included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));

namespace fuzz_support
{
void makeEveryInputFull();
}

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);
    // A replay runs every check on every input (fuzzing runs the costly ones on some).
    fuzz_support::makeEveryInputFull();

    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] == '-')
            continue;

        std::error_code error;
        if (fs::is_directory (argument, error))
        {
            // Hidden files (.gitkeep) are not inputs.
            for (const auto& entry : fs::directory_iterator (argument))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back (entry.path());
        }
        else if (fs::is_regular_file (argument, error))
        {
            inputs.push_back (argument);
        }
        else
        {
            std::fprintf (stderr, "replay: %s is neither a file nor a folder\n", argument.c_str());
            return 2;
        }
    }

    // Absolute paths: a target may change the current folder.
    for (auto& path : inputs)
        path = fs::absolute (path);
    std::sort (inputs.begin(), inputs.end());

    for (const auto& path : inputs)
    {
        std::ifstream stream (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
        if (! stream.good() && ! stream.eof())
        {
            std::fprintf (stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::fprintf (stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());

        // A copy of exactly the input's size, so reading past its end is caught by ASan.
        std::vector<uint8_t> copy (bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput (copy.empty() ? nullptr : copy.data(), copy.size());
    }

    std::fprintf (stderr, "replay: %zu inputs passed\n", inputs.size());
    return 0;
}
