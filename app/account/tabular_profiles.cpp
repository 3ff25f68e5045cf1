/*
 * Loads two JSON documents built into the program, the field headings and row-type words from
 * fields.json and the platform profiles from profiles.json, checks them and keeps each result in a
 * function-local static built on first use. FIELDS() joins fixed descriptions of the nine import
 * fields with their headings from words(). A profile's 'columns' keys are checked against
 * FIELDS(), so such a profile loads only when the headings do. Each fault raises a ValueError
 * naming the file to correct. The rest looks up fields and profiles by key, turns a profile's
 * sample into a Table and groups profiles by region.
 */
#include "account/tabular.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "account/tabular_words.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "web/embedded.hpp"

namespace fs = std::filesystem;

namespace brelvik::tabular {

namespace {

// Where the profiles come from: built in from this file (as "profiles.json") at build time.
constexpr std::string_view PROFILES_FILE = "app/account/profiles.json";
// The headings and row-type words, built in the same way (as "fields.json").
constexpr std::string_view FIELDS_FILE = "app/account/fields.json";
// The regions `brelvik tabular --profiles` and the import screen list, in their order; a profile
// names one of them. The five tax jurisdictions first, then where owners moved from.
constexpr std::array<std::string_view, 6> REGIONS = {"Australia",      "United States", "Canada",
                                                     "United Kingdom", "New Zealand",   "Europe"};
// A profile's 'confidence' must be one of these three words; anything else, the empty text
// included, is rejected when the profiles load.
constexpr std::array<std::string_view, 3> CONFIDENCES = {"verified", "documented", "guessed"};
// The kinds a profile's own row-type words may give.
constexpr std::array<std::string_view, 17> KINDS = {
    "BUY",      "SELL",     "DRP",      "TRANSFER_IN", "TRANSFER_OUT", "DEPOSIT", "WITHDRAWAL", "FEE",  "INTEREST",
    "DIVIDEND", "WITHHOLDING", "CASH", "SPLIT",       "REVERSE_SPLIT", "MERGER",  "IGNORE",     ""};

// Builds but does not throw the error for a fault in the headings data; FIELDS() uses it too, so
// each such message names FIELDS_FILE.
ValueError fields_malformed(std::string_view what) {
    return ValueError(fmt::format("the import headings in {} are malformed: {} - correct the file and build again",
                                  FIELDS_FILE, what));
}

// Headings are kept as written, one merged list per field across its languages, while row-type
// words go through _norm. A missing "headings" is read as an empty object and left for FIELDS() to
// reject; a missing "row_types" fails at the first list looked up.
WordData read_word_data() {
    Json all;
    try {
        all = Json::parse(web::file("fields.json"));
    } catch (const Json::parse_error& e) {
        throw fields_malformed(e.what());
    }
    WordData out;
    // Rejects a non-list or a non-text item, naming the place as "field.language" or the row-type
    // name.
    auto texts = [](const Json& list, std::string_view where, bool normalise) {
        if (!list.is_array()) throw fields_malformed(fmt::format("'{}' must be a list of texts", where));
        Words words;
        for (const Json& w : list) {
            if (!w.is_string()) throw fields_malformed(fmt::format("'{}' must be a list of texts", where));
            words.push_back(normalise ? _norm(w.get<std::string>()) : w.get<std::string>());
        }
        return words;
    };
    const Json& headings = all.value("headings", Json::object());
    if (!headings.is_object()) throw fields_malformed("'headings' must be an object of fields");
    for (const auto& [key, languages] : headings.items()) {
        if (!languages.is_object()) throw fields_malformed(fmt::format("'{}' must be an object of languages", key));
        // A word found in two languages is kept once, at its first place. The entry exists even
        // when every list is empty, and FIELDS() then rejects it.
        Words& list = out.headings[key];
        for (const auto& [language, words] : languages.items())
            for (std::string& w : texts(words, key + "." + language, false))
                if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(std::move(w));
    }
    const Json& rows = all.value("row_types", Json::object());
    if (!rows.is_object()) throw fields_malformed("'row_types' must be an object of lists");
    auto list = [&](std::string_view name) {
        auto found = rows.find(std::string(name));
        if (found == rows.end()) throw fields_malformed(fmt::format("'row_types' has no '{}'", name));
        return texts(*found, name, true);
    };
    // Each pair must be two texts whose second is in KINDS; the empty last entry of KINDS passes
    // here, unlike in a profile's 'types'. Only the word is normalised.
    auto pairs = [&](std::string_view name) {
        KindWords kinds;
        auto found = rows.find(std::string(name));
        if (found == rows.end() || !found->is_array())
            throw fields_malformed(fmt::format("'row_types' needs '{}' as a list of [word, kind] pairs", name));
        for (const Json& pair : *found) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
                std::find(KINDS.begin(), KINDS.end(), pair[1].get<std::string>()) == KINDS.end())
                throw fields_malformed(fmt::format("'{}' holds {}, which is no [word, kind] pair", name, pair.dump()));
            kinds.emplace_back(_norm(pair[0].get<std::string>()), pair[1].get<std::string>());
        }
        return kinds;
    };
    // The ten lists are brace-assigned by position, so the order here decides which list fills
    // which part of rows; each name must be present.
    out.rows = {list("reverse_split"), list("split"),    list("merger"),   list("transfer_out"), list("transfer_in"),
                list("reinvest"),      list("sale"),     list("purchase"), pairs("cash"),        pairs("cash_phrases")};
    return out;
}

}  // namespace

