#pragma once
// The overview page, the site's home: what moved since the last look and the falsifiers to
// check, where the account stands, the headline market and economy readings, the central banks'
// scheduled decisions and the most notable observations of the other pages. It renders the
// collected record as handed over and recomputes nothing; each section is left out when its
// source is missing. Day counts are worked out against the day the page is rendered, and
// scheduled dates already past are left out, so a cached policy record never counts backwards.
#include <string>

#include "core/dates.hpp"
#include "markets/overview.hpp"
#include "markets/watch.hpp"

namespace brelvik::overview_page {

// The scheduled dates shown per bank, and in all.
inline constexpr std::size_t PER_BANK = 3;
inline constexpr std::size_t SCHEDULED_SHOWN = 6;
// The observations shown under "Worth a look".
inline constexpr std::size_t OBSERVATIONS_SHOWN = 8;

// The "What changed" section [o-changed] with its "Mark as seen" control; empty when the watch
// is not `ok`.
std::string changed_section(const watch::Result& result);

// The whole page, as rendered on `today`.
std::string page(const overview::Collected& collected, const Date& today);
// The same on the owner's date.
std::string page(const overview::Collected& collected);

}  // namespace brelvik::overview_page
