// Replays fuzz inputs through a target's LLVMFuzzerTestOneInput without libFuzzer, so that the
// corpus runs on every test run with the ordinary compiler. Arguments: files or folders of
// inputs. A property that fails aborts the program; an input that cannot be read fails it.

#include "fuzzcheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path &input)
{
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << input << '\n';
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    // Named first, so that the abort of a failed property says which input it was.
    std::cerr << "replaying " << input.filename().string() << '\n';
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <input file or folder>...\n";
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path argument(argv[i]);
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            for (const fs::directory_entry &entry : fs::directory_iterator(argument, error)) {
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(argument);
        }
        if (error) {
            std::cerr << "cannot list " << argument << ": " << error.message() << '\n';
            return 1;
        }
    }
    // A missing corpus would make the replay pass without testing anything.
    if (inputs.empty()) {
        std::cerr << "no inputs found\n";
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    int failed = 0;
    for (const fs::path &input : inputs) {
        if (!replay(input))
            ++failed;
    }
    std::cout << inputs.size() - failed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
