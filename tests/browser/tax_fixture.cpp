// Writes a data folder holding one mapped AUD account from a broker's CSV (buys, sells and
// dividends over three financial years) and the rate file, for the tax page's browser test; a
// test program, never part of the product.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;
using namespace brelvik;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brelvik_tax_fixture <root>\n";
        return 2;
    }
    fs::path root = argv[1];
    ::setenv("BRELVIK_ROOT", root.c_str(), 1);
    fs::path data = root / "data";
    fs::create_directories(data);
    write_file_atomic(data / "commsec.csv",
                      "Date,Type,Code,Quantity,Price,Brokerage,Total\n"
                      "03/08/2022,Buy,VAS,100,88.00,9.95,\n"
                      "15/09/2022,Buy,CBA,20,100.00,9.95,\n"
                      "20/03/2023,Sell,VAS,40,92.00,9.95,\n"
                      "15/07/2023,Dividend,VAS,,,,85.20\n"
                      "02/10/2023,Sell,CBA,10,115.00,9.95,\n"
                      "10/01/2024,Buy,NDQ,50,36.00,9.95,\n"
                      "15/07/2024,Dividend,VAS,,,,90.10\n"
                      "05/09/2024,Sell,NDQ,20,44.00,9.95,\n");
    tabular::Mapping mapping;
    mapping.columns = {{"date", "Date"},       {"side", "Type"},       {"symbol", "Code"}, {"quantity", "Quantity"},
                       {"price", "Price"},     {"fee", "Brokerage"},   {"total", "Total"}};
    mapping.dayfirst = true;
    accounts::save("commsec.csv", mapping, "commsec", "AUD", "", 8, 0, "CommSec");

    std::string csv = "date,rate\n";
    Date day = *dates::parse_iso("2019-01-01");
    for (int i = 0; dates::days_between(day, dates::today()) >= 0; ++i, day = dates::add_days(day, 1))
        csv += fmt::format("{},{:.4f}\n", dates::iso(day), 1.40 + 0.10 * ((i % 700) / 700.0));
    write_file_atomic(data / "fx_aud_usd.csv", csv);
    return 0;
}
