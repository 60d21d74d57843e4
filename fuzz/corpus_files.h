// corpus_files.h - the files of corpus folders, in one fixed order: what
// both corpus replays run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

// Every regular file directly in the `count` folders, sorted by path.
inline std::vector<std::filesystem::path> corpus_files(char **folders, int count)
{
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(folders[i])) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}
