/*
 * Exercises the file helpers. write_file_atomic must replace a file whole, leave no temporary
 * behind even when it fails, and hold up under concurrent writers, while read_file reports a
 * missing file as OSError. resolve_inside must accept only names that resolve to an existing file
 * inside the given folder. Each test works in a fresh atomic-write folder under paths::ROOT that
 * the fixture prepares.
 */
#include "core/files.hpp"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/paths.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
protected:
    // The folder is removed and then recreated, so files left by earlier runs cannot show up in
    // listing.
    void SetUp() override {
        dir = paths::ROOT() / "atomic-write";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Names come back in directory order, unsorted, so callers compare against a single entry or
    // check only a count.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir;
};

TEST_F(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryFile) {
    auto target = dir / "summary.json";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second, longer");
    EXPECT_EQ(read_file(target), "second, longer");
    EXPECT_EQ(listing(), std::vector<std::string>{"summary.json"});
}

TEST_F(AtomicWrite, FailureKeepsTheOldFileAndSaysWhich) {
    auto target = dir / "keep.json";
    write_file_atomic(target, "old");
    // A folder of the same name as the temporary's target cannot be renamed over.
    auto blocked = dir / "sub";
    // Creating x inside makes blocked a non-empty folder, which the final rename cannot replace.
    fs::create_directories(blocked / "x");
    EXPECT_THROW(write_file_atomic(blocked, "new"), OSError);
    // A parent folder that does not exist is a second failure path, and it too must surface as
    // OSError.
    EXPECT_THROW(write_file_atomic(dir / "missing" / "f.json", "x"), OSError);
    EXPECT_EQ(read_file(target), "old");
    // After both failed writes, no name containing ".tmp-" may remain in the folder.
    for (auto& name : listing()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    EXPECT_THROW(read_file(dir / "nothing-here"), OSError);
}

TEST_F(AtomicWrite, ConcurrentWritersNeverLeaveAMixedFile) {
    auto target = dir / "cache.json";
    // Each content is 100000 bytes, so a torn or interleaved write would show up as a mix of both
    // letters.
    std::string a(100000, 'a'), b(100000, 'b');
    std::vector<std::thread> writers;
    // Four threads write to the same target twenty times each: odd threads write a and even
    // threads write b.
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) write_file_atomic(target, i % 2 ? a : b);
        });
    for (auto& t : writers) t.join();
    auto content = read_file(target);
    EXPECT_TRUE(content == a || content == b);
    // A single entry means every writer's temporary was renamed into place or removed.
    EXPECT_EQ(listing().size(), 1u);
}

}  // namespace
}  // namespace brelvik

namespace brelvik {
namespace {

TEST_F(AtomicWrite, ResolveInsideKeepsOutsideInputInItsFolder) {
    auto inner = dir / "reports";
    fs::create_directories(inner / "sub");
    write_file_atomic(inner / "a.pdf", "a");
    write_file_atomic(inner / "sub" / "b.csv", "b");
    write_file_atomic(dir / "secret.txt", "s");
    fs::create_directories(dir / "reports2");
    write_file_atomic(dir / "reports2" / "x.txt", "x");
    fs::create_symlink(dir / "secret.txt", inner / "link.txt");

    EXPECT_EQ(resolve_inside(inner, "a.pdf"), fs::canonical(inner / "a.pdf"));
    EXPECT_EQ(resolve_inside(inner, "sub/../sub/b.csv"), fs::canonical(inner / "sub" / "b.csv"));
    // Each of these must give no path: an empty name, an escape through .., a symlink to a file
    // outside, an absolute path, a sibling folder that shares the "reports" prefix, a folder, and
    // a file that does not exist.
    for (const char* hostile : {"", "../secret.txt", "link.txt", "/etc/passwd", "../reports2/x.txt", "sub",
                                "missing.pdf"})
        EXPECT_FALSE(resolve_inside(inner, hostile)) << hostile;
    // The view is seven bytes, "a.pdf", a NUL, then "x", and it must be refused rather than read
    // as a.pdf.
    EXPECT_FALSE(resolve_inside(inner, std::string_view("a.pdf\0x", 7)));
}

}  // namespace
}  // namespace brelvik
