#include "account/tabular.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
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
constexpr std::array<std::string_view, 3> CONFIDENCES = {"verified", "documented", "guessed"};
// The kinds a profile's own row-type words may give.
constexpr std::array<std::string_view, 17> KINDS = {
    "BUY",      "SELL",     "DRP",      "TRANSFER_IN", "TRANSFER_OUT", "DEPOSIT", "WITHDRAWAL", "FEE",  "INTEREST",
    "DIVIDEND", "WITHHOLDING", "CASH", "SPLIT",       "REVERSE_SPLIT", "MERGER",  "IGNORE",     ""};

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

ValueError fields_malformed(std::string_view what) {
    return ValueError(fmt::format("the import headings in {} are malformed: {} - correct the file and build again",
                                  FIELDS_FILE, what));
}

WordData read_word_data() {
    Json all;
    try {
        all = Json::parse(web::file("fields.json"));
    } catch (const Json::parse_error& e) {
        throw fields_malformed(e.what());
    }
    WordData out;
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
    out.rows = {list("reverse_split"), list("split"),    list("merger"),   list("transfer_out"), list("transfer_in"),
                list("reinvest"),      list("sale"),     list("purchase"), pairs("cash"),        pairs("cash_phrases")};
    return out;
}

const WordData& words() {
    static const WordData data = read_word_data();
    return data;
}

bool is_cash_kind(std::string_view kind) {
    return kind == "DEPOSIT" || kind == "WITHDRAWAL" || kind == "FEE" || kind == "INTEREST" || kind == "DIVIDEND" ||
           kind == "WITHHOLDING" || kind == "CASH";
}

// A whole space-separated phrase of the text: equal, leading, or anywhere between spaces.
bool has_phrase(std::string_view text, std::string_view word) {
    // Every row is classified, so the search allocates nothing.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || text[at - 1] == ' ';
        bool ends = at + word.size() == text.size() || text[at + word.size()] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

std::string title_case(std::string_view kind) {
    std::string out = lower(kind);
    if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// "Commonwealth Bank (CBA)" -> "CBA": the text inside a trailing pair of parentheses, else all of it.
std::string symbol_of(std::string_view cell) {
    std::string_view text = trim(cell);
    if (!text.empty() && text.back() == ')') {
        auto open = text.rfind('(');
        if (open != std::string_view::npos) text = trim(text.substr(open + 1, text.size() - open - 2));
    }
    return upper(text);
}

// The headings a profile hints for one field, or nothing.
const std::vector<std::string>* hints_for(const Profile* profile, std::string_view key) {
    if (!profile) return nullptr;
    for (const auto& [field_key, headings] : profile->columns)
        if (field_key == key) return &headings;
    return nullptr;
}

std::string quoted_cut(std::string_view text, std::size_t n) {
    return fmt::format("'{}'", truncate_utf8(trim(text), n));
}

}  // namespace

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

const Field& field(std::string_view key) {
    for (const Field& f : FIELDS())
        if (f.key == key) return f;
    throw KeyError(fmt::format("no import field '{}'", key));
}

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
                    if (std::find(KINDS.begin(), KINDS.end(), k) == KINDS.end() || k.empty())
                        throw malformed(fmt::format("{}: 'types' gives '{}' the kind '{}', which is none of {}", at,
                                                    word, k, join({KINDS.begin(), KINDS.end() - 1}, ", ")));
                    bool numbered = !word.empty() && word.back() == '#';
                    p.types.emplace_back(_norm(numbered ? word.substr(0, word.size() - 1) : word) + (numbered ? "#" : ""), k);
                }
            } else if (key == "price_divisor") {
                if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1'000'000)
                    throw wrong(key, "a whole number from 1 to 1000000");
                p.price_divisor = v.get<int>();
            } else if (key == "columns") {
                if (!v.is_object()) throw wrong(key, "an object of field keys and their headings");
                for (const auto& [field_key, headings] : v.items()) {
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
        if (!seen.insert(p.key).second) throw malformed(fmt::format("{} appears twice", at));
        if (std::find(REGIONS.begin(), REGIONS.end(), p.region) == REGIONS.end())
            throw wrong("region", fmt::format("one of {}", join({REGIONS.begin(), REGIONS.end()}, ", ")));
        if (std::find(CONFIDENCES.begin(), CONFIDENCES.end(), p.confidence) == CONFIDENCES.end())
            throw wrong("confidence", fmt::format("one of {}", join({CONFIDENCES.begin(), CONFIDENCES.end()}, ", ")));
        for (const auto& row : p.sample)
            if (row.size() != p.sample_columns.size())
                throw wrong("sample", "rows as wide as 'sample_columns'");
        out.push_back(std::move(p));
    }
    return out;
}

const std::vector<Profile>& PROFILES() {
    // Read at first use; a malformed file fails every use with the same named error rather
    // than leaving the import screen without hints.
    static const std::vector<Profile> profiles = _parse_profiles(web::file("profiles.json"));
    return profiles;
}

