#include "core/console.hpp"

#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace brelvik {
namespace {

TEST(Console, QuietRestoresTheSinkAfterAFailure) {
    std::stringstream mine, other;
    ConsoleRedirect capture(mine.rdbuf());
    say("  before");
    EXPECT_THROW(quiet([] {
                     say("  hidden");
                     throw std::runtime_error("build failed");
                 }),
                 std::runtime_error);
    say("  after");
    EXPECT_EQ(mine.str(), "  before\n  after\n");
}

TEST(Console, OtherThreadsKeepPrintingWhileOneIsQuiet) {
    std::stringstream shared;
    set_console_default(shared.rdbuf());
    int answer = quiet([] {
        std::thread t([] { say("  from another thread"); });
        t.join();
        say("  silenced");
        return 42;
    });
    set_console_default(nullptr);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(shared.str(), "  from another thread\n");
}

TEST(Console, QuietNests) {
    std::stringstream out;
    ConsoleRedirect capture(out.rdbuf());
    quiet([] { quiet([] { say("  inner"); }); say("  outer"); });
    say("  visible");
    EXPECT_EQ(out.str(), "  visible\n");
}

}  // namespace
}  // namespace brelvik
