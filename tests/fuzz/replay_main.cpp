// The replayer: the same target source as the fuzzer, run over every file of the folders
// (or files) on the command line, in name order. The first argument is the seed corpus and
// must hold inputs; later ones (saved crash cases) may be missing or empty. A crash or a
// failed check ends the process like it ends a fuzzing run, so CTest sees it fail.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path &where)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_regular_file(where, error)) {
        files.push_back(where);
    } else if (fs::is_directory(where, error)) {
        for (const auto &entry : fs::recursive_directory_iterator(where, error)) {
            if (entry.is_regular_file() && entry.path().filename().string().rfind('.', 0) != 0)
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [CRASH_FOLDER|FILE ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> files = inputsOf(argv[i]);
        if (i == 1 && files.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s (are the seeds generated?)\n", argv[0], argv[1]);
            return 1;
        }
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            std::fprintf(stderr, "%s\n", file.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
        std::printf("%s: %zu inputs\n", argv[i], files.size());
    }
    return 0;
}