const Profile* PROFILE_BY_KEY(std::string_view key) {
    for (const Profile& p : PROFILES())
        if (p.key == key) return &p;
    return nullptr;
}

std::vector<const Profile*>& Regions::operator[](std::string_view region) {
    for (auto& [name, list] : *this)
        if (name == region) return list;
    return emplace_back(std::string(region), std::vector<const Profile*>{}).second;
}

Regions profiles_by_region() {
    Regions out;
    for (std::string_view region : REGIONS) {
        std::vector<const Profile*> list;
        for (const Profile& p : PROFILES())
            if (p.region == region) list.push_back(&p);
        if (list.empty()) continue;
        std::stable_sort(list.begin(), list.end(),
                         [](const Profile* a, const Profile* b) { return lower(a->name) < lower(b->name); });
        out.emplace_back(std::string(region), std::move(list));
    }
    return out;
}

std::vector<std::string> Mapping::missing() const {
    std::vector<std::string> out;
    for (const Field& f : FIELDS()) {
        if (!f.required) continue;
        if (f.key == "side" && sell_is_negative) continue;
        if (f.key == "price" && price_derived()) continue;
        if (cash_only() && f.key != "date" && f.key != "side") continue;
        auto found = columns.find(f.key);
        if (found == columns.end() || found->second.empty()) out.push_back(f.key);
    }
    return out;
}

bool Mapping::cash_only() const {
    const Profile* p = profile.empty() ? nullptr : PROFILE_BY_KEY(profile);
    return p && p->cash_only;
}

bool Mapping::price_derived() const {
    auto mapped = [&](const char* key) {
        auto found = columns.find(key);
        return found != columns.end() && !found->second.empty();
    };
    return !mapped("price") && mapped("total") && mapped("quantity");
}

Json Mapping::to_json() const {
    Json cols = Json::object();
    for (const Field& f : FIELDS())
        if (auto found = columns.find(f.key); found != columns.end()) cols[f.key] = found->second;
    Json out{{"columns", cols},
             {"dayfirst", dayfirst},
             {"sell_is_negative", sell_is_negative},
             {"price_divisor", price_divisor}};
    // Written only when they differ from what a mapping stored before they existed meant.
    if (decimal == ',') out["decimal"] = "comma";
    if (!total_includes_fee) out["total_includes_fee"] = false;
    return out;
}

Mapping Mapping::from_json(const Json& stored, std::string profile_key) {
    Mapping m;
    m.profile = std::move(profile_key);
    if (!stored.is_object()) return m;
    if (auto c = stored.find("columns"); c != stored.end() && c->is_object())
        for (const auto& [key, heading] : c->items())
            if (heading.is_string()) m.columns[key] = heading.get<std::string>();
    if (auto d = stored.find("dayfirst"); d != stored.end() && d->is_boolean()) m.dayfirst = d->get<bool>();
    if (auto s = stored.find("sell_is_negative"); s != stored.end() && s->is_boolean())
        m.sell_is_negative = s->get<bool>();
    // 0, negative or absurd divisors read as 1: dividing by them would invent prices.
    if (auto p = stored.find("price_divisor"); p != stored.end() && p->is_number_integer()) {
        auto v = p->get<long long>();
        m.price_divisor = (v >= 1 && v <= 1'000'000) ? static_cast<int>(v) : 1;
    }
    if (auto d = stored.find("decimal"); d != stored.end() && d->is_string() && d->get<std::string>() == "comma")
        m.decimal = ',';
    if (auto t = stored.find("total_includes_fee"); t != stored.end() && t->is_boolean())
        m.total_includes_fee = t->get<bool>();
    m.confident = m.ready();
    return m;
}

std::string _norm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (char raw : text) {
        char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += ' ';
            in_run = true;
        }
    }
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::string _squash(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

namespace {

// Where the headings begin in a delimited export that opens with lines of its own (a title, a
// blank line, the owner's name) before them: the first line nearly as wide as the widest of
// the first lines. 0 when the file begins with its headings.
std::size_t preamble_length(std::string_view head) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, delimiters outside quotes
    std::size_t start = 0, count = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < head.size() && lines.size() < 40; ++i) {
        char c = head[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == ',' || c == ';' || c == '\t')) ++count;
        else if (!quoted && c == '\n') {
            lines.emplace_back(start, count);
            start = i + 1;
            count = 0;
        }
    }
    if (lines.size() < 3) return 0;
    std::size_t widest = 0;
    for (const auto& l : lines) widest = std::max(widest, l.second);
    if (widest < 2) return 0;
    for (const auto& [at, delimiters] : lines)
        if (delimiters * 10 >= widest * 6) {
            // A line of delimiters alone (",,,,") is no heading line either.
            std::string_view line = head.substr(at);
            line = line.substr(0, line.find('\n'));
            bool blank = line.find_first_not_of(",;\t \r\"") == std::string_view::npos;
            if (!blank) return at;
        }
    return 0;
}

}  // namespace

