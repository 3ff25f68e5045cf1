#include "account/tabular.hpp"
#include "account/tabular_words.hpp"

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
#include "core/workspace.hpp"
#include "web/embedded.hpp"

namespace fs = std::filesystem;

namespace brelvik::tabular {

namespace {

// The headings a profile hints for one field, or nothing.
const std::vector<std::string>* hints_for(const Profile* profile, std::string_view key) {
    if (!profile) return nullptr;
    for (const auto& [field_key, headings] : profile->columns)
        if (field_key == key) return &headings;
    return nullptr;
}

}  // namespace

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
            // A line of delimiters alone (",,,,") is no heading line either, nor a title padded
            // out to the table's width ("Conto : ...,,,,,,"): headings fill most of their cells.
            std::string_view line = head.substr(at);
            line = line.substr(0, line.find('\n'));
            std::size_t cells = 1, filled = 0;
            bool in_quotes = false, content = false;
            for (char c : line) {
                if (c == '"') in_quotes = !in_quotes;
                if (!in_quotes && (c == ',' || c == ';' || c == '\t')) {
                    filled += content;
                    content = false;
                    ++cells;
                } else if (c != ' ' && c != '\r' && c != '"') {
                    content = true;
                }
            }
            filled += content;
            if (filled * 2 > cells) return at;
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
    // Headings every export may use ("Type", "Amount") say little of which platform wrote it: a
    // profile met on those alone needs most of them to be recognised.
    static const std::set<std::string> common = [] {
        std::set<std::string> out;
        for (const Field& f : FIELDS())
            for (const std::string& w : f.synonyms) out.insert(_squash(w));
        return out;
    }();
    const Profile* best = nullptr;
    double best_score = 0.0;
    for (const Profile& p : PROFILES()) {
        if (p.columns.empty()) continue;
        int count = 0;
        bool own = false;
        std::size_t hinted = 0;
        for (const auto& [key, hints] : p.columns) {
            if (hints.empty()) continue;
            ++hinted;
            for (const std::string& h : hints)
                if (headings.count(_norm(h)) > 0 || headings.count(_squash(h)) > 0) {
                    ++count;
                    own = own || common.count(_squash(h)) == 0;
                    break;
                }
        }
        double score = count / static_cast<double>(std::max<std::size_t>(4, hinted));
        if ((own || score >= 0.75) && score > best_score) {
            best = &p;
            best_score = score;
        }
    }
    if (!best || best_score < 0.5) return {nullptr, 0.0};
    return {best, round_to(best_score, 2)};
}

