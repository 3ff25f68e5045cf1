/*
 * Checks how the error helpers name and sort exceptions. kind_of maps the project's own exception
 * types and standard library ones onto a small set of kind names, and describe joins a kind and a
 * message. standing_of sorts a captured failure into a Standing, and of those only faults are
 * expected to reach the console through log_fault, even while output is silenced by quiet.
 */
#include "core/errors.hpp"

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/json.hpp"

namespace brelvik {
namespace {

TEST(Errors, KindsAreTheNamesOwnersSee) {
    EXPECT_EQ(kind_of(NoStatement()), "NoStatement");
    EXPECT_EQ(kind_of(WrongJurisdiction("not for you")), "WrongJurisdiction");
    EXPECT_EQ(kind_of(ValueError("x")), "ValueError");
    EXPECT_EQ(kind_of(KeyError("x")), "KeyError");
    EXPECT_EQ(kind_of(std::invalid_argument("x")), "ValueError");
    EXPECT_EQ(kind_of(std::runtime_error("x")), "RuntimeError");
    EXPECT_EQ(kind_of(std::filesystem::filesystem_error("x", std::error_code())), "OSError");
    // std::map::at throws std::out_of_range for an absent key, and the test expects that to be
    // named LookupError rather than a generic kind.
    try {
        std::map<int, int>{}.at(1);
    } catch (const std::exception& e) {
        EXPECT_EQ(kind_of(e), "LookupError");
    }
    try {
        // A malformed document must throw; FAIL, with the dump for context, is reached only if
        // parse returned normally.
        auto parsed = Json::parse("{nope");
        FAIL() << parsed.dump();
    } catch (const std::exception& e) {
        EXPECT_EQ(kind_of(e), "ValueError");
    }
    EXPECT_EQ(describe(ValueError("Write it as FY2026.")), "ValueError: Write it as FY2026.");
}

TEST(Errors, TheHierarchySaysWhatIsAStateAndOnlyFaultsAreLogged) {
    struct Case {
        std::exception_ptr failure;
        Standing standing;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(NoStatement()), Standing::no_statement},
        {std::make_exception_ptr(WrongJurisdiction("not for you")), Standing::not_applicable},
        {std::make_exception_ptr(NotImplementedError("not built")), Standing::not_built},
        {std::make_exception_ptr(ValueError("Write it as FY2026.")), Standing::fault},
        {std::make_exception_ptr(std::runtime_error("disk full")), Standing::fault},
        {std::make_exception_ptr(42), Standing::fault},
    };
    std::stringstream out;
    // Console output goes into out for as long as capture lives, so every log_fault call in the
    // loop is captured in order.
    ConsoleRedirect capture(out.rdbuf());
    for (const Case& c : cases) {
        EXPECT_EQ(standing_of(c.failure), c.standing) << describe(c.failure);
        // Inside a silenced build, as page builds run: a fault still reaches the console.
        quiet([&] { log_fault("Checking", c.failure); });
    }
    // Only the three fault cases print, in case order, and the thrown int, which is no exception,
    // gets the generic Error text.
    EXPECT_EQ(out.str(),
              "  Checking failed: ValueError: Write it as FY2026.\n"
              "  Checking failed: RuntimeError: disk full\n"
              "  Checking failed: Error: the build failed without saying why\n");
}

}  // namespace
}  // namespace brelvik