Table read_table(const fs::path& path, const std::optional<std::string>& sheet, std::size_t keep_rows) {
    try {
        tables::Limits limits;
        limits.keep_rows = keep_rows;
        if (!tables::is_spreadsheet(path)) {
            std::ifstream in(path, std::ios::binary);
            std::string head(16384, '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            head.resize(static_cast<std::size_t>(in.gcount()));
            if (std::size_t skip = preamble_length(head)) {
                std::error_code ec;
                auto size = fs::file_size(path, ec);
                if (!ec && size <= limits.text_bytes) {
                    std::string bytes(static_cast<std::size_t>(size), '\0');
                    in.clear();
                    in.seekg(0);
                    in.read(bytes.data(), static_cast<std::streamsize>(size));
                    bytes.resize(static_cast<std::size_t>(in.gcount()));
                    return tables::parse_delimited(std::string_view(bytes).substr(skip), path.filename().string(), limits);
                }
            }
        }
        return tables::read(path, sheet, limits);
    } catch (const UnreadableTable&) {
        throw;  // it names the file and the problem already
    } catch (const std::exception& e) {
        throw UnreadableTable(fmt::format("could not read {}: {}", path.filename().string(), e.what()));
    }
}

std::vector<Column> describe(const Table& table) {
    std::vector<Column> out;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        Column col;
        col.name = table.columns[c];
        int seen = 0, numbers = 0, dates = 0;
        for (const auto& row : table.rows) {
            const Cell& cell = Table::at(row, c);
            std::string_view text = trim(cell.text);
            if (cell.empty() || text.empty()) continue;
            if (col.sample.size() < 3) col.sample.push_back(truncate_utf8(text, 28));
            if (seen < 50) {
                ++seen;
                if (cell.is_number() || read_number(text)) ++numbers;
                if (cell.is_date() || read_date(text, true)) ++dates;
            }
            if (seen >= 50 && col.sample.size() >= 3) break;
        }
        col.numeric = seen > 0 && numbers > 0.8 * seen;
        col.dateish = !col.numeric && seen > 0 && dates > 0.8 * seen;
        out.push_back(std::move(col));
    }
    return out;
}

std::pair<const Profile*, double> sniff_profile(const Table& table) {
    std::set<std::string> headings;
    for (const std::string& c : table.columns) {
        headings.insert(_norm(c));
        headings.insert(_squash(c));
    }
    const Profile* best = nullptr;
    double best_score = 0.0;
    for (const Profile& p : PROFILES()) {
        if (p.columns.empty()) continue;
        int count = 0;
        std::size_t hinted = 0;
        for (const auto& [key, hints] : p.columns) {
            if (hints.empty()) continue;
            ++hinted;
            bool hit = std::any_of(hints.begin(), hints.end(), [&](const std::string& h) {
                return headings.count(_norm(h)) > 0 || headings.count(_squash(h)) > 0;
            });
            if (hit) ++count;
        }
        double score = count / static_cast<double>(std::max<std::size_t>(4, hinted));
        if (score > best_score) {
            best = &p;
            best_score = score;
        }
    }
    if (!best || best_score < 0.5) return {nullptr, 0.0};
    return {best, round_to(best_score, 2)};
}

Mapping propose(const Table& table, const Profile* profile) {
    if (!profile) profile = sniff_profile(table).first;
    std::vector<std::string> norms, squashes;
    for (const std::string& c : table.columns) {
        norms.push_back(_norm(c));
        squashes.push_back(_squash(c));
    }
    std::vector<bool> claimed(table.columns.size(), false);
    auto same = [&](std::size_t i, const std::string& n, const std::string& s) {
        return (!n.empty() && norms[i] == n) || (!s.empty() && squashes[i] == s);
    };
    // A column the platform names for one field is that field's: another field's synonyms do not
    // take it first (Vanguard's "Cost" is its total, not a brokerage).
    std::vector<std::string> reserved_for(table.columns.size());
    if (profile)
        for (const auto& [key, hints] : profile->columns)
            for (const std::string& h : hints)
                for (std::size_t i = 0; i < norms.size(); ++i)
                    if (reserved_for[i].empty() && same(i, _norm(h), _squash(h))) reserved_for[i] = key;
    Mapping m;
    for (const Field& f : FIELDS()) {
        std::vector<std::string> candidates;
        const auto* hints = hints_for(profile, f.key);
        if (hints && hints->empty()) continue;  // the platform writes no such column
        if (hints) candidates = *hints;
        candidates.insert(candidates.end(), f.synonyms.begin(), f.synonyms.end());
        auto open = [&](std::size_t i) { return !claimed[i] && (reserved_for[i].empty() || reserved_for[i] == f.key); };
        for (const std::string& candidate : candidates) {
            std::string n = _norm(candidate), s = _squash(candidate);
            std::optional<std::size_t> hit;
            for (std::size_t i = 0; i < norms.size() && !hit; ++i)
                if (open(i) && same(i, n, s)) hit = i;
            for (std::size_t i = 0; i < norms.size() && !hit && !n.empty(); ++i)
                if (open(i) && norms[i].find(n) != std::string::npos) hit = i;
            if (hit) {
                claimed[*hit] = true;
                m.columns[f.key] = table.columns[*hit];
                break;
            }
        }
    }
    if (profile) {
        m.profile = profile->key;
        m.dayfirst = profile->dayfirst;
        m.sell_is_negative = profile->sell_is_negative;
        m.price_divisor = profile->price_divisor;
        m.total_includes_fee = profile->total_includes_fee;
        if (profile->decimal_comma) m.decimal = ',';
    }
    // The file's own values outrank the platform's habits: an owner may have changed a setting.
    Conventions seen = read_conventions(table, m);
    if (seen.decimal_read) m.decimal = seen.decimal;
    if (seen.dayfirst) m.dayfirst = *seen.dayfirst;
    m.confident = m.ready();
    return m;
}

