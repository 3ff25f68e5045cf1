#pragma once
// How the program talks about the owner's money: it describes, explains and compares, and
// never judges or recommends. `place` phrases a comparison with its yardstick so that the
// permitted sentence is the easy one; `audit` finds the language of judgement and advice so
// that the forbidden one is caught.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"

namespace brelvik::voice {

// With fewer values a placement is a rank, not a percentile.
inline constexpr int MIN_FOR_PERCENTILE = 8;

struct PlaceOptions {
    std::string unit;             // appended to formatted values, e.g. "%"
    int dp = 1;                   // decimal places of formatted values
    std::string peers = "others"; // plural noun for the population
};

// Where one value sits among its peers: facts only.
struct Placement {
    double value = 0.0;
    int n = 0;
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
    int rank = 0;                  // 1 + how many values are strictly greater
    std::optional<int> pct_below;  // only from MIN_FOR_PERCENTILE values on
    std::string unit;
    int dp = 1;
    std::string peers = "others";

    std::string sentence() const;
    std::string placing() const;
    std::string short_form() const;  // `short` is a C++ keyword
    Json as_dict() const;
};

// Nothing when the value is missing or no comparable value remains (not-a-number is dropped).
std::optional<Placement> place(std::optional<double> value, const std::vector<double>& population,
                               const PlaceOptions& options = {});

// "1,234.5%" style: thousands separators, `dp` decimals, then `unit`; "n/a" when missing.
std::string number(std::optional<double> value, int dp = 1, std::string_view unit = "");
// 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st, 111th.
std::string ordinal(long n);

std::string share(std::optional<double> part, std::optional<double> whole, int dp = 1);
std::string change(std::optional<double> then, std::optional<double> now, int dp = 1);
std::string span(std::optional<double> low, std::optional<double> high, std::string_view unit = "", int dp = 1);
std::string vintage(const std::string& period, bool stale = false, std::optional<long> age_days = std::nullopt);

struct Offence {
    std::string phrase;   // the matched text
    std::string why;      // which line it crosses
    std::string context;  // the text around it, whitespace collapsed
    std::string text() const;
};

std::vector<Offence> audit(std::string_view text);

// Throws ValueError naming every offence when `text` judges or recommends.
void assert_descriptive(std::string_view text, std::string_view where = "");

int demonstrate();
void install_command(CLI::App& root);

}  // namespace brelvik::voice
