#include "pages/bench_route.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace brelvik::bench_route {
namespace {

TEST(BenchRoute, TheValueKeptIsTheLatestBuildsForTheAccountAsItIsNow) {
    Build older = begin();
    Build newer = begin();
    keep(newer, 100.0);
    keep(older, 50.0);  // began first and finished last: its account may have changed since
    EXPECT_EQ(kept_for_current_account(), 100.0);

    Build elsewhere = begin();
    elsewhere.account += " and another file";
    keep(elsewhere, 7.0);
    EXPECT_EQ(kept_for_current_account(), std::nullopt);
    keep(begin(), std::nullopt);  // a build whose figures hold no value leaves none
    EXPECT_EQ(kept_for_current_account(), std::nullopt);
}

TEST(BenchRoute, TheComparedValueIsTheComparisonsActualElseTheEquity) {
    EXPECT_EQ(compared_value(Json{{"equity_aud", 10.0}, {"bench", {{"actual", {{"final_aud", 12.5}}}}}}), 12.5);
    EXPECT_EQ(compared_value(Json{{"equity_aud", 10.0}, {"bench", {{"ok", false}, {"error", "no rate"}}}}), 10.0);
    EXPECT_EQ(compared_value(Json{{"equity_aud", nullptr}}), std::nullopt);
}

}  // namespace
}  // namespace brelvik::bench_route