std::string classify(std::string_view side, double quantity, bool sell_is_negative, const Profile* profile) {
    std::string text = _norm(side);
    // A single letter ("B", "S") is a side only on its own: "S&P 500" is no sale.
    auto any = [&](const Words& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& w) { return w.size() == 1 ? text == w : has_phrase(text, w); });
    };
    const RowWords& w = words().rows;
    if (!text.empty() && profile) {
        for (const auto& [word, kind] : profile->types) {
            bool numbered = !word.empty() && word.back() == '#';
            std::string_view stem = numbered ? std::string_view(word).substr(0, word.size() - 1) : std::string_view(word);
            bool hit = numbered ? text.size() > stem.size() && text.starts_with(stem) &&
                                      std::all_of(text.begin() + static_cast<long>(stem.size()), text.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; })
                                : text == word;
            if (hit) {
                if (kind == "DRP" && quantity == 0) return "DIVIDEND";
                return kind;
            }
        }
    }
    // A corporate action is named as one whatever the sign of its units says.
    if (!text.empty()) {
        if (any(w.reverse_split)) return "REVERSE_SPLIT";
        if (any(w.split)) return "SPLIT";
        if (any(w.merger)) return "MERGER";
    }
    if (sell_is_negative && quantity < 0) return "SELL";
    if (!text.empty()) {
        if (quantity != 0 && any(w.transfer_out)) return "TRANSFER_OUT";
        if (quantity != 0 && any(w.transfer_in)) return "TRANSFER_IN";
        // "Reinvest Dividend" with no units is the dividend; "Reinvest Shares" is what it bought.
        if (any(w.reinvest)) return quantity == 0 ? "DIVIDEND" : "DRP";
        if (any(w.sale)) return "SELL";
        if (any(w.purchase)) return "BUY";
        for (const auto& [word, kind] : w.cash)
            if (text.find(word) != std::string::npos) return kind;
        for (const auto& [word, kind] : w.cash_phrases)
            if (has_phrase(text, word)) return kind;
    }
    if (sell_is_negative && quantity > 0) return "BUY";
    return "";
}

std::optional<std::string> read_date(std::string_view text, bool dayfirst) {
    std::string_view t = trim(text);
    if (auto iso = dates::parse_iso_prefix(t)) return dates::iso(*iso);
    if (auto d = dates::parse_written(t, dayfirst)) return dates::iso(*d);
    // "12/03/2024 10:31", "12 Mar 2024 10:31:00" or "Dec 18, 2023 3:30 PM": the time of day is not
    // part of the trade date.
    if (auto colon = t.find(':'); colon != std::string_view::npos) {
        auto space = t.rfind(' ', colon);
        if (space != std::string_view::npos)
            if (auto d = dates::parse_written(trim(t.substr(0, space)), dayfirst)) return dates::iso(*d);
    }
    // "02/15/2024 as of 02/14/2024": the trade took effect on the later-written date.
    if (auto as_of = lower(t).find(" as of "); as_of != std::string::npos)
        if (auto d = dates::parse_written(t.substr(as_of + 7), dayfirst)) return dates::iso(*d);
    if (auto space = t.find(' '); space != std::string_view::npos)
        if (auto d = dates::parse_written(t.substr(0, space), dayfirst)) return dates::iso(*d);
    return std::nullopt;
}

