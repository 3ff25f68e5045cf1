#pragma once
// The eToro statement's console reports: the account overview, realised profit by stream and
// year, dividends, fees, performance by copied source, the CFD stream and what the figures
// cannot show. Console text only, in US dollars except where a rate is applied. The
// `etoro_import` command (tax/etoro_import_console) prints them around the tax database import.
#include <string>

#include "account/etoro_adapter.hpp"

namespace brelvik::etoro_import {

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
