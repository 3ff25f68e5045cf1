// The funding record: what came from the bank and what went back, in the account's currency and,
// where a rate for the date exists, in Australian dollars.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_parts.hpp"

namespace brelvik::portfolio {

namespace {

using parts::code_of;

// A deposit's or withdrawal's Australian dollars, signed as the row is: the bank amount when the
// bank currency is AUD, else the credited amount at its own date's rate.
std::optional<double> aud_of(const Cash& c, const fxrates::Table& rates, const std::string& currency) {
    if (code_of(c.original_currency) == "AUD" && c.original && std::isfinite(*c.original)) return *c.original;
    if (!std::isfinite(c.amount)) return std::nullopt;
    auto rate = fxrates::aud_rate(rates, currency, c.date.day());
    if (!rate) return std::nullopt;
    return c.amount * *rate;
}

}  // namespace

namespace parts {

std::string code_of(std::string_view currency) { return upper(trim(currency)); }

Funding funding_in(const Ledger& ledger, const fxrates::Table& rates, const std::string& currency) {
    std::vector<const Cash*> external, outgoing;
    Funding out;
    for (const Cash& c : ledger.cash) {
        if (c.kind == "DEPOSIT") {
            if (c.internal) {
                ++out.internal_n;
                out.internal_usd += c.amount;
            } else {
                external.push_back(&c);
            }
        } else if (c.kind == "WITHDRAWAL" && !c.internal) {
            outgoing.push_back(&c);
        }
    }
    auto by_date = [](const Cash* a, const Cash* b) { return a->date < b->date; };
    std::stable_sort(external.begin(), external.end(), by_date);
    std::stable_sort(outgoing.begin(), outgoing.end(), by_date);

    double aud = 0.0;
    for (const Cash* c : external) {
        auto bank = aud_of(*c, rates, currency);
        if (bank) aud += *bank;
        else ++out.aud_unknown_n;
        out.usd += c->amount;
        if (code_of(c->original_currency) != "AUD") ++out.non_aud_n;
        std::string method = c->method.empty() ? "Unspecified" : c->method;
        auto source = std::find_if(out.sources.begin(), out.sources.end(),
                                   [&](const DepositSource& s) { return s.name == method; });
        if (source == out.sources.end()) source = out.sources.insert(out.sources.end(), DepositSource{method, 0, 0.0});
        ++source->size;
        source->sum += c->amount;
        out.rows.push_back(DepositRow{c->date, bank, c->amount, std::move(method)});
    }

    double out_aud = 0.0;
    bool out_known = true;
    for (const Cash* c : outgoing) {
        auto bank = aud_of(*c, rates, currency);
        if (bank) bank = std::abs(*bank);
        if (bank) out_aud += *bank;
        else out_known = false;
        out.out_usd += std::abs(c->amount);
        out.out_rows.push_back(WithdrawalRow{c->date, bank, std::abs(c->amount)});
    }

    // A partial sum of what left the bank would read as the whole of it, so one unknown row
    // makes the total unknown; the rows still show what is known.
    if (out.aud_unknown_n == 0) {
        out.aud = aud;
        out.rate = out.usd == 0.0 ? 0.0 : aud / out.usd;
    }
    out.n = out.external_n = static_cast<int>(external.size());
    out.out_n = static_cast<int>(outgoing.size());
    if (out_known) out.out_aud = out_aud;
    return out;
}

}  // namespace parts

Json funding(const Ledger& ledger, const fxrates::Table& rates) {
    return parts::funding_in(ledger, rates, ledger.account_currency());
}

}  // namespace brelvik::portfolio