namespace {

// "2 for 1", "1-for-10", "3:2" in a cell: new units per old ones, or nothing. A time of day
// ("14:30:03") is no ratio.
std::optional<double> ratio_in(std::string_view text) {
    std::string t = lower(text);
    auto number_before = [&](std::size_t end) -> std::optional<std::pair<double, std::size_t>> {
        std::size_t b = end;
        while (b > 0 && (std::isdigit(static_cast<unsigned char>(t[b - 1])) || t[b - 1] == '.')) --b;
        if (b == end) return std::nullopt;
        auto v = read_number(std::string_view(t).substr(b, end - b));
        if (!v || *v <= 0) return std::nullopt;
        return std::pair{*v, b};
    };
    auto number_after = [&](std::size_t from) -> std::optional<std::pair<double, std::size_t>> {
        std::size_t e = from;
        while (e < t.size() && (std::isdigit(static_cast<unsigned char>(t[e])) || t[e] == '.')) ++e;
        if (e == from) return std::nullopt;
        auto v = read_number(std::string_view(t).substr(from, e - from));
        if (!v || *v <= 0) return std::nullopt;
        return std::pair{*v, e};
    };
    for (std::string_view joint : {" for ", "-for-", " : ", ":"}) {
        for (auto at = t.find(joint); at != std::string::npos; at = t.find(joint, at + 1)) {
            auto left = number_before(at);
            auto right = number_after(at + joint.size());
            if (!left || !right) continue;
            if (joint == ":" && ((left->second > 0 && t[left->second - 1] == ':') ||
                                 (right->second < t.size() && t[right->second] == ':') ||
                                 (at - left->second == 2 && right->second - at - 1 == 2)))
                continue;
            return left->first / right->first;
        }
    }
    return std::nullopt;
}

// A split row whose ratio the row itself does not give: worked out afterwards from the units
// held before it and the units it adds or takes away.
struct PendingSplit {
    int row;
    std::string symbol, date, kind, side;
    double units;  // as written, signed
};

}  // namespace

