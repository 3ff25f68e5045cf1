#include "account/tabular.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

using Words = std::vector<std::string_view>;

// Where the profiles come from: built in from this file (as "profiles.json") at build time.
constexpr std::string_view PROFILES_FILE = "app/account/profiles.json";
// The regions `brelvik tabular --profiles` lists, in its order; a profile names one of them.
constexpr std::array<std::string_view, 4> REGIONS = {"Australia", "United States", "Canada", "United Kingdom"};
constexpr std::array<std::string_view, 3> CONFIDENCES = {"verified", "documented", "guessed"};

const Words REINVEST_WORDS = {"drp", "reinvest", "reinvested", "reinvestment", "dividend reinvestment",
                              "dividend reinvestment plan"};
const Words SALE_WORDS = {"s", "sale", "sell", "sold", "short", "disposal", "disposed", "limit sell", "market sell",
                          "sell to close"};
const Words PURCHASE_WORDS = {"b", "buy", "long", "bought", "acquired", "purchase", "purchased", "limit buy",
                              "market buy", "buy to open", "deposit shares"};
// Units moved in or out without a trade. Only a row with units is one: "transfer in" with no
// units is money arriving (CASH_WORDS).
const Words TRANSFER_OUT_WORDS = {"transfer out", "transferred out", "shares transferred out", "transfer of shares out"};
const Words TRANSFER_IN_WORDS = {"transfer in", "transferred in", "shares transferred in", "transfer of shares in"};
const std::vector<std::pair<std::string_view, std::string_view>> CASH_WORDS = {
    {"deposit", "DEPOSIT"},     {"funds in", "DEPOSIT"},      {"cash in", "DEPOSIT"},   {"transfer in", "DEPOSIT"},
    {"bank transfer", "DEPOSIT"}, {"withdrawal", "WITHDRAWAL"}, {"withdraw", "WITHDRAWAL"}, {"funds out", "WITHDRAWAL"},
    {"cash out", "WITHDRAWAL"}, {"dividend", "DIVIDEND"},     {"distribution", "DIVIDEND"}, {"interest", "INTEREST"},
    {"fee", "FEE"},             {"commission", "FEE"},        {"adr fee", "FEE"},       {"custody fee", "FEE"},
    {"platform fee", "FEE"}};

