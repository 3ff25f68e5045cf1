#pragma once
// The eToro statement's console reports: the account overview, realised profit by stream and
// year, dividends, fees, performance by copied source, the CFD stream and what the figures
// cannot show. Console text only, in US dollars except where a rate is applied. The
// `etoro_import` command (tax/etoro_import_console) prints them around the tax database import.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/etoro_adapter.hpp"

namespace brelvik::etoro_import {

// A statement as the `etoro_import` command reports on it: its sheets, and the transactions,
// instruments and counts its reader builds from them with `table`.
struct Statement {
    std::shared_ptr<const etoro_adapter::Sheets> sheets;
    etoro_adapter::Transactions built;
};
Statement read(const std::filesystem::path& path, const fxrates::Table& table);

// The statement's transactions as its reader builds them, beside the whole Ledger of the same
// sheets, so the two roads into the tax database can be compared row for row.
struct BothRoads {
    std::vector<Txn> direct;
    Ledger ledger;
};
BothRoads both_roads(const std::filesystem::path& path, const fxrates::Table& table);

// An amount right-aligned in 13 characters, thousands separated, 2 decimals.
std::string money(double amount);

void account_overview(const etoro_adapter::Sheets& sheets, const fxrates::Table& table);
void realised_by_stream(const etoro_adapter::Sheets& sheets);
void dividend_income(const etoro_adapter::Sheets& sheets);
void fees_and_adjustments(const etoro_adapter::Sheets& sheets);
void performance_by_source(const etoro_adapter::Sheets& sheets);
void cfd_stream(const etoro_adapter::Sheets& sheets);
void data_quality(const etoro_adapter::Sheets& sheets, const fxrates::Table& table);

}  // namespace brelvik::etoro_import