Result to_ledger(const Table& table, const Mapping& mapping, const std::string& broker, const std::string& currency) {
    std::vector<std::string> missing = mapping.missing();
    if (!missing.empty()) {
        std::string labels;
        for (const std::string& key : missing) labels += (labels.empty() ? "" : ", ") + field(key).label;
        throw ValueError(fmt::format("cannot import without {} \u2014 map those columns first", labels));
    }
    auto column = [&](std::string_view key) -> std::optional<std::size_t> {
        auto found = mapping.columns.find(std::string(key));
        if (found == mapping.columns.end() || found->second.empty()) return std::nullopt;
        return table.index(found->second);
    };
    auto date_col = column("date"), side_col = column("side"), symbol_col = column("symbol"),
         qty_col = column("quantity"), price_col = column("price"), fee_col = column("fee"),
         ccy_col = column("currency"), total_col = column("total"), kind_col = column("kind");
    const bool derived = mapping.price_derived();
    const Profile* profile = mapping.profile.empty() ? nullptr : PROFILE_BY_KEY(mapping.profile);
    const char mark = mapping.decimal == ',' ? ',' : '.';
    // Nothing for text that is no number (nor for a stored value that is not finite); 0 for an
    // empty cell or an unmapped column, which is what a blank fee, amount or price has always
    // meant in these exports.
    auto number = [mark](const std::vector<Cell>& row, std::optional<std::size_t> col) -> std::optional<double> {
        if (!col) return 0.0;
        const Cell& c = Table::at(row, col);
        if (c.is_number()) return std::isfinite(c.value) ? std::optional<double>(c.value) : std::nullopt;
        if (trim(c.text).empty()) return 0.0;
        return read_number(c.text, mark);
    };
    std::string date_heading = mapping.columns.at("date");

    Result result;
    result.ledger.broker = broker;
    result.ledger.currency = currency;
    result.rows = static_cast<int>(table.rows.size());
    result.ledger.txns.reserve(table.rows.size());
    auto skip = [&](int n, std::string_view why, std::string reason) {
        result.skipped.emplace_back(n, std::move(reason));
        ++result.left_out[std::string(why)];
    };
    std::vector<PendingSplit> pending;
    std::vector<std::string> mergers, transfers;

    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const auto& row = table.rows[i];
        int n = static_cast<int>(i) + 2;
        auto day = read_date(Table::at(row, date_col).text, mapping.dayfirst);
        if (!day) {
            skip(n, "no usable date", fmt::format("no usable date in '{}'", date_heading));
            continue;
        }
        std::optional<double> units = number(row, qty_col);
        std::string side = side_col ? Table::at(row, side_col).text.str() : std::string();
        // Where the side cell is empty, a row-type column says what a cash row is.
        if (kind_col && trim(side).empty()) side = Table::at(row, kind_col).text.str();
        std::string kind = classify(side, units.value_or(0.0), mapping.sell_is_negative, profile);
        if (kind == "IGNORE") {
            skip(n, "not a transaction", fmt::format("{} is not a transaction", quoted_cut(side, 28)));
            continue;
        }
        // A row with no type, no units and an amount is money moving: its sign says which way.
        if (kind.empty() && trim(side).empty() && units.value_or(0.0) == 0.0 && total_col) {
            auto amount = number(row, total_col);
            if (amount && *amount != 0.0) kind = "CASH";
        }

        if (is_cash_kind(kind)) {
            // A cash row's amount is its total, else (when that is blank or 0) its price column.
            std::optional<double> amount = number(row, total_col);
            if (amount == 0.0) amount = number(row, price_col);
            if (!amount) {
                skip(n, "number unreadable", "amount unreadable");
                continue;
            }
            std::string category = truncate_utf8(trim(side), 40);
            if (kind == "CASH") {
                kind = *amount < 0 ? "WITHDRAWAL" : "DEPOSIT";
                if (category.empty()) category = *amount < 0 ? "Cash out" : "Cash in";
            }
            // Tax withheld from a dividend is a smaller dividend, never a cost of its own.
            if (kind == "WITHHOLDING") {
                kind = "DIVIDEND";
                if (*amount > 0) *amount = -*amount;
            }
            if (kind == "DEPOSIT" && *amount < 0) kind = "WITHDRAWAL";
            if ((kind == "WITHDRAWAL" || kind == "FEE") && *amount > 0) *amount = -*amount;
            if (category.empty()) category = title_case(kind);
            Cash cash(*day, kind, *amount, currency, category, "");
            if (kind == "DIVIDEND" && symbol_col) cash.symbol = symbol_of(Table::at(row, symbol_col).text);
            result.ledger.cash.push_back(std::move(cash));
            ++result.imported;
            continue;
        }
        std::string symbol = symbol_col ? symbol_of(Table::at(row, symbol_col).text) : std::string();
        if (kind == "MERGER") {
            mergers.push_back(fmt::format("{} on {}", symbol.empty() ? "a holding" : symbol, *day));
            skip(n, "merger", fmt::format("{} is a merger: record what it became", quoted_cut(side, 28)));
            continue;
        }
        if (kind == "SPLIT" || kind == "REVERSE_SPLIT") {
            std::optional<double> ratio = ratio_in(side);
            for (std::size_t c = 0; !ratio && c < row.size(); ++c)
                if (!date_col || c != *date_col) ratio = ratio_in(row[c].text);
            if (symbol.empty()) {
                skip(n, "no symbol", "no symbol");
                continue;
            }
            if (ratio && *ratio != 1.0) {
                Txn t;
                t.symbol = symbol;
                t.trade_date = *day;
                // The ratio as written decides the direction: "1 for 10" shrinks whatever the row is called.
                t.txn_type = *ratio > 1.0 ? "SPLIT" : "CONSOLIDATION";
                t.ratio = round_to(*ratio > 1.0 ? *ratio : 1.0 / *ratio, 6);
                t.trade_currency = currency;
                t.fx_rate = 1.0;
                result.ledger.txns.push_back(std::move(t));
                ++result.imported;
            } else {
                // "Stock split close" takes the old units away and "... open" gives the new ones,
                // both often written as positive numbers.
                double written = units.value_or(0.0);
                if (has_phrase(_norm(side), "close")) written = -std::fabs(written);
                else if (has_phrase(_norm(side), "open")) written = std::fabs(written);
                pending.push_back({n, symbol, *day, kind, side, written});
            }
            continue;
        }
        // With the sign as the side, a quantity that cannot be read is why the row has no kind.
        bool trade = kind == "BUY" || kind == "SELL" || kind == "DRP" || kind == "TRANSFER_IN" || kind == "TRANSFER_OUT";
        if (!units && (trade || mapping.sell_is_negative)) {
            skip(n, "number unreadable", "quantity unreadable");
            continue;
        }
        if (!trade) {
            ++result.unclassified[truncate_utf8(trim(side), 40)];
            skip(n, "type not recognised", fmt::format("could not tell what {} means", quoted_cut(side, 28)));
            continue;
        }
        if (symbol.empty()) {
            skip(n, "no symbol", "no symbol");
            continue;
        }
        std::optional<double> charged = number(row, fee_col);
        double quantity = std::fabs(*units);
        double price = 0.0;
        if (derived) {
            auto total = number(row, total_col);
            if (!total) {
                skip(n, "number unreadable", "total unreadable, so no price can be worked out");
                continue;
            }
            // The total is what left the account on a purchase and what arrived on a sale; the
            // brokerage inside it is not part of the price.
            double gross = std::fabs(*total);
            double fee = charged ? std::fabs(*charged) : 0.0;
            bool acquiring = kind == "BUY" || kind == "DRP" || kind == "TRANSFER_IN";
            if (mapping.total_includes_fee) gross += acquiring ? -fee : fee;
            if (quantity > 0) price = gross / quantity;
        } else {
            std::optional<double> unit_price = number(row, price_col);
            if (!unit_price) {
                skip(n, "number unreadable", "price unreadable");
                continue;
            }
            price = *unit_price;
        }
        if (mapping.price_divisor > 1) price /= mapping.price_divisor;
        if (quantity <= 0 || price < 0) {
            skip(n, "no units, or a negative price", fmt::format("quantity {} price {}", repr(quantity), repr(price)));
            continue;
        }
        std::string trade_currency = currency;
        if (ccy_col) {
            std::string_view cell = trim(Table::at(row, ccy_col).text);
            if (!cell.empty()) trade_currency = upper(cell);
        }
        if (!charged) {
            skip(n, "number unreadable", "brokerage unreadable");
            continue;
        }
        double fee = std::fabs(*charged);
        if (kind == "TRANSFER_IN" || kind == "TRANSFER_OUT")
            transfers.push_back(fmt::format("{} {} {} on {}{}", kind == "TRANSFER_IN" ? "in:" : "out:",
                                            grouped_trimmed(quantity, 6), symbol, *day,
                                            price == 0.0 ? " (no cost given)" : ""));
        Txn t;
        t.symbol = symbol;
        t.trade_date = *day;
        t.txn_type = kind;
        t.quantity = quantity;
        t.price = price;
        t.brokerage = fee;
        t.trade_currency = trade_currency;
        t.fx_rate = 1.0;
        t.stream = profile ? profile->stream : "SHARES";
        result.ledger.txns.push_back(std::move(t));
        if (fee != 0.0) {
            Cash brokerage(*day, "FEE", -fee, trade_currency, "Brokerage", fmt::format("on {}", symbol));
            // The brokerage is already inside the derived round trips' profit; the equity curve
            // must not take it off a second time.
            brokerage.affects_equity = false;
            result.ledger.cash.push_back(std::move(brokerage));
        }
        ++result.imported;
    }

    // Splits written as units added or taken away: the ratio is what the holding became over
    // what it was. A pair of rows (old units out, new units in) gives it without the holding.
    std::map<std::pair<std::string, std::string>, std::vector<const PendingSplit*>> by_event;
    for (const PendingSplit& p : pending) by_event[{p.symbol, p.date}].push_back(&p);
    std::vector<std::string> unsplit;
    for (const auto& [key, rows] : by_event) {
        const auto& [symbol, date] = key;
        double added = 0, removed = 0;
        for (const PendingSplit* p : rows) (p->units > 0 ? added : removed) += std::fabs(p->units);
        double held = 0;
        for (std::size_t i : ledger::replay_order(result.ledger.txns)) {
            const Txn& t = result.ledger.txns[i];
            if (t.symbol != symbol || t.trade_date >= date) continue;
            if (t.txn_type == "BUY" || t.txn_type == "DRP" || t.txn_type == "TRANSFER_IN") held += t.quantity;
            else if (t.txn_type == "SELL" || t.txn_type == "TRANSFER_OUT") held -= t.quantity;
            else if (t.ratio && *t.ratio > 0) held = t.txn_type == "SPLIT" ? held * *t.ratio : held / *t.ratio;
        }
        std::optional<double> ratio;
        if (added > 0 && removed > 0) ratio = added / removed;
        else if (held > 1e-9 && (added > 0 || removed > 0) && held + added - removed > 1e-9)
            ratio = (held + added - removed) / held;
        if (ratio && std::fabs(*ratio - 1.0) > 1e-9) {
            Txn t;
            t.symbol = symbol;
            t.trade_date = date;
            t.txn_type = *ratio > 1.0 ? "SPLIT" : "CONSOLIDATION";
            t.ratio = round_to(*ratio > 1.0 ? *ratio : 1.0 / *ratio, 6);
            t.trade_currency = currency;
            t.fx_rate = 1.0;
            result.ledger.txns.push_back(std::move(t));
            result.imported += static_cast<int>(rows.size());
            continue;
        }
        unsplit.push_back(fmt::format("{} on {}", symbol, date));
        for (const PendingSplit* p : rows) {
            // Without units or a ratio the row says only that something happened.
            if (p->units == 0.0) {
                ++result.unclassified[truncate_utf8(trim(p->side), 40)];
                result.skipped.emplace_back(p->row, fmt::format("could not tell what {} means", quoted_cut(p->side, 28)));
            } else {
                result.skipped.emplace_back(p->row, "a split whose ratio the file does not give");
            }
            ++result.left_out["split without a ratio"];
        }
    }
    std::sort(result.skipped.begin(), result.skipped.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    auto listed = [](const std::vector<std::string>& items) {
        std::vector<std::string> shown(items.begin(), items.begin() + std::min<std::size_t>(items.size(), 5));
        return join(shown, ", ") + (items.size() > 5 ? fmt::format(" and {} more", items.size() - 5) : "");
    };
    if (!unsplit.empty())
        result.problems.push_back(fmt::format(
            "splits the file names without their ratio ({}) - record each with its ratio under Splits on the "
            "Accounts page, or the units and prices before it stay as they were",
            listed(unsplit)));
    if (!mergers.empty())
        result.problems.push_back(fmt::format(
            "mergers or spin-offs left out ({}) - the file does not say what each holding became; record the "
            "holding it became as a transfer in, and the old one as a sale or transfer out",
            listed(mergers)));
    if (!transfers.empty())
        result.problems.push_back(fmt::format(
            "units moved in or out without a trade ({}) - a transfer in carries the cost the file gives, so check "
            "its cost base against the statement it came from",
            listed(transfers)));
    if (!result.ledger.cash.empty()) result.ledger.supplied.insert("cash");
    return result;
}