// If reading throws, the static stays unbuilt, so each later call reads again and throws the same
// error.
const WordData& words() {
    static const WordData data = read_word_data();
    return data;
}

// propose walks the fields in this order, so an earlier field claims a column its words match
// before a later one can. The third value is true for date, side, symbol, quantity and price only.
const std::vector<Field>& FIELDS() {
    static const std::vector<Field> fields = [] {
        std::vector<Field> list = {
            {"date", "Trade date", true,
             "The day the trade happened. Settlement date is a different day and using it will date your holding "
             "period wrongly.",
             {}},
            {"side", "Buy or sell", true,
             "Whether the row is a purchase or a sale. Some exports say BUY and SELL; others use a negative quantity "
             "for a sale.",
             {}},
            {"symbol", "Symbol", true,
             "The ticker. If your export writes it as 'CBA.AX' or 'Commonwealth Bank (CBA)', that is fine.", {}},
            {"quantity", "Units", true, "How many shares or units. Fractions are fine.", {}},
            {"price", "Price per unit", true,
             "What one unit cost, before fees. When your export has no such column, it is worked out from the total "
             "and the units.",
             {}},
            {"fee", "Brokerage", false,
             "Commission and charges on the trade. Left out if your export does not separate it.", {}},
            {"currency", "Currency", false,
             "The currency the trade was priced in. Assumed to be the account's own currency when absent.", {}},
            {"total", "Total value", false,
             "The whole consideration for the row. Used to work out the price when there is no price column, and "
             "as the amount of a cash row.",
             {}},
            {"kind", "Row type", false,
             "Some exports leave the buy-or-sell column empty on deposits, dividends and interest and say what "
             "those rows are in another column. Read only where the buy-or-sell cell is empty.",
             {}},
        };
        // Each field needs at least one heading in fields.json; the empty synonyms above are
        // wholly replaced by that merged list.
        for (Field& f : list) {
            auto found = words().headings.find(f.key);
            if (found == words().headings.end() || found->second.empty())
                throw fields_malformed(fmt::format("'headings' has no headings for '{}'", f.key));
            f.synonyms = found->second;
        }
        return list;
    }();
    return fields;
}

// Linear search of FIELDS(); an unknown key throws KeyError instead of returning nothing.
const Field& field(std::string_view key) {
    for (const Field& f : FIELDS())
        if (f.key == key) return f;
    throw KeyError(fmt::format("no import field '{}'", key));
}

