#pragma once
// The heading and row-type words of fields.json, read once and shared by the files of the table
// import: the field list takes the headings, the conversion the row-type words.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvik::tabular {

using Words = std::vector<std::string>;
using KindWords = std::vector<std::pair<std::string, std::string>>;

// The row-type words of fields.json, normalised as a side cell is.
struct RowWords {
    Words reverse_split, split, merger, transfer_out, transfer_in, reinvest, sale, purchase;
    KindWords cash;          // contained anywhere in the text, first match wins
    KindWords cash_phrases;  // whole phrases only: "div" must not match "individual"
};

struct WordData {
    std::map<std::string, Words> headings;  // field key -> headings, English first
    RowWords rows;
};

// fields.json as read at first use; a malformed file is a ValueError naming what is wrong.
const WordData& words();

// The units and price a row's own words give ("Buy 3 @ 139.74 USD", "Koop 500 @ 0,039 EUR",
// "Achat 6 QT GROUP@79,96 EUR"): the first number before the "@" and the one after it. Exports
// that write the trade this way often write the amount beside it with the other decimal mark, so
// a single separator the file's `decimal` does not use still reads as a decimal mark unless three
// digits follow it. Nothing when the text gives no such pair.
std::optional<std::pair<double, double>> written_trade(std::string_view text, char decimal);

}  // namespace brelvik::tabular
