#include "tax/jurisdiction.hpp"

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "present/levels.hpp"

namespace brelvik::jurisdiction {

namespace {

constexpr const char* SETTING = "jurisdiction";

}  // namespace

const std::vector<Place>& PLACES() {
    static const std::vector<Place> places = {
        {"AU", "Australia", "30 June", "AUD", true,
         "The tax working papers are written for Australian individuals: the 50% CGT discount after twelve "
         "months, contracts for difference on revenue account, and AMIT cost base adjustments."},
        {"NZ", "New Zealand", "31 March", "NZD", true,
         "New Zealand has no general capital gains tax. What is reported is foreign investment fund income: the "
         "lower of a deemed 5% of opening value and the actual result for the year."},
        {"GB", "United Kingdom", "5 April", "GBP", true,
         "The UK working papers pool shares into a Section 104 holding rather than tracking parcels, apply the "
         "same-day and 30-day matching rules, and assess the result against the annual exempt amount. There is no "
         "holding-period discount."},
        {"US", "United States", "31 December", "USD", true,
         "Lot by lot, split short and long at MORE than one year, with wash sales looking thirty days both ways. "
         "Your broker's 1099-B covers one account; a repurchase in another is still yours to catch."},
        {"CA", "Canada", "31 December", "CAD", true,
         "Half of a capital gain is included rather than discounted, and the cost base is averaged across "
         "identical properties rather than tracked parcel by parcel. Superficial losses are denied."},
        {"IE", "Ireland", "31 December", "EUR", false, ""},
        {"SG", "Singapore", "31 December", "SGD", false, ""},
        {"XX", "Somewhere else", "", "", false, ""},
    };
    return places;
}

const std::vector<std::string>& SUPPORTED() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const Place& p : PLACES())
            if (p.supported) out.push_back(p.key);
        return out;
    }();
    return keys;
}

const std::map<std::string, Place>& BY_KEY() {
    static const std::map<std::string, Place> by_key = [] {
        std::map<std::string, Place> out;
        for (const Place& p : PLACES()) out.emplace(p.key, p);
        return out;
    }();
    return by_key;
}

const std::map<std::string, std::string>& BY_CURRENCY() {
    static const std::map<std::string, std::string> by_currency = [] {
        std::map<std::string, std::string> out;
        for (const Place& p : PLACES())
            if (!p.currency.empty()) out.emplace(p.currency, p.key);
        return out;
    }();
    return by_currency;
}

std::string key() {
    Json settings = levels::read();
    auto stored = settings.find(SETTING);
    if (stored == settings.end() || !stored->is_string()) return "";
    std::string k = upper(stored->get<std::string>());
    // A retired or mistyped value is the same as none: the owner is asked again.
    return BY_KEY().count(k) ? k : "";
}

std::optional<Place> current() {
    std::string k = key();
    if (k.empty()) return std::nullopt;
    return BY_KEY().at(k);
}

bool chosen() { return !key().empty(); }

Place set_to(std::string_view given, const Workspace& ws) {
    std::string k = upper(given);
    auto found = BY_KEY().find(k);
    if (found == BY_KEY().end()) {
        std::vector<std::string> keys;
        for (const auto& [each, place] : BY_KEY()) keys.push_back(each);  // a map: already sorted
        throw ValueError(fmt::format("'{}' is not one of {} - pick one, or 'XX' for somewhere else", given,
                                     join(keys, ", ")));
    }
    levels::write(Json{{SETTING, k}}, ws);
    return found->second;
}

void clear() { levels::write(Json{{SETTING, ""}}); }

std::optional<Place> suggestion(const Ledger& ledger) {
    auto found = BY_CURRENCY().find(upper(ledger.currency));
    if (found == BY_CURRENCY().end()) return std::nullopt;
    return BY_KEY().at(found->second);
}

std::optional<Place> suggestion() {
    std::optional<Ledger> ledger;
    try {
        ledger = quiet([] { return accounts::load(); });
    } catch (...) {
        // A suggestion is only an offer: an account that cannot be read offers nothing, and the
        // pages that load it say why.
        log_fault("Loading the account for a filing-place suggestion", std::current_exception());
        return std::nullopt;
    }
    if (!ledger) return std::nullopt;
    return suggestion(*ledger);
}

bool tax_applies() {
    std::optional<Place> place = current();
    return place && place->supported;
}

std::string why_not() {
    std::optional<Place> place = current();
    if (!place)
        return "Brelvik has not been told where you file your tax return, so it is not showing you a tax position "
               "it might have got wrong. Set it in Settings and this page turns on if the rules here apply to you.";
    if (place->supported) return "";
    std::vector<std::string> held;
    for (const std::string& k : SUPPORTED()) held.push_back(BY_KEY().at(k).name);
    std::string detail = place->note.empty() ? "" : " " + place->note;
    return fmt::format(
        "Brelvik holds tax rules for {}, and you have said you file in {}.{} Showing you another country's capital "
        "gains would be a confident answer to a question you did not ask, so this page stays off. Everything else "
        "in Brelvik measures your account rather than your tax, and works the same wherever you are.",
        join(held, ", "), place->name, detail);
}

std::string statement() {
    std::optional<Place> place = current();
    if (!place) return "You have not said where you file. The tax pages are off.";
    if (place->supported)
        return fmt::format("Filing in {}. The tax year ends {} and figures are reported in {}.", place->name,
                           place->year_end, place->currency);
    return fmt::format("Filing in {}. Brelvik does not hold {}'s tax rules, so the tax pages are off; everything "
                       "else works.",
                       place->name, place->name);
}

namespace {

int run() {
    const std::string rule(56, '-');
    say("Where you file");
    say("{}", rule);
    say("{}", statement());
    if (!chosen()) {
        if (auto offered = suggestion())
            say("Suggestion from the account currency: {} ({}) - not applied.", offered->name, offered->key);
    }
    say("tax pages on: {}", tax_applies() ? "True" : "False");
    say("");
    say("Places offered");
    say("{}", rule);
    for (const Place& p : PLACES()) say("{}  {:<18}{}", p.key, p.name, p.supported ? "rules held" : "no rules held");
    say("");
    say("Everything that is not a tax page works everywhere: holdings,");
    say("costs, behaviour, the benchmark, the equity curve,");
    say("markets, the economy and the atlas.");
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    add_command(root, "jurisdiction", "Where you file a tax return, and whether the tax pages are on", run);
}

}  // namespace brelvik::jurisdiction
