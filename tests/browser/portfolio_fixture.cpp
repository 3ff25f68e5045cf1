// Puts an account into a data folder for the browser tests: the sample eToro statement as a
// workbook and a daily AUD/USD rate file covering it, so the real server builds a real
// portfolio page from them. A test program, never part of the product.
#include <filesystem>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/files.hpp"
#include "fixtures/workbooks.hpp"

using namespace brelvik;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brelvik_portfolio_fixture <data folder>\n";
        return 2;
    }
    fs::path data = argv[1];
    fs::create_directories(data);
    testing::write_etoro(data / "etoro-account-statement.xlsx", testing::sample_statement());

    // A gently drifting rate, one row per day, from well before the statement to today.
    std::string csv = "date,rate\n";
    Date day = *dates::parse_iso("2019-01-01");
    Date end = dates::today();
    for (int i = 0; dates::days_between(day, end) >= 0; ++i, day = dates::add_days(day, 1))
        csv += fmt::format("{},{:.4f}\n", dates::iso(day), 1.40 + 0.10 * ((i % 700) / 700.0));
    write_file_atomic(data / "fx_aud_usd.csv", csv);
    return 0;
}
