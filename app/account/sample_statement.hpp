#pragma once
// The sample account: a made-up eToro statement (2019 to 2025: shares, ETFs, crypto, a leveraged
// and a short CFD, dividends with US withholding, a 4-for-1 split, deposits from Australian
// dollars and a withdrawal) and a made-up daily Australian-dollar rate for the US dollar to read
// it with. Nothing in it is anybody's: the figures are invented to be plausible, and the file's
// name says so. It is read like any statement, through the account loader.
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "account/etoro_workbook.hpp"
#include "core/dates.hpp"
#include "core/workspace.hpp"

namespace brelvik::sample_statement {

// Named plainly as made up, wherever it is listed.
inline constexpr std::string_view FILE_NAME = "Sample account (made up) - eToro statement.xlsx";

// The statement, rows in the statement's own order and notation. Deposits are converted at
// usd_rates' rate of their day, so the statement and its rates agree.
etoro_workbook::Book statement();

// Australian dollars per US dollar on each weekday from 2 January 2019 to `through`: invented,
// drifting through the ranges the currency pair has actually moved in, four decimals.
std::vector<std::pair<Date, double>> usd_rates(const Date& through);

// Writes the statement into `ws.user_root` and its rates (through `today`) as fx_aud_usd.csv
// into `ws.shared_root`, creating the folders. The path of the statement written.
std::filesystem::path write(const Workspace& ws, const Date& today);

}  // namespace brelvik::sample_statement
