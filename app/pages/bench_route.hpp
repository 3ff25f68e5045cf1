#pragma once
// GET /api/bench?t=: the owner's deposits replayed into one more fund, with its difference from
// the account's value as the portfolio page's own comparison took it. That value is kept, typed,
// by each portfolio build (`keep`), so the route reads no page's figures.
#include <optional>

#include "core/json.hpp"
#include "frame/serve.hpp"

namespace brelvik::bench_route {

// One portfolio build, from before it read the account: which account it was, and its order
// among builds, so a build that finishes after a newer one cannot replace the newer one's value.
struct Build {
    std::string account;  // the workspace's account stamp
    unsigned long long order = 0;
};
Build begin();

// The account's value in Australian dollars that the portfolio figures' comparison used: its
// `actual` when the comparison ran, else the equity at today's rate; nothing when neither exists.
std::optional<double> compared_value(const Json& figures);

// Keeps `value` as the comparison's for the build's account, unless a later build kept one.
void keep(const Build& build, std::optional<double> value);

// The value the latest build of the account as it is now kept; nothing when none did.
std::optional<double> kept_for_current_account();

// GET /api/bench.
serve::Extension routes();

}  // namespace brelvik::bench_route
