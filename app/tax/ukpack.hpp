#pragma once
// The United Kingdom tax page and working papers, for an owner who files there. The engine
// (uktax) does every sum; this module gathers its results into one record that the page and the
// PDF both read, so neither can disagree with the other or with the engine. It names no rate as
// the owner's (both bands are shown), reports no year that has not ended (a UK year ends on
// 5 April), and does not claim the pool is complete: a Section 104 holding needs every
// acquisition ever made, and an export may start later, so it says where the file begins.
//
// The figures are in pounds. A sterling account is used as it is; an account in another
// currency is converted trade by trade at the trade's own date through the exchange-rate tables
// (pounds per unit = Australian dollars per unit / Australian dollars per pound), and the page
// says which tables were used. When any trade cannot be converted the account is refused in
// words: its figures are never shown as if they were pounds.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::ukpack {

// The gathered record. When the account's trades cannot all be put in pounds: ok false, why,
// account_currency, broker, generated, earliest. Otherwise ok true and:
//   generated ("07 Mar 2026, 14:05"), generated_iso ("2026-03-07 14:05"), currency ("GBP": the
//   figures'), account_currency (the Ledger's, "GBP" when it has none), converted (the sentence
//   naming the rates used, "" for a sterling account), broker, rows (every disposal with its
//   symbol and its slices, by date then symbol), years, summaries (year -> year summary, with
//   the losses the earlier years left unrelieved brought forward), latest_complete (year or
//   null), pools ([{symbol, quantity, cost, per_share}] by symbol), earliest (ISO or null),
//   n_disposals, uncovered ([{symbol, date, units}]: sold beyond what the file shows held).
Json gather(const Ledger& ledger, const fxrates::Table& rates, std::optional<Date> today = std::nullopt);
// The same for the account the import register loads; OSError "no account loaded" without one.
Json gather();

// The latest year whose 5 April has passed by `today`, or nothing.
std::optional<std::string> latest_complete_year(const std::vector<std::string>& years, const Date& today);

// "Tax working papers 2024-25 GB.pdf", or "Tax working papers none GB.pdf" with no complete year.
std::string file_name(const Json& gathered);

// What the page (pages/ukpack_page) and the working papers both say, so they say it alike:
// the name of a matching rule ("Same day"); a rate period of a year summary's parts,
// "6 Apr 2024 to 29 Oct 2024"; and the sentence on shares sold beyond what the file shows held
// (`uncovered`), its names escaped for PDF markup when `markup_pdf`, else for HTML.
std::string rule_label(std::string_view rule);
std::string stretch(const Json& part);
std::string uncovered_words(const Json& uncovered, bool markup_pdf);

// Writes the working papers to `path` through a temporary file; returns the path. ValueError for
// a record that was refused.
std::filesystem::path build_pdf(const Json& gathered, const std::filesystem::path& path);

// A digest of everything the papers are made from, the time of preparation left out.
std::string fingerprint(const Json& gathered);
// Writes the papers into `folder` unless the file there was made from the same figures (its
// fingerprint is kept beside it, in a hidden file); nothing for a refused record. True when it wrote.
bool ensure(const Json& gathered, const std::filesystem::path& folder);

// `brelvik ukpack`: the position year by year. The exit status.
int console();
void install_command(CLI::App& root);

}  // namespace brelvik::ukpack
