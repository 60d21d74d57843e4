// library_folder_test.h - a fixture for tests of the datafile library on
// real files: each test runs in a fresh folder of its own, made the current
// folder, with neither ZOR_DATA_PATH nor ZOR_DATA_NAME set and the library
// initialised; the folder is removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "hostlib.h"

namespace zor_test {

class library_folder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zor_library_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        unset_variables();
        ASSERT_EQ(zor_host_init(), 0);
    }
    void TearDown() override
    {
        unset_variables();
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir, old_cwd;

private:
    static void unset_variables()
    {
        unsetenv("ZOR_DATA_PATH");
        unsetenv("ZOR_DATA_NAME");
    }
};

// Writes `bytes` as the whole file at `path`.
inline void put_file(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zor_test
