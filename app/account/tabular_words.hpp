#pragma once
// The heading and row-type words of fields.json, read once and shared by the files of the table
// import: the field list takes the headings, the conversion the row-type words.
#include <map>
#include <string>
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

}  // namespace brelvik::tabular