namespace {

int print_profiles() {
    say("{} platform hints", PROFILES().size());
    for (const auto& [region, list] : profiles_by_region()) {
        say("");
        say("{}  ({})", region, list.size());
        for (const Profile* p : list) {
            say("  [{:<10}] {}", p->confidence, p->name);
            if (!p->source.empty()) say("      {}", truncate_utf8(p->source, 60));
            if (!p->note.empty()) say("      {}", truncate_utf8(p->note, 60));
        }
    }
    say("");
    say("verified   a real export from that platform has been read");
    say("documented column names from a published source");
    say("guessed    from memory; the reader is the only check");
    say("Every tier is confirmed by the reader before anything is imported.");
    return 0;
}

int print_file(const fs::path& path) {
    Table table = read_table(path);
    say("{}: {} rows, {} columns", path.filename().string(), table.rows.size(), table.columns.size());
    auto [profile, score] = sniff_profile(table);
    if (profile)
        say("looks like : {}  ({:.0f}% of its columns)", profile->name, score * 100);
    else
        say("looks like : no profile matched");
    Mapping m = propose(table, profile);
    std::vector<std::string> missing = m.missing();
    for (const Field& f : FIELDS()) {
        auto found = m.columns.find(f.key);
        bool have = found != m.columns.end();
        bool needed = std::find(missing.begin(), missing.end(), f.key) != missing.end();
        std::string shown = have ? found->second : std::string("(not found)");
        bool stands_in = false;  // something else answers for the missing column
        if (!have && f.key == "price" && m.price_derived()) {
            shown = fmt::format("(worked out from {} and {})", m.columns.at("total"), m.columns.at("quantity"));
            stands_in = true;
        } else if (!have && f.key == "side" && m.sell_is_negative) {
            shown = "(the sign of the units)";
            stands_in = true;
        }
        std::string mark = have || stands_in ? "[ok ]" : (needed ? "[!! ]" : "[-  ]");
        say("  {} {:<16}{}", mark, f.label, shown);
    }
    if (!missing.empty()) {
        std::string labels;
        for (const std::string& key : missing) labels += (labels.empty() ? "" : ", ") + field(key).label;
        say("Cannot import yet: {} still need a column.", labels);
        return 0;
    }
    Conventions seen = read_conventions(table, m);
    say("  Numbers    : decimal {}{}", m.decimal == ',' ? "comma" : "point",
        seen.number_example.empty() ? "" : fmt::format("  (as in {})", seen.number_example));
    say("  Dates      : {} first{}", m.dayfirst ? "day" : "month",
        seen.date_example.empty() ? "" : fmt::format("  (as in {})", seen.date_example));
    Result r = to_ledger(table, m);
    say("Would import {} of {} rows", r.imported, r.rows);
    say("transactions {}   cash {}   positions {}", r.ledger.txns.size(), r.ledger.cash.size(),
        r.ledger.positions().size());
    if (!r.unclassified.empty()) {
        std::vector<std::pair<std::string, int>> by_count(r.unclassified.begin(), r.unclassified.end());
        std::stable_sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        say("Rows whose type could not be read:");
        for (std::size_t i = 0; i < by_count.size() && i < 6; ++i)
            say("  {:>6}  {}", by_count[i].second, by_count[i].first);
    }
    if (!r.left_out.empty()) {
        say("Rows left out:");
        for (const auto& [why, count] : r.left_out) say("  {:>6}  {}", count, why);
    }
    for (const std::string& problem : r.problems) say("Note: {}", problem);
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    static std::string file;
    static bool profiles = false;
    CLI::App& cmd = add_command(root, "tabular", "Propose a column mapping for a broker's CSV or spreadsheet", [] {
        if (profiles) return print_profiles();
        if (file.empty()) {
            say("usage: brelvik tabular FILE       propose a mapping for a CSV or spreadsheet and try it");
            say("       brelvik tabular --profiles list the platform hints");
            return 0;
        }
        return print_file(fs::path(file));
    });
    cmd.add_option("file", file, "a CSV or spreadsheet of transactions");
    cmd.add_flag("--profiles", profiles, "list the platform hints");
}

}  // namespace brelvik::tabular
