#pragma once
// The routes through which the tax pages and the Accounts page record what no statement carries:
// franked dividends, a year's basis, AMIT adjustments, share splits, what a transfer was, and
// the owner's decisions and their reviews.
#include <cstddef>

#include "frame/serve.hpp"

namespace brelvik::record_routes {

// The largest body a hand-entry form sends, with room to spare; anything larger is refused as
// it arrives.
inline constexpr std::size_t MAX_ENTRY_BODY = 64 * 1024;

// POST /api/franking, /api/corpaction, /api/basis, /api/amit, /api/transfer, /api/journal,
// /api/journal/review.
serve::Extension routes();

}  // namespace brelvik::record_routes
