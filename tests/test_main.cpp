// Tests never touch the checkout's own data/ folder: before anything resolves the folder
// layout, the root moves to a fresh temporary folder that is removed at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "brelvik-tests-XXXXXX").string();
    const char* root = ::mkdtemp(pattern.data());
    if (root) ::setenv("BRELVIK_ROOT", root, 1);
    // Under this switch the fetcher reaches loopback addresses only (fixture servers).
    ::setenv("BRELVIK_TESTING", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (root) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return result;
}