bool is_cash_kind(std::string_view kind) {
    return kind == "DEPOSIT" || kind == "WITHDRAWAL" || kind == "FEE" || kind == "INTEREST" || kind == "DIVIDEND";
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
    static const std::vector<Field> fields = {
        {"date", "Trade date", true,
         "The day the trade happened. Settlement date is a different day and using it will date your holding "
         "period wrongly.",
         {"trade date", "transaction date", "date of trade", "dealt on", "trade dt", "date", "activity date", "when",
          "filled time", "created time", "order time", "time", "date(utc)"}},
        {"side", "Buy or sell", true,
         "Whether the row is a purchase or a sale. Some exports say BUY and SELL; others use a negative quantity "
         "for a sale.",
         {"side", "type", "transaction type", "action", "buy/sell", "direction", "activity", "description",
          "trade type"}},
        {"symbol", "Symbol", true,
         "The ticker. If your export writes it as 'CBA.AX' or 'Commonwealth Bank (CBA)', that is fine.",
         {"symbol", "ticker", "code", "asx code", "security", "instrument", "stock", "product", "asset", "market",
          "pair", "trading pair"}},
        {"quantity", "Units", true, "How many shares or units. Fractions are fine.",
         {"quantity", "units", "shares", "qty", "filled amount", "executed amount", "filled qty", "volume",
          "no. of shares", "amount of shares", "number of units", "size"}},
        {"price", "Price per unit", true, "What one unit cost, before fees.",
         {"price", "unit price", "price per share", "average price", "trade price", "rate", "price per unit",
          "executed price", "avg. filled price", "filled price", "avg filled price", "order price"}},
        {"fee", "Brokerage", false,
         "Commission and charges on the trade. Left out if your export does not separate it.",
         {"brokerage", "commission", "fee", "fees", "charges", "cost", "transaction fee", "commission and fees"}},
        {"currency", "Currency", false,
         "The currency the trade was priced in. Assumed to be the account's own currency when absent.",
         {"currency", "ccy", "trade currency", "settlement currency"}},
        {"total", "Total value", false,
         "The whole consideration for the row. Used only to check the quantity and price multiply out.",
         {"total", "value", "consideration", "net amount", "gross amount", "amount", "proceeds", "total value",
          "filled volume", "executed volume"}},
    };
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
            else if (key == "price_divisor") {
                if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1'000'000)
                    throw wrong(key, "a whole number from 1 to 1000000");
                p.price_divisor = v.get<int>();
            } else if (key == "columns") {
                if (!v.is_object()) throw wrong(key, "an object of field keys and their headings");
                for (const auto& [field_key, headings] : v.items()) {
                    if (std::none_of(FIELDS().begin(), FIELDS().end(), [&](const Field& f) { return f.key == field_key; }))
                        throw malformed(fmt::format("{}: 'columns' names '{}', which is no import field", at, field_key));
                    std::vector<std::string> hints = texts_of(headings, "columns");
                    if (hints.empty()) throw wrong("columns", "lists of at least one heading");
                    p.columns.emplace_back(field_key, std::move(hints));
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

std::map<std::string, std::vector<const Profile*>> profiles_by_region() {
    std::map<std::string, std::vector<const Profile*>> out;
    for (const Profile& p : PROFILES()) out[p.region].push_back(&p);
    for (auto& [region, list] : out)
        std::stable_sort(list.begin(), list.end(),
                         [](const Profile* a, const Profile* b) { return lower(a->name) < lower(b->name); });
    return out;
}

std::vector<std::string> Mapping::missing() const {
    std::vector<std::string> out;
    for (const Field& f : FIELDS()) {
        if (!f.required) continue;
        if (f.key == "side" && sell_is_negative) continue;
        auto found = columns.find(f.key);
        if (found == columns.end() || found->second.empty()) out.push_back(f.key);
    }
    return out;
}

Json Mapping::to_json() const {
    Json cols = Json::object();
    for (const Field& f : FIELDS())
        if (auto found = columns.find(f.key); found != columns.end()) cols[f.key] = found->second;
    return Json{{"columns", cols},
                {"dayfirst", dayfirst},
                {"sell_is_negative", sell_is_negative},
                {"price_divisor", price_divisor}};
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

Table read_table(const fs::path& path, const std::optional<std::string>& sheet, std::size_t keep_rows) {
    try {
        tables::Limits limits;
        limits.keep_rows = keep_rows;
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
        for (const auto& [key, hints] : p.columns) {
            bool hit = std::any_of(hints.begin(), hints.end(), [&](const std::string& h) {
                return headings.count(_norm(h)) > 0 || headings.count(_squash(h)) > 0;
            });
            if (hit) ++count;
        }
        double score = count / static_cast<double>(std::max<std::size_t>(4, p.columns.size()));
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
    Mapping m;
    for (const Field& f : FIELDS()) {
        std::vector<std::string> candidates;
        if (const auto* hints = hints_for(profile, f.key)) candidates = *hints;
        candidates.insert(candidates.end(), f.synonyms.begin(), f.synonyms.end());
        for (const std::string& candidate : candidates) {
            std::string n = _norm(candidate), s = _squash(candidate);
            std::optional<std::size_t> hit;
            for (std::size_t i = 0; i < norms.size() && !hit; ++i)
                if (!claimed[i] && ((!n.empty() && norms[i] == n) || (!s.empty() && squashes[i] == s))) hit = i;
            for (std::size_t i = 0; i < norms.size() && !hit && !n.empty(); ++i)
                if (!claimed[i] && norms[i].find(n) != std::string::npos) hit = i;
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
    }
    m.confident = m.ready();
    return m;
}

std::string classify(std::string_view side, double quantity, bool sell_is_negative) {
    if (sell_is_negative && quantity < 0) return "SELL";
    std::string text = _norm(side);
    auto any = [&](const Words& words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has_phrase(text, w); });
    };
    if (!text.empty()) {
        if (quantity != 0 && any(TRANSFER_OUT_WORDS)) return "TRANSFER_OUT";
        if (quantity != 0 && any(TRANSFER_IN_WORDS)) return "TRANSFER_IN";
        if (any(REINVEST_WORDS)) return "DRP";
        if (any(SALE_WORDS)) return "SELL";
        if (any(PURCHASE_WORDS)) return "BUY";
        for (const auto& [word, kind] : CASH_WORDS)
            if (text.find(word) != std::string::npos) return std::string(kind);
    }
    if (sell_is_negative && quantity > 0) return "BUY";
    return "";
}

std::optional<std::string> read_date(std::string_view text, bool dayfirst) {
    std::string_view t = trim(text);
    if (auto iso = dates::parse_iso_prefix(t)) return dates::iso(*iso);
    auto parse = [&](std::string_view s) { return dayfirst ? dates::parse_day_first(s) : dates::parse_month_first(s); };
    if (auto d = parse(t)) return dates::iso(*d);
    // "12/03/2024 10:31" or "12 Mar 2024 10:31:00": the time of day is not part of the trade date.
    auto space = t.rfind(' ');
    if (space != std::string_view::npos && t.find(':', space) != std::string_view::npos)
        if (auto d = parse(trim(t.substr(0, space)))) return dates::iso(*d);
    return std::nullopt;
}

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
         ccy_col = column("currency"), total_col = column("total");
    // Nothing for text that is no number (nor for a stored value that is not finite); 0 for an
    // empty cell or an unmapped column, which is what a blank fee, amount or price has always
    // meant in these exports.
    auto number = [](const std::vector<Cell>& row, std::optional<std::size_t> col) -> std::optional<double> {
        if (!col) return 0.0;
        const Cell& c = Table::at(row, col);
        if (c.is_number()) return std::isfinite(c.value) ? std::optional<double>(c.value) : std::nullopt;
        if (trim(c.text).empty()) return 0.0;
        return read_number(c.text);
    };
    std::string date_heading = mapping.columns.at("date");

    Result result;
    result.ledger.broker = broker;
    result.ledger.currency = currency;
    result.rows = static_cast<int>(table.rows.size());
    result.ledger.txns.reserve(table.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const auto& row = table.rows[i];
        int n = static_cast<int>(i) + 2;
        auto day = read_date(Table::at(row, date_col).text, mapping.dayfirst);
        if (!day) {
            result.skipped.emplace_back(n, fmt::format("no usable date in '{}'", date_heading));
            continue;
        }
        std::optional<double> units = number(row, qty_col);
        std::string side = side_col ? Table::at(row, side_col).text.str() : std::string();
        std::string kind = classify(side, units.value_or(0.0), mapping.sell_is_negative);

        if (is_cash_kind(kind)) {
            // A cash row's amount is its total, else (when that is blank or 0) its price column.
            std::optional<double> amount = number(row, total_col);
            if (amount == 0.0) amount = number(row, price_col);
            if (!amount) {
                result.skipped.emplace_back(n, "amount unreadable");
                continue;
            }
            if ((kind == "WITHDRAWAL" || kind == "FEE") && *amount > 0) *amount = -*amount;
            std::string category = truncate_utf8(trim(side), 40);
            if (category.empty()) category = title_case(kind);
            Cash cash(*day, kind, *amount, currency, category, "");
            if (kind == "DIVIDEND" && symbol_col) cash.symbol = symbol_of(Table::at(row, symbol_col).text);
            result.ledger.cash.push_back(std::move(cash));
            ++result.imported;
            continue;
        }
        // With the sign as the side, a quantity that cannot be read is why the row has no kind.
        bool trade = kind == "BUY" || kind == "SELL" || kind == "DRP" || kind == "TRANSFER_IN" || kind == "TRANSFER_OUT";
        if (!units && (trade || mapping.sell_is_negative)) {
            result.skipped.emplace_back(n, "quantity unreadable");
            continue;
        }
        if (!trade) {
            ++result.unclassified[truncate_utf8(trim(side), 40)];
            result.skipped.emplace_back(n, fmt::format("could not tell what {} means", quoted_cut(side, 28)));
            continue;
        }
        std::string symbol = symbol_of(Table::at(row, symbol_col).text);
        if (symbol.empty()) {
            result.skipped.emplace_back(n, "no symbol");
            continue;
        }
        std::optional<double> unit_price = number(row, price_col);
        if (!unit_price) {
            result.skipped.emplace_back(n, "price unreadable");
            continue;
        }
        double price = *unit_price;
        if (mapping.price_divisor > 1) price /= mapping.price_divisor;
        double quantity = std::fabs(*units);
        if (quantity <= 0 || price < 0) {
            result.skipped.emplace_back(n, fmt::format("quantity {} price {}", repr(quantity), repr(price)));
            continue;
        }
        std::string trade_currency = currency;
        if (ccy_col) {
            std::string_view cell = trim(Table::at(row, ccy_col).text);
            if (!cell.empty()) trade_currency = upper(cell);
        }
        std::optional<double> charged = number(row, fee_col);
        if (!charged) {
            result.skipped.emplace_back(n, "brokerage unreadable");
            continue;
        }
        double fee = std::fabs(*charged);
        Txn t;
        t.symbol = symbol;
        t.trade_date = *day;
        t.txn_type = kind;
        t.quantity = quantity;
        t.price = price;
        t.brokerage = fee;
        t.trade_currency = trade_currency;
        t.fx_rate = 1.0;
        t.stream = "SHARES";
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
    if (!result.ledger.cash.empty()) result.ledger.supplied.insert("cash");
    return result;
}

namespace {

int print_profiles() {
    say("{} platform hints", PROFILES().size());
    auto regions = profiles_by_region();
    for (std::string_view region : REGIONS) {
        auto found = regions.find(std::string(region));
        if (found == regions.end() || found->second.empty()) continue;
        say("");
        say("{}  ({})", region, found->second.size());
        for (const Profile* p : found->second) {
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
        std::string mark = have ? "[ok ]" : (f.required ? "[!! ]" : "[-  ]");
        say("  {} {:<16}{}", mark, f.label, have ? found->second : std::string("(not found)"));
    }
    if (!missing.empty()) {
        std::string labels;
        for (const std::string& key : missing) labels += (labels.empty() ? "" : ", ") + field(key).label;
        say("Cannot import yet: {} still need a column.", labels);
        return 0;
    }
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