namespace {

bool has_field(const Mapping& m, const char* key) {
    auto found = m.columns.find(key);
    return found != m.columns.end() && !found->second.empty();
}

// Words in an amount's heading that make it money rather than units: "Fiat Amount", "Native
// Amount", "Quote amount", "Received / Paid Amount".
bool money_heading(std::string_view norm) {
    static constexpr std::string_view MONEY[] = {"fiat", "native", "quote", "paid", "received", "value", "total",
                                                 "net", "gross", "local", "eur", "usd", "chf", "gbp"};
    for (std::string_view w : MONEY)
        for (auto at = norm.find(w); at != std::string_view::npos; at = norm.find(w, at + 1))
            if ((at == 0 || norm[at - 1] == ' ') && (at + w.size() == norm.size() || norm[at + w.size()] == ' '))
                return true;
    return false;
}

// What the headings alone leave open in exports that write a trade in their own way: crypto
// exports that name the coin as a currency and its units as an amount, exports that write the
// units and price inside the row's words, and files with no side column at all.
void widen(const Table& table, const std::vector<std::string>& norms, std::vector<bool>& claimed, Mapping& m) {
    auto claim = [&](const char* key, std::size_t i) {
        claimed[i] = true;
        m.columns[key] = table.columns[i];
    };
    // "Currency" beside "Quote Currency" (or "Base currency" beside it) is the coin traded.
    if (!has_field(m, "symbol")) {
        std::optional<std::size_t> base, quote;
        for (std::size_t i = 0; i < norms.size(); ++i) {
            if (!quote && norms[i].find("quote currency") != std::string::npos) quote = i;
            if (!base && (norms[i] == "currency" || norms[i].starts_with("base currency"))) base = i;
        }
        if (base && quote) {
            claim("symbol", *base);
            claim("currency", *quote);
        }
    }
    // Two amounts, one of them money: the other is the units ("BTC Amount" beside "Fiat Amount").
    if (!has_field(m, "quantity")) {
        std::optional<std::size_t> units, money;
        for (std::size_t i = 0; i < norms.size(); ++i) {
            if (norms[i].find("amount") == std::string::npos || norms[i].starts_with("fee")) continue;
            if (money_heading(norms[i])) {
                if (!money) money = i;
            } else if (!units) {
                units = i;
            }
        }
        if (units && money) {
            if (has_field(m, "total")) claimed[*table.index(m.columns["total"])] = false;
            claim("quantity", *units);
            claim("total", *money);
        }
    }
    // No units column, but a column whose words write the trade ("Buy 3 @ 139.74 USD"): it gives
    // the units and the price, and the side too when the side column does not say buy or sell
    // on those rows ("Trade" beside "Buy 3 @ ...").
    if (!has_field(m, "quantity")) {
        std::optional<std::size_t> side = has_field(m, "side") ? table.index(m.columns["side"]) : std::nullopt;
        std::vector<std::size_t> order;
        if (side) order.push_back(*side);
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (!claimed[i]) order.push_back(i);
        std::size_t rows = std::min<std::size_t>(table.rows.size(), 200);
        for (std::size_t c : order) {
            int trades = 0, sided = 0;
            for (std::size_t r = 0; r < rows; ++r) {
                if (!written_trade(Table::at(table.rows[r], c).text, m.decimal)) continue;
                ++trades;
                std::string kind = side ? classify(Table::at(table.rows[r], side).text, 0.0, false) : std::string();
                sided += kind == "BUY" || kind == "SELL";
            }
            if (!trades) continue;
            m.columns["quantity"] = m.columns["price"] = table.columns[c];
            claimed[c] = true;
            if (side && *side != c && sided * 2 <= trades) {
                if (!has_field(m, "kind")) m.columns["kind"] = m.columns["side"];
                m.columns["side"] = table.columns[c];
            } else if (!side) {
                m.columns["side"] = table.columns[c];
            }
            break;
        }
    }
    // A row-type column is the side when nothing else is; without either, the sign of the units is.
    if (!has_field(m, "side") && has_field(m, "kind")) {
        m.columns["side"] = m.columns["kind"];
        m.columns.erase("kind");
    }
    if (!has_field(m, "side") && has_field(m, "quantity")) m.sell_is_negative = true;
}

}  // namespace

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
        // A number is never read from a column its heading says holds a currency ("Fee currency")
        // or a date ("Value Date"), nor a currency from a date's column ("Valutadatum").
        bool figure = f.key == "quantity" || f.key == "price" || f.key == "fee" || f.key == "total";
        auto open = [&](std::size_t i) {
            if (reserved_for[i] == f.key) return !claimed[i];  // the platform's own word for it
            if (figure && norms[i].find("currency") != std::string::npos) return false;
            bool dated = norms[i].find("date") != std::string::npos || norms[i].find("datum") != std::string::npos ||
                         norms[i].starts_with("data ");
            if ((figure || f.key == "currency") && dated) return false;
            return !claimed[i] && (reserved_for[i].empty() || reserved_for[i] == f.key);
        };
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
    widen(table, norms, claimed, m);
    if (profile) {
        m.profile = profile->key;
        m.dayfirst = profile->dayfirst;
        m.sell_is_negative = m.sell_is_negative || profile->sell_is_negative;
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

}  // namespace brelvik::tabular
