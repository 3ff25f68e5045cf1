#pragma once
// The policy page from a policy record (policy::run): the RBA cash rate and links to the other
// banks' own pages, the scheduled decisions, what is due in the release calendar, the owner's
// mechanical exposure to each policy domain and the banks' latest releases. Every text a source
// supplied is escaped, an outside address is linked only when it is a web address, a figure
// that was not fetched says so rather than showing 0, and a source that failed leaves its own
// section saying so while the rest of the page stands.
//
// Day counts ("today", "in 12 days") and what is near are worked out against the day the page
// is rendered, never taken from the record: a cached record is a day older by tomorrow.
#include <string>

#include "core/dates.hpp"
#include "markets/policy.hpp"
#include "markets/releases.hpp"

namespace brelvik::policy_page {

// Rows due within this many days are marked as near.
inline constexpr long NEAR_DAYS = 7;

// The "What is due" section [p-cal]: the calendar's rows from `today` on, or why there are none.
std::string calendar_section(const releases::Record& record, const Date& today);

// The whole page, as rendered on `today`.
std::string page(const policy::Record& record, const Date& today);
// The same on the owner's date.
std::string page(const policy::Record& record);

}  // namespace brelvik::policy_page
