/*
 * Checks the sweep that bounds what import leaves in a workspace folder. Pending .incoming-
 * uploads expire by age, and when together too large they lose their oldest members. Set-aside
 * previous- copies are cut to the newest few per file and to MOST_SET_ASIDE overall, while .part
 * files and ordinary files stay. The Sweep fixture gives each test an emptied folder of its own
 * and makes files of a chosen size and age against one fixed now, which is also what each test
 * passes to sweep.
 */
#include "account/import_policy.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brelvik::import_policy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Sweep : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test and emptied first, so tests and reruns never see each
        // other's files.
        dir = fs::path(std::getenv("BRELVIK_ROOT")) / "sweep" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    Workspace ws() const { return Workspace(dir, dir); }
    // A file of `bytes` (sparse: the size is what the sweep weighs) last written `age` ago.
    fs::path put(const std::string& name, std::chrono::minutes age, std::uintmax_t bytes = 10) const {
        fs::path p = dir / name;
        // The byte is written before the size and time are set, since a later write would move the
        // timestamp again.
        std::ofstream(p) << "x";
        fs::resize_file(p, bytes);
        fs::last_write_time(p, now - age);
        return p;
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        // Returned as a set, so directory order does not matter to the comparisons.
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir;
    // Taken once, so every age is measured against the same instant sweep is given.
    const fs::file_time_type now = fs::file_time_type::clock::now();
};

TEST_F(Sweep, PendingUploadsExpireAndTheOldestGoWhenTheyTakeTooMuchRoom) {
    const std::uintmax_t third = PENDING_ROOM / 3 + 1;  // two fit, a third does not
    put(".incoming-stale.csv", 25h);
    put(".incoming-fresh.csv", 23h);
    put(".incoming-big1.xlsx", 1h, third);
    put(".incoming-big2.xlsx", 2h, third);
    put(".incoming-big3.xlsx", 3h, third);
    put(".incoming-0123456789abcdef.part", 48h);  // arriving (or a crash's): not a pending upload
    put("trades.csv", 48h);
    // Traced: stale is past the age limit and fresh is not. The rest, 10 + 3 × third bytes, still
    // exceeds PENDING_ROOM, so the oldest go first: fresh at 23h, then big3 at 3h, after which the
    // two left fit.
    auto removed = sweep(ws(), std::nullopt, now);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              (std::set<std::string>{".incoming-stale.csv", ".incoming-big3.xlsx", ".incoming-fresh.csv"}));
    EXPECT_EQ(left(), (std::set<std::string>{".incoming-big1.xlsx", ".incoming-big2.xlsx",
                                             ".incoming-0123456789abcdef.part", "trades.csv"}));

    // The upload just proposed stays whatever its age and takes its room first.
    fs::path just = put(".incoming-just.csv", 30h, third);
    // just, though 30h old, is kept and counted first. just + big1 + big2 is three thirds, so the
    // oldest of the others, big2 at 2h, goes.
    sweep(ws(), just, now);
    EXPECT_EQ(left(), (std::set<std::string>{".incoming-just.csv", ".incoming-big1.xlsx",
                                             ".incoming-0123456789abcdef.part", "trades.csv"}));
}

TEST_F(Sweep, SetAsideCopiesKeepTheNewestOfEachFileAndABoundInAll) {
    put("previous-trades.csv", 50min);
    put("previous-trades-2.csv", 40min);
    put("previous-trades-3.csv", 30min);
    put("previous-trades-4.csv", 20min);
    put("previous-statement.xlsx", 100min);
    put("trades.csv", 500min);
    // Four copies of trades.csv shrink to the three newest, so the 50-minute one goes;
    // previous-statement.xlsx is its file's only copy and stays.
    sweep(ws(), std::nullopt, now);
    EXPECT_EQ(left(), (std::set<std::string>{"previous-trades-2.csv", "previous-trades-3.csv", "previous-trades-4.csv",
                                             "previous-statement.xlsx", "trades.csv"}));

    // Each new copy has a name of its own, so only the overall bound can remove anything here.
    for (std::size_t i = 0; i < MOST_SET_ASIDE; ++i) put(fmt::format("previous-export{}.csv", i), std::chrono::minutes(i));
    sweep(ws(), std::nullopt, now);
    EXPECT_EQ(left().size(), MOST_SET_ASIDE + 1);  // the copies kept and trades.csv
    EXPECT_TRUE(fs::exists(dir / "previous-export0.csv"));
    EXPECT_FALSE(fs::exists(dir / "previous-statement.xlsx"));  // the oldest of all
}

}  // namespace
}  // namespace brelvik::import_policy