// Each value becomes text: an empty string gives an Empty cell, anything else a Text cell, with no
// number or date read. Rows match the column count because _parse_profiles requires it.
Table Profile::sample_table() const {
    Table t;
    t.columns = sample_columns;
    for (const auto& values : sample) {
        std::vector<Cell> row;
        for (const std::string& v : values) {
            Cell c;
            c.text = v;
            c.kind = v.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
            row.push_back(std::move(c));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Accepts only a list of objects and rejects any unknown key, wrong type or out-of-range value.
// Messages name a profile by its 'key' when that is a text, else by its place from 1, so a third
// entry without a key is "profile 3". Required keys, uniqueness, region, confidence and sample
// widths are checked only after every key is read, since keys may come in any order.
std::vector<Profile> _parse_profiles(std::string_view text) {
    auto malformed = [](std::string_view what) {
        return ValueError(fmt::format("the platform profiles in {} are malformed: {} - correct the file and build again",
                                      PROFILES_FILE, what));
    };
    Json all;
    try {
        all = Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw malformed(e.what());
    }
    if (!all.is_array()) throw malformed("the file must hold a list of profiles");

    std::vector<Profile> out;
    std::set<std::string> seen;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Json& entry = all[n];
        if (!entry.is_object()) throw malformed(fmt::format("profile {} is not an object", n + 1));
        auto named = entry.find("key");
        std::string at = named != entry.end() && named->is_string() ? fmt::format("profile '{}'", named->get<std::string>())
                                                                     : fmt::format("profile {}", n + 1);
        auto wrong = [&](std::string_view key, std::string_view must) {
            return malformed(fmt::format("{}: '{}' must be {}", at, key, must));
        };
        auto text_of = [&](const Json& v, std::string_view key) {
            if (!v.is_string()) throw wrong(key, "a text");
            return v.get<std::string>();
        };
        auto texts_of = [&](const Json& v, std::string_view key) {
            if (!v.is_array()) throw wrong(key, "a list of texts");
            std::vector<std::string> list;
            for (const Json& item : v) list.push_back(text_of(item, key));
            return list;
        };
        auto flag_of = [&](const Json& v, std::string_view key) {
            if (!v.is_boolean()) throw wrong(key, "true or false");
            return v.get<bool>();
        };

        Profile p;
        for (const auto& [key, v] : entry.items()) {
            if (key == "key") p.key = text_of(v, key);
            else if (key == "name") p.name = text_of(v, key);
            else if (key == "region") p.region = text_of(v, key);
            else if (key == "confidence") p.confidence = text_of(v, key);
            else if (key == "source") p.source = text_of(v, key);
            else if (key == "note") p.note = text_of(v, key);
            else if (key == "dayfirst") p.dayfirst = flag_of(v, key);
            else if (key == "sell_is_negative") p.sell_is_negative = flag_of(v, key);
            else if (key == "total_includes_fee") p.total_includes_fee = flag_of(v, key);
            else if (key == "decimal_comma") p.decimal_comma = flag_of(v, key);
            else if (key == "cash_only") p.cash_only = flag_of(v, key);
            else if (key == "stream") {
                p.stream = text_of(v, key);
                if (p.stream != "SHARES" && p.stream != "CRYPTO") throw wrong(key, "SHARES or CRYPTO");
            }
            else if (key == "types") {
                if (!v.is_object()) throw wrong(key, "an object of the platform's row types and their kinds");
                for (const auto& [word, kind] : v.items()) {
                    std::string k = text_of(kind, key);
                    // The kind must be in KINDS and not empty; the message's list leaves out that
                    // empty last entry.
                    if (std::find(KINDS.begin(), KINDS.end(), k) == KINDS.end() || k.empty())
                        throw malformed(fmt::format("{}: 'types' gives '{}' the kind '{}', which is none of {}", at,
                                                    word, k, join({KINDS.begin(), KINDS.end() - 1}, ", ")));
                    // A trailing '#' is cut before _norm and put back after, so normalising cannot
                    // alter it: "Buy #" becomes _norm("Buy ") then "#".
                    bool numbered = !word.empty() && word.back() == '#';
                    p.types.emplace_back(_norm(numbered ? word.substr(0, word.size() - 1) : word) + (numbered ? "#" : ""), k);
                }
            } else if (key == "price_divisor") {
                // Checked as a long long before get<int>, so a value outside 1 to 1,000,000 is
                // refused rather than narrowed.
                if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1'000'000)
                    throw wrong(key, "a whole number from 1 to 1000000");
                p.price_divisor = v.get<int>();
            } else if (key == "columns") {
                if (!v.is_object()) throw wrong(key, "an object of field keys and their headings");
                for (const auto& [field_key, headings] : v.items()) {
                    // Each key must be one of FIELDS(); pairs are kept in the JSON's iteration
                    // order.
                    if (std::none_of(FIELDS().begin(), FIELDS().end(), [&](const Field& f) { return f.key == field_key; }))
                        throw malformed(fmt::format("{}: 'columns' names '{}', which is no import field", at, field_key));
                    // An empty list says the platform has no such column: none is proposed for it.
                    p.columns.emplace_back(field_key, texts_of(headings, "columns"));
                }
            } else if (key == "sample_columns") {
                p.sample_columns = texts_of(v, key);
            } else if (key == "sample") {
                if (!v.is_array()) throw wrong(key, "a list of rows");
                for (const Json& row : v) p.sample.push_back(texts_of(row, key));
            } else {
                throw malformed(fmt::format("{}: '{}' is not a profile's key", at, key));
            }
        }
        if (p.key.empty() || p.name.empty() || p.region.empty())
            throw malformed(fmt::format("{} needs a 'key', a 'name' and a 'region'", at));
        // seen holds the keys of earlier entries, so a repeated key fails, named by that key.
        if (!seen.insert(p.key).second) throw malformed(fmt::format("{} appears twice", at));
        if (std::find(REGIONS.begin(), REGIONS.end(), p.region) == REGIONS.end())
            throw wrong("region", fmt::format("one of {}", join({REGIONS.begin(), REGIONS.end()}, ", ")));
        if (std::find(CONFIDENCES.begin(), CONFIDENCES.end(), p.confidence) == CONFIDENCES.end())
            throw wrong("confidence", fmt::format("one of {}", join({CONFIDENCES.begin(), CONFIDENCES.end()}, ", ")));
        // Each sample row needs exactly as many values as sample_columns, so sample_table() gives
        // a rectangular table.
        for (const auto& row : p.sample)
            if (row.size() != p.sample_columns.size())
                throw wrong("sample", "rows as wide as 'sample_columns'");
        out.push_back(std::move(p));
    }
    return out;
}

// A profile with 'columns' calls FIELDS() while parsing, so a fault in fields.json can surface
// here as that file's error.
const std::vector<Profile>& PROFILES() {
    // Read at first use; a malformed file fails every use with the same named error rather
    // than leaving the import screen without hints.
    static const std::vector<Profile> profiles = _parse_profiles(web::file("profiles.json"));
    return profiles;
}

// The pointer is into the static list, never changed after loading, so it stays valid; an unknown
// key gives nullptr.
const Profile* PROFILE_BY_KEY(std::string_view key) {
    for (const Profile& p : PROFILES())
        if (p.key == key) return &p;
    return nullptr;
}

// Linear search by name; an absent region is appended with an empty list, which is returned.
// Appending can move the lists already held, so a reference from an earlier call must not be kept
// across a call that adds a region.
std::vector<const Profile*>& Regions::operator[](std::string_view region) {
    for (auto& [name, list] : *this)
        if (name == region) return list;
    return emplace_back(std::string(region), std::vector<const Profile*>{}).second;
}

// Groups follow REGIONS order and regions with no profile are left out, so without a New Zealand
// profile there are at most five groups.
Regions profiles_by_region() {
    Regions out;
    for (std::string_view region : REGIONS) {
        std::vector<const Profile*> list;
        for (const Profile& p : PROFILES())
            if (p.region == region) list.push_back(&p);
        if (list.empty()) continue;
        // Compared by lowercased name; stable, so names equal apart from case keep their file
        // order.
        std::stable_sort(list.begin(), list.end(),
                         [](const Profile* a, const Profile* b) { return lower(a->name) < lower(b->name); });
        out.emplace_back(std::string(region), std::move(list));
    }
    return out;
}

}  // namespace brelvik::tabular
