#pragma once
// Australian dollars per unit of a foreign currency on a given date, read from two files in
// the shared data folder: the wide fx_rates.csv (every currency of the RBA's table F11.1, from
// 2023) and fx_aud_usd.csv (AUD/USD alone, reaching further back, and the authority for USD
// so that no USD figure ever reported changes). Reading never fetches; `update` rewrites both
// files from the RBA.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/workspace.hpp"

namespace brelvik::fxrates {

inline constexpr std::string_view WIDE_FILE = "fx_rates.csv";
inline constexpr std::string_view USD_FILE = "fx_aud_usd.csv";
// A rate found by the as-of rule more than this many days before the date asked is still
// used, but callers are given words to say how old it is.
inline constexpr long STALE_DAYS = 10;

// The RBA's daily exchange rates against the Australian dollar, and its closed archive of
// the same table for the years before 2023, both in the RBA's CSV layout.
inline constexpr std::string_view RBA_SERVICE = "rba";
inline constexpr std::string_view F11_PATH = "/statistics/tables/csv/f11.1-data.csv";
inline constexpr std::string_view ARCHIVE_PATH = "/statistics/tables/csv/f11.1-2018-2022-data.csv";

// One currency: dates ascending, each with Australian dollars per unit.
struct Series {
    std::vector<Date> dates;
    std::vector<double> rates;
};

// The date forms both files may use, tried in order: 2024-01-02, 02/01/2024 (day first),
// 02-Jan-2024, 02 Jan 2024, then 12/31/2024 read month first when day first names no day;
// surrounding blanks ignored.
std::optional<Date> parse_date(std::string_view text);

class Table {
public:
    // Reads the wide file, then the US-dollar file; a missing file adds nothing. Fails with
    // ValueError when the US-dollar file holds USD per AUD instead of AUD per USD.
    explicit Table(const std::optional<std::filesystem::path>& wide = std::nullopt,
                   const std::optional<std::filesystem::path>& usd = std::nullopt);

    std::map<std::string, Series> series;        // upper-case ISO code -> series
    std::map<std::string, std::string> sources;  // code -> the file name it came from

    // Every code with a series, and "AUD", ascending.
    std::vector<std::string> currencies() const;
    // First and last date of the code's series (any case); nothing when it has none.
    std::optional<std::pair<Date, Date>> covers(std::string_view code) const;
    // Dated rates the code's series holds (any case); 0 for AUD and a code without a series.
    int points(std::string_view code) const;

    // AUD per unit on `when` by the as-of rule: the last rate dated on or before it, so a
    // Saturday takes Friday's rate. Nothing before the series begins, for an unknown code or
    // an unreadable text date: the caller refuses rather than guesses. "AUD" is always 1.
    std::optional<double> rate(std::string_view code, const Date& when) const;
    std::optional<double> rate(std::string_view code, std::string_view when) const;
    // A date-time counts as its date in UTC.
    std::optional<double> rate(std::string_view code, std::chrono::system_clock::time_point when) const;

    // When `rate` answers with a rate dated more than STALE_DAYS before `when`, a sentence
    // saying so, for the caller to show beside the figure; nothing otherwise.
    std::optional<std::string> stale_note(std::string_view code, const Date& when) const;

private:
    void read_wide(const std::filesystem::path& file);
    void read_usd(const std::filesystem::path& file);
    void store(const std::string& code, std::vector<std::pair<Date, double>> pairs, const std::string& source);
};

// The table from a workspace's two files (the default workspace when none is given).
Table load(const Workspace& ws = workspace::DEFAULT());

// The tables every page and command reads: the data folder's two files, else the US-dollar file
// alone when the wide one cannot be read, else none, each fallback said on the console.
Table default_rates(const Workspace& ws = workspace::DEFAULT());

// AUD per unit of `currency` (any case, blanks ignored; "AUD" is 1) on the ISO date `date`
// starts with, by the as-of rule. Nothing for a blank code, an unreadable date, a date before
// the series or a rate that is not a positive number: the caller says what is missing.
std::optional<double> aud_rate(const Table& rates, std::string_view currency, std::string_view date);
// The same for a day already read; nothing when there is none.
std::optional<double> aud_rate(const Table& rates, std::string_view currency, const std::optional<Date>& day);

// The table of one "date,rate" file of Australian dollars per US dollar, as a console command's
// --fx option names it; ValueError when the file holds no usable row.
Table usd_file(const std::filesystem::path& csv);
// fx_aud_usd.csv's text for dated rates of Australian dollars per US dollar, in the given order:
// a "date,rate" heading, ISO dates, rates written with `repr`.
std::string usd_file_text(const std::vector<std::pair<Date, double>>& rows);

// The RBA's CSV layout read: the "Title" row names each column, and columns labelled
// "A$1=XXX" are currency XXX. Rates are inverted to AUD per unit as they are read.
struct RbaTable {
    std::vector<std::string> codes;
    std::vector<Date> dates;                                // ascending
    std::vector<std::vector<std::optional<double>>> rates;  // per date, per code: AUD per unit
};
// ValueError when the text has no "A$1=XXX" column or no dated row.
RbaTable parse_rba(std::string_view text);

// Fetches F11.1 (and the archive for AUD/USD) and rewrites both files whole. Nothing is
// written unless the table was fetched and read; returns the exit status.
int update(const Workspace& ws = workspace::DEFAULT());

// The console table of what is on disk; returns the exit status.
int print_table(const Table& table);

void install_command(CLI::App& root);

}  // namespace brelvik::fxrates
