// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Runs a fuzz target over the files and folders named on the command line, as libFuzzer would run
// its corpus once: for builds without libFuzzer (gcc, valgrind), where the seed corpus serves as a
// regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
int run_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

int run_path(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "%s: not found\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return run_file(path);
    int n = 0;
    DIR *d = opendir(path.c_str());
    while (const dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            n += run_path(path + "/" + e->d_name);
    if (d)
        closedir(d);
    return n;
}
}  // namespace

int main(int argc, char **argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const int n = run_path(argv[i]);
        if (n < 0)
            return 2;
        inputs += n;
    }
    std::printf("%d inputs run\n", inputs);
    return inputs > 0 ? 0 : 1;
}
