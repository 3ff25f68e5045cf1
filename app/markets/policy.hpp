#pragma once
// The policy watch: central-bank policy as facts and as mechanical links to the owner's
// holdings, never as a forecast of what a decision will do to a price.
//
// Facts: the RBA cash-rate target from the RBA's own decisions table (never table F1.1, whose
// cash-rate column is a monthly average that invents moves no board voted for); the scheduled
// decision dates of the RBA and the FOMC from each bank's own calendar page; the latest press
// releases of five official feeds, dated and linked, never summarised. Linkage: six hand-written
// rules connecting a policy domain to the part of the owner's portfolio it touches, weighted by
// the owner's open positions; each states its channel so the owner can disagree with it.
//
// Titles, links and errors are plain text in these records; the page escapes them and links an
// address only when is_web_address says so.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "markets/releases.hpp"

namespace brelvik::policy {

inline constexpr std::string_view CACHE_FILE = "policy_cache.json";
inline constexpr double LIFETIME = 3600.0;  // seconds; a cache at most this old is used
inline constexpr int TIMEOUT = 40;          // seconds, per request
inline constexpr int DECISIONS_TIMEOUT = 60;  // the RBA decisions table
inline constexpr std::size_t ITEMS_PER_FEED = 6;
inline constexpr std::size_t SCHEDULED = 6;   // dates kept per bank

inline constexpr std::string_view RBA_SCHEDULE_PATH = "/schedules-events/";
inline constexpr std::string_view FOMC_CALENDAR_PATH = "/monetarypolicy/fomccalendars.htm";

// One official press feed (RSS or Atom).
struct Feed {
    std::string_view service;  // fetch::SERVICES id
    std::string_view path;
    std::string_view tag;      // "RBA", "FED", "ECB", "BOJ", "TSY"
    std::string_view source;   // "Reserve Bank of Australia"
};
inline constexpr std::array<Feed, 5> FEEDS = {{
    {"rba", "/rss/rss-cb-media-releases.xml", "RBA", "Reserve Bank of Australia"},
    {"fed", "/feeds/press_all.xml", "FED", "US Federal Reserve"},
    {"ecb", "/rss/press.html", "ECB", "European Central Bank"},
    {"boj", "/en/rss/whatsnew.xml", "BOJ", "Bank of Japan"},
    {"au_treasury", "/rss.xml", "TSY", "Australian Treasury portfolio"},
}};

// One policy domain: what it is, what to watch, through which channel it reaches the owner and
// which market-mood areas it touches (none: the whole portfolio).
struct Domain {
    std::string_view id;
    std::string_view name;
    std::string_view watch;
    std::string_view channel;  // as written for a USD account; linkage words it for the owner's
    std::vector<std::string_view> areas;
};
// In page order: fx, usrates, realyields, china, crypto, domestic.
const std::vector<Domain>& DOMAINS();

// The RBA cash-rate target. With `error` set nothing else is.
struct CashRate {
    std::optional<double> value;      // per cent
    std::string asof;                 // ISO date of the decisions table's latest row
    std::string url;                  // that row's statement
    std::optional<std::string> since;  // ISO date of the latest row that changed the rate
    std::string error;                // "<kind>: <first 110 characters>", or a sentence
};

// One bank's scheduled decisions: up to SCHEDULED dates from today, or why there are none.
struct BankSchedule {
    std::string url;                 // the calendar page
    std::vector<std::string> dates;  // ISO, ascending
    std::string error;               // "<kind>: <first 90 characters>", or a sentence
};
struct Schedule {
    BankSchedule rba;
    BankSchedule fomc;
};

struct FeedItem {
    std::string title;  // at most 190 characters
    std::string url;    // as the feed gives it; linked only when it is a web address
    std::string iso;    // YYYY-MM-DD, or ""
    std::string when;   // "06 Aug 2026", or ""
    std::string src;    // the feed's tag
    std::string source;  // the feed's source name
};

// One area of the owner's exposure, as market mood works it out (markets::exposure).
struct AreaWeight {
    std::string area;
    double value = 0;  // cost base
    double pct = 0;    // of the portfolio
};
// markets::exposure's list read into records; entries without an area are passed over.
std::vector<AreaWeight> exposure_from(const Json& exposure);

struct LinkageEntry {
    std::string id;
    std::string name;
    std::string watch;
    std::string channel;  // worded for this account
    bool whole = false;              // reaches the whole portfolio
    double pct = 0;                  // per cent of the portfolio
    double value = 0;                // the summed cost base
    std::vector<std::string> parts;  // the areas held; empty when `whole`
};

struct Record {
    bool ok = true;     // false when no feed item was read and the cash rate failed
    std::string error;  // "No policy source could be reached." when not ok
    std::string generated_iso;  // local "YYYY-MM-DD HH:MM" of the fetch
    CashRate cash_rate;
    Schedule schedule;
    std::vector<FeedItem> feeds;  // newest first, undated last
    releases::Record releases;    // a failure: ok false, one text in its errors
    std::vector<LinkageEntry> linkage;  // worked out on every call; never cached
};

// The record as the cache and the page cache keep it, and back. The cache is written without
// the linkage (`with_linkage` false): it belongs to the owner, not to the sources.
Json to_json(const Record& record, bool with_linkage = true);
Record record_from(const Json& data);

// ---- Readers (pure; the tests feed them fixture pages) ----------------------------------------

// The RBA schedule page's decision dates: every full "3 August 2026" or "2–3 February 2026"
// under the page's Monetary Policy Board meeting headings only (the page also lists minutes,
// speeches and releases), distinct, ascending. A range gives its last day: the Board meets over
// two days and announces its decision on the second.
std::vector<Date> parse_rba_schedule(std::string_view html);
// The FOMC meetings read from the calendar's text under each "<year> FOMC Meetings" heading,
// a range giving its last day; neighbours one day apart are one meeting, on the later day. The
// fallback when the calendar's panels (annotations::parse_fomc_scheduled) give nothing.
std::vector<Date> parse_fomc_text(std::string_view html);
// A feed's items (RSS `item` or Atom `entry`), at most `limit`, in the feed's order. `feed_url`
// is the link of an item that gives none.
std::vector<FeedItem> parse_feed(std::string_view xml, const Feed& feed, std::string_view feed_url,
                                 std::size_t limit = ITEMS_PER_FEED);

// ---- Sources (each never throws: a failure is an error text or a missing item) ----------------

CashRate fetch_cash_rate();
// Both banks' calendars; dates before `today` (the owner's date when absent) are dropped.
Schedule fetch_schedule(std::optional<Date> today = std::nullopt);
// Every feed's items, newest first, undated last; a feed that fails is left out silently.
std::vector<FeedItem> fetch_feeds(std::size_t per_feed = ITEMS_PER_FEED);

// ---- Computed locally -------------------------------------------------------------------------

// Each domain weighted by the exposure, in domain order. A channel's sentences about the
// owner's account are worded from the account itself: its currency when known (nothing is said
// of a currency otherwise), and a claim such as "gold is your single largest holding" only when
// the exposure shows it.
std::vector<LinkageEntry> linkage(const std::vector<AreaWeight>& exposure,
                                  const std::optional<std::string>& account_currency = std::nullopt);

using Log = std::function<void(const std::string&)>;
struct RunOptions {
    bool refresh = false;
    Log log;  // a line sink; the console when empty
    std::vector<AreaWeight> exposure;
    std::optional<std::string> account_currency;  // upper-case ISO code, when an account is loaded
};
// The record: from the cache while it is at most an hour old, else fetched (cash rate,
// schedule, feeds, the release calendar) and cached; the linkage from `exposure` either way.
Record run(const RunOptions& options = {});

// The page the `policy` command writes, from the record.
using Renderer = std::function<std::string(const Record& record)>;
// The `policy` console command. The page's renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
void install_command(CLI::App& root, Renderer render);
// Text for --text.
std::string text_report(const Record& record);

}  // namespace brelvik::policy
