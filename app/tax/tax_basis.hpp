#pragma once
// The characterisation record: per financial year, whether the owner's activity was settled as
// capital account or revenue account, with when and on whose advice. The software records the
// answer it is given; it never gives one.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/sqlite.hpp"

namespace brelvik::tax_basis {

struct Basis {
    std::string_view key;
    std::string_view label;
    std::string_view description;
};
inline constexpr Basis CAPITAL{
    "capital", "Capital account",
    "Gains are capital gains. Parcels are tracked individually and the 50% discount applies to anything held over "
    "twelve months. Losses are quarantined and can only be applied against capital gains."};
inline constexpr Basis REVENUE{
    "revenue", "Revenue account",
    "Gains are ordinary income. No CGT discount applies at any holding period, and losses are deductible against "
    "other income - subject to the Division 35 non-commercial loss rules, which this software does not model."};
inline constexpr std::array<Basis, 2> BASES = {CAPITAL, REVENUE};

struct Row {
    std::string financial_year;
    std::string basis;
    std::string decided_on;
    std::string source;
    std::string note;
    std::string recorded_at;
};

void create_table(sqlite::Connection& db);

void record(std::string_view financial_year, std::string_view basis, std::string_view decided = "",
            std::string_view source = "", std::string_view note = "");
void forget(std::string_view financial_year);
std::map<std::string, Row> read(sqlite::Connection& db);
// Newest year first.
std::vector<Row> all_rows();
std::optional<Row> for_year(std::string_view financial_year);
// "You recorded capital account for FY2026, decided 12 September 2026, on my tax agent."
std::string describe(const Row& row);

void install_command(CLI::App& root);

}  // namespace brelvik::tax_basis
