#include "core/errors.hpp"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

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
    try {
        std::map<int, int>{}.at(1);
    } catch (const std::exception& e) {
        EXPECT_EQ(kind_of(e), "LookupError");
    }
    try {
        auto parsed = Json::parse("{nope");
        FAIL() << parsed.dump();
    } catch (const std::exception& e) {
        EXPECT_EQ(kind_of(e), "ValueError");
    }
    EXPECT_EQ(describe(ValueError("Write it as FY2026.")), "ValueError: Write it as FY2026.");
}

}  // namespace
}  // namespace brelvik
