#pragma once
// Exchange rates fetched when a statement needs them, so that a newcomer's first statement is
// read without a file placed by hand. A reader that finds no series for its currency in the rate
// files records what it needs and fails with MissingRates; one whose series ends well before its
// last entry records that too and goes on. The account loader and the upload then ask
// `catch_up` to fetch the Reserve Bank's tables and read the statement again. A failed fetch is
// remembered for a minute, so the pages of one rebuild do not each wait on a service that cannot
// be reached, and is told in words (`want_of_rates`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/workspace.hpp"

namespace brelvik {

// A statement cannot be read because the rate files hold no series for its currency.
class MissingRates : public OSError {
public:
    MissingRates(std::string currency, const std::string& what) : OSError(what), currency_(std::move(currency)) {}
    const std::string& currency() const { return currency_; }

private:
    std::string currency_;
};

namespace rates_refresh {

// What the rebuild box shows while the tables are fetched.
inline constexpr std::string_view FETCHING = "Fetching the Reserve Bank\xE2\x80\x99s exchange rates\xE2\x80\xA6";
// After a failed fetch for a series that is missing, how long before another is tried.
inline constexpr long RETRY_SECONDS = 60;

// A reader's note that a statement in `ws`'s rate files needs `code` up to `through`.
void need(const Workspace& ws, std::string_view code, const std::optional<Date>& through);

// One fetch of the Reserve Bank's tables into `ws`'s rate files (defined beside the tables'
// readers, feeds/fxrates.cpp): what was written or why nothing was, and the lines `brelvik
// fxrates --update` prints.
struct Fetched {
    bool written = false;
    std::string failure;  // why nothing was written, in words
    std::vector<std::string> said;
};
Fetched fetch_files(const Workspace& ws);

struct CaughtUp {
    bool attempted = false;
    bool written = false;
};
// For every currency a reader recorded in `ws`: when the files hold no series for it, or one
// ending more than fxrates::STALE_DAYS before the day it is needed, fetches once (while the
// activity says FETCHING). A missing series is tried again a minute after a failure; one that
// only ends early at most once a day.
CaughtUp catch_up(const Workspace& ws);

// Why a statement in `code` could not be read for want of exchange rates, for its left-out line
// and the import's answer: what it needs, what was tried and how that ended, and what to do.
std::string want_of_rates(const Workspace& ws, std::string_view code);

// When the US-dollar series on disk ends more than fxrates::STALE_DAYS before today, fetches
// anew, at most once a day whatever the outcome. True when the files were rewritten.
bool refresh_if_stale(const Workspace& ws);

// A sentence naming the US-dollar rate file when its series ends more than
// fxrates::STALE_DAYS before today; nothing when it is current or absent.
std::optional<std::string> stale_note(const Workspace& ws);

}  // namespace rates_refresh
}  // namespace brelvik
