#include "account/tabular.hpp"

#include <algorithm>
#include <array>
#include <cctype>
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

// "Commonwealth Bank (CBA)" -> "CBA": the text inside a trailing pair of parentheses, else all of
// it; but a code named in words after it keeps the code ("SOL (Solana)" -> "SOL").
std::string symbol_of(std::string_view cell) {
    std::string_view text = trim(cell);
    if (!text.empty() && text.back() == ')') {
        auto open = text.rfind('(');
        if (open != std::string_view::npos) {
            std::string_view inside = trim(text.substr(open + 1, text.size() - open - 2));
            std::string_view before = trim(text.substr(0, open));
            auto coded = [](std::string_view s) {
                return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= 'a' && c <= 'z'); });
            };
            text = coded(before) && !coded(inside) ? before : inside;
        }
    }
    return upper(text);
}

bool is_fiat(std::string_view code) {
    static constexpr std::string_view FIAT[] = {"EUR", "USD", "CHF", "GBP", "JPY", "AUD", "CAD", "NZD",
                                                "SEK", "NOK", "DKK", "PLN", "HKD", "SGD", "CZK", "HUF"};
    return std::find(std::begin(FIAT), std::end(FIAT), code) != std::end(FIAT);
}

// "EUR", "usd": three letters and nothing else.
bool written_currency(std::string_view cell) {
    std::string_view text = trim(cell);
    return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The coin a crypto pair is written for ("BTC/CHF", "ETH-EUR" -> "BTC", "ETH"), or nothing. Only
// a quote in a currency or a coin that prices others counts: "BRK-B" stays a share class.
std::optional<std::string> pair_base(std::string_view cell) {
    static constexpr std::string_view QUOTES[] = {"EUR", "USD", "CHF", "GBP", "JPY", "AUD", "CAD", "NZD", "SEK", "NOK",
                                                  "DKK", "PLN", "USDT", "USDC", "BUSD", "BTC", "ETH"};
    // Every trade row asks, so a cell with no joint costs no copy.
    auto joint = cell.find_first_of("/-");
    if (joint == std::string_view::npos) return std::nullopt;
    std::string text = upper(trim(cell));
    auto at = text.find_first_of("/-");
    if (at < 2 || at > 10) return std::nullopt;
    std::string_view base = std::string_view(text).substr(0, at), quote = std::string_view(text).substr(at + 1);
    auto alnum = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    };
    if (!alnum(base) || std::find(std::begin(QUOTES), std::end(QUOTES), quote) == std::end(QUOTES)) return std::nullopt;
    return std::string(base);
}

std::string quoted_cut(std::string_view text, std::size_t n) {
    return fmt::format("'{}'", truncate_utf8(trim(text), n));
}

}  // namespace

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

namespace {

// A number in a file of one decimal mark that writes some figures with the other ("1.83" among
// "419,22"): a single separator that three digits do not follow is a decimal mark whichever it is.
std::optional<double> read_figure(std::string_view text, char decimal) {
    std::string_view token = trim(text);
    std::size_t marks = 0;
    char sep = 0;
    for (char c : token)
        if (c == '.' || c == ',') ++marks, sep = c;
    if (marks == 1 && sep != decimal) {
        std::size_t after = 0;
        for (std::size_t i = token.rfind(sep) + 1; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i)
            ++after;
        if (after != 3) return read_number(token, sep);
    }
    if (auto v = read_number(token, decimal)) return v;
    return sep ? read_number(token, decimal == ',' ? '.' : ',') : std::nullopt;
}

}  // namespace

std::optional<std::pair<double, double>> written_trade(std::string_view text, char decimal) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::optional<double> units, price;
    auto read = [&](std::string_view token) { return read_figure(token, decimal); };
    std::string_view head = text.substr(0, at);
    for (std::size_t i = 0; i < head.size() && !units;) {
        std::size_t end = head.find(' ', i);
        if (end == std::string_view::npos) end = head.size();
        // "OPEN BUY 34/42.5658 @ 11.75": 34 units filled of an order for 42.5658.
        if (end > i) units = read(head.substr(i, std::min(end, head.find('/', i)) - i));
        i = end + 1;
    }
    std::string_view tail = trim(text.substr(at + 1));
    price = read(tail.substr(0, tail.find(' ')));
    if (!units || !price || *units <= 0) return std::nullopt;
    return std::pair{*units, *price};
}

