#pragma once
// The routes through which the tax pages and the Accounts page record what no statement carries
// (franked dividends, a year's basis, AMIT adjustments, share splits, what a transfer was), the
// portfolio page's extra benchmark, and the Behaviour and Costs pages, which are rendered per
// request rather than cached.
#include <optional>
#include <string>
#include <string_view>

#include "frame/serve.hpp"

namespace brelvik::record_routes {

// The largest body a hand-entry form sends, with room to spare; anything larger is refused as
// it arrives.
inline constexpr std::size_t MAX_ENTRY_BODY = 64 * 1024;

// POST /api/franking, /api/corpaction, /api/basis, /api/amit, /api/transfer; GET /api/bench;
// GET /behaviour, /costs (and their .html forms).
serve::Extension routes();

// The first value of `key` in a query string as a form sends it ('+' is a space, then
// percent-decoding); nothing when the key is absent or its value is malformed.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace brelvik::record_routes
