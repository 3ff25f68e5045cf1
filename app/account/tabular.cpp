/*
 * Implements the checks and stored form of a confirmed Mapping, plus two heading normalisers.
 * missing() walks FIELDS in order and leaves out what a negative quantity, a derived price or a
 * cash-only profile already covers. ready() and from_json's confident flag both depend on it.
 * to_json and from_json round-trip a mapping, falling back to defaults for anything absent or
 * malformed.
 */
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
#include "core/workspace.hpp"
#include "web/embedded.hpp"

namespace fs = std::filesystem;

namespace brelvik::tabular {

// A field mapped to an empty heading counts as missing, just like an unmapped one.
std::vector<std::string> Mapping::missing() const {
    std::vector<std::string> out;
    for (const Field& f : FIELDS()) {
        if (!f.required) continue;
        if (f.key == "side" && sell_is_negative) continue;
        if (f.key == "price" && price_derived()) continue;
        // For a cash-only profile, only required date and side fields can be reported.
        if (cash_only() && f.key != "date" && f.key != "side") continue;
        auto found = columns.find(f.key);
        if (found == columns.end() || found->second.empty()) out.push_back(f.key);
    }
    return out;
}

bool Mapping::cash_only() const {
    // An empty or unknown profile key means the mapping is not cash-only.
    const Profile* p = profile.empty() ? nullptr : PROFILE_BY_KEY(profile);
    return p && p->cash_only;
}

bool Mapping::price_derived() const {
    auto mapped = [&](const char* key) {
        auto found = columns.find(key);
        return found != columns.end() && !found->second.empty();
    };
    // A price mapped to an empty heading counts as unmapped, so total and quantity can still
    // derive it.
    return !mapped("price") && mapped("total") && mapped("quantity");
}

Json Mapping::to_json() const {
    Json cols = Json::object();
    // Only keys that name a field in FIELDS are written; any other key in columns is dropped.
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
        // Only integers from 1 to 1,000,000 are kept, so 100 stays 100 and 2,000,000 becomes 1; a
        // non-integer such as 2.5 keeps the default of 1.
        m.price_divisor = (v >= 1 && v <= 1'000'000) ? static_cast<int>(v) : 1;
    }
    if (auto d = stored.find("decimal"); d != stored.end() && d->is_string() && d->get<std::string>() == "comma")
        m.decimal = ',';
    if (auto t = stored.find("total_includes_fee"); t != stored.end() && t->is_boolean())
        m.total_includes_fee = t->get<bool>();
    // Set after the profile so that cash_only(), and through it missing(), can see it.
    m.confident = m.ready();
    return m;
}

std::string _norm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (char raw : text) {
        // Only ASCII letters are lowered, so each byte of a non-ASCII character joins a separator
        // run. For example, "Net_Amount:" becomes "net amount".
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
    // Input made only of separators normalises to an empty string.
    if (first == std::string::npos) return "";
    auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::string _squash(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        // "tradeDate" and "Trade Date" both become "tradedate".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

}  // namespace brelvik::tabular