std::optional<std::string> read_date(std::string_view text, bool dayfirst) {
    std::string_view t = trim(text);
    if (auto iso = dates::parse_iso_prefix(t)) return dates::iso(*iso);
    // "20230522" or "20230522;153000": the year, month and day run together.
    if (t.size() >= 8 && std::all_of(t.begin(), t.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }) &&
        (t.size() == 8 || !std::isdigit(static_cast<unsigned char>(t[8]))))
        if (auto d = dates::parse_iso(fmt::format("{}-{}-{}", t.substr(0, 4), t.substr(4, 2), t.substr(6, 2))))
            return dates::iso(*d);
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
    const std::optional<std::size_t> words_col = qty_col && qty_col == price_col ? qty_col : std::nullopt;
    const Profile* profile = mapping.profile.empty() ? nullptr : PROFILE_BY_KEY(mapping.profile);
    const char mark = mapping.decimal == ',' ? ',' : '.';
    // Nothing for text that is no number (nor for a stored value that is not finite); 0 for an
    // empty cell or an unmapped column, which is what a blank fee, amount or price has always
    // meant in these exports.
    const bool mixed = read_conventions(table, mapping).mixed_marks;
    auto number = [mark, mixed](const std::vector<Cell>& row, std::optional<std::size_t> col) -> std::optional<double> {
        if (!col) return 0.0;
        const Cell& c = Table::at(row, col);
        if (c.is_number()) return std::isfinite(c.value) ? std::optional<double>(c.value) : std::nullopt;
        if (trim(c.text).empty()) return 0.0;
        // The mark the owner confirmed decides, unless the file itself writes both.
        return mixed ? read_figure(c.text, mark) : read_number(c.text, mark);
    };
    std::string date_heading = mapping.columns.at("date");
    // A total written as its currency in the mapped cell and the figure in the unnamed cell beside
    // it ("EUR","-31,91" under "Mutatie"): the figure is the total, the code the row's currency.
    auto total_of = [&](const std::vector<Cell>& row) -> std::optional<double> {
        if (total_col && written_currency(Table::at(row, total_col).text) && *total_col + 1 < table.columns.size() &&
            table.columns[*total_col + 1].empty())
            return number(row, *total_col + 1);
        return number(row, total_col);
    };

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
        // Units and price mapped to one column are read from its words ("Buy 3 @ 139.74 USD"); a
        // row whose words give none (a dividend, a deposit) has no units.
        std::optional<std::pair<double, double>> worded;
        if (words_col) {
            worded = written_trade(Table::at(row, words_col).text, mark);
            units = worded ? worded->first : 0.0;
        }
        // Where the side cell is empty, a row-type column says what a cash row is.
        if (kind_col && trim(side).empty()) side = Table::at(row, kind_col).text.str();
        std::string kind = classify(side, units.value_or(0.0), mapping.sell_is_negative, profile);
        if (kind == "IGNORE") {
            skip(n, "not a transaction", fmt::format("{} is not a transaction", quoted_cut(side, 28)));
            continue;
        }
        // A row with no type, no units and an amount is money moving: its sign says which way.
        if (kind.empty() && trim(side).empty() && units.value_or(0.0) == 0.0 && total_col) {
            auto amount = total_of(row);
            if (amount && *amount != 0.0) kind = "CASH";
        }

        if (is_cash_kind(kind)) {
            // A cash row's amount is its total, else (when that is blank or 0) its price column.
            std::optional<double> amount = total_of(row);
            if (amount == 0.0 && !words_col) amount = number(row, price_col);
            // Money paid in or out with the figure in the units column ("deposit, EUR, 10"); units
            // of a coin or a share moved without a money amount are no cash.
            if (amount == 0.0 && units && *units != 0.0 && kind != "DIVIDEND" && kind != "WITHHOLDING") {
                std::string named = symbol_col ? symbol_of(Table::at(row, symbol_col).text) : std::string();
                if (!is_fiat(named)) {
                    skip(n, "units moved without an amount",
                         fmt::format("{} of {} moved without an amount", repr(std::fabs(*units)), named.empty() ? "units" : named));
                    continue;
                }
                amount = units;
            }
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
        std::optional<std::string> coin = symbol_col ? pair_base(Table::at(row, symbol_col).text) : std::nullopt;
        if (coin) symbol = *coin;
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
            auto total = total_of(row);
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
        } else if (words_col) {
            if (!worded) {
                skip(n, "number unreadable", "price unreadable");
                continue;
            }
            price = worded->second;
            // "@ 49,785" in a file of decimal points reads as 49785: the amount the trade moved
            // says which reading is meant.
            if (auto total = total_of(row); total && *total != 0.0 && quantity > 0) {
                double moved = std::fabs(*total);
                if (quantity * price > 100 * moved && std::fabs(quantity * price / 1000 - moved) < 0.1 * moved)
                    price /= 1000;
            }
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
        if (total_col && written_currency(Table::at(row, total_col).text))
            trade_currency = upper(trim(Table::at(row, total_col).text));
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
        t.stream = profile ? profile->stream : coin ? "CRYPTO" : "SHARES";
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

MappedTable::MappedTable(Mapping mapping, std::string broker_key, std::string account_currency)
    : mapping_(std::move(mapping)) {
    key = std::move(broker_key);
    name = key;
    file_types.assign(workspace::IMPORT_SUFFIXES.begin(), workspace::IMPORT_SUFFIXES.end());
    currency = std::move(account_currency);
}

Detection MappedTable::detect(const fs::path& path) const {
    Detection d;
    d.broker = key;
    try {
        Table head = read_table(path, std::nullopt, 1);
        std::vector<std::string> absent;
        for (const auto& [field_key, column] : mapping_.columns)
            if (!column.empty() && !head.has(column)) absent.push_back(column);
        d.ok = absent.empty();
        d.detail = d.ok ? "the mapped columns are present" : "missing column(s): " + join(absent, ", ");
    } catch (const std::exception& e) {
        d.detail = fmt::format("could not open: {} - {}", kind_of(e), e.what());
    }
    return d;
}

Result MappedTable::read(const fs::path& path) const { return to_ledger(read_table(path), mapping_, key, currency); }

Ledger MappedTable::load(const fs::path& path, const std::optional<fxrates::Table>&, bool) const {
    return read(path).ledger;
}

}  // namespace brelvik::tabular
