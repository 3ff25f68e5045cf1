#include "pages/record_routes.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "frame/http_server.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/journal.hpp"
#include "tax/tax_basis.hpp"
#include "tax/transfer_answers.hpp"

namespace brelvik::record_routes {

using http::Request;
using http::Response;

namespace {

// The longest refusal a form shows; record messages are a sentence or two, so only a message
// carrying a pasted document is ever cut.
constexpr std::size_t MAX_MESSAGE = 300;

// The body as a JSON object. Anything else (nothing sent, text that is not JSON, a list) counts
// as an empty form, so each record's own checks say what is missing.
Json form_of(const std::string& body) {
    Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() ? parsed : Json::object();
}

// A text field: a string as sent, a number as it prints; absent or null is "".
std::string text_field(const Json& form, const char* key, std::string_view label) {
    auto it = form.find(key);
    if (it == form.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    throw ValueError(fmt::format("{} has to be written as text.", label));
}

// A number field: a JSON number, or text read as a person writes a number ("1,234.50", "$80").
// Absent, null or blank is `fallback`, which the record's own checks then judge.
double number_field(const Json& form, const char* key, double fallback, std::string_view label,
                    std::string_view advice) {
    auto it = form.find(key);
    if (it == form.end() || it->is_null()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        std::string_view typed = trim(it->get_ref<const std::string&>());
        if (typed.empty()) return fallback;
        if (auto value = read_number(typed)) return *value;
        throw ValueError(fmt::format("{} '{}' is not a number. {}", label, truncate_utf8(typed, 40), advice));
    }
    throw ValueError(fmt::format("{} is not a number. {}", label, advice));
}

// The company tax rate, a whole percentage; the franking module says which ones exist.
int rate_field(const Json& form) {
    constexpr std::string_view advice = "Write 30 for most companies, or 25 for a base rate entity.";
    double rate = number_field(form, "tax_rate", franking::DEFAULT_RATE, "The company tax rate", advice);
    if (rate != std::floor(rate) || std::fabs(rate) > 1000)
        throw ValueError(fmt::format("The company tax rate '{}' is not a whole number. {}", rate, advice));
    return static_cast<int>(rate);
}

// "CBA|2026-03-31" -> {"CBA", "2026-03-31"}; a key without the bar has an empty second part.
std::pair<std::string, std::string> key_parts(const std::string& key) {
    auto bar = key.find('|');
    if (bar == std::string::npos) return {key, ""};
    return {key.substr(0, bar), key.substr(bar + 1)};
}

// The remove form's key, or nothing when the form records.
std::optional<std::string> removal(const Json& form) {
    std::string key(trim(text_field(form, "remove", "What to remove")));
    if (key.empty()) return std::nullopt;
    return key;
}

void franking_entry(const Json& form) {
    if (auto key = removal(form)) {
        auto [symbol, paid_on] = key_parts(*key);
        return franking::forget(symbol, paid_on);
    }
    franking::record(text_field(form, "symbol", "The symbol"), text_field(form, "paid_on", "The date paid"),
                     number_field(form, "cash_amount", 0, "The cash amount",
                                  "Write the dividend in dollars and cents, like 123.45."),
                     number_field(form, "franked_pct", 100, "The franked percentage",
                                  "Write a number from 0 to 100, like 100 for fully franked."),
                     rate_field(form), text_field(form, "ex_date", "The ex-dividend date"),
                     text_field(form, "source", "The source"));
}

void corporate_action_entry(const Json& form) {
    if (auto key = removal(form)) {
        auto [symbol, date] = key_parts(*key);
        return corporate_actions::forget(symbol, date);
    }
    corporate_actions::record(text_field(form, "symbol", "The symbol"), text_field(form, "when_on", "The date"),
                              text_field(form, "ratio", "The ratio"), text_field(form, "note", "The note"));
}

void basis_entry(const Json& form) {
    if (auto key = removal(form)) return tax_basis::forget(*key);
    tax_basis::record(text_field(form, "fy", "The financial year"), text_field(form, "basis", "The basis"),
                      text_field(form, "decided_on", "The decision date"), text_field(form, "source", "The source"),
                      text_field(form, "note", "The note"));
}

void amit_entry(const Json& form) {
    if (auto key = removal(form)) {
        auto [symbol, fy] = key_parts(*key);
        return amit_adjustments::forget(symbol, fy);
    }
    double amount = number_field(form, "amount", 0, "The adjustment amount",
                                 "Write the amount the AMMA statement prints, like 412.55.");
    // The statement's word (excess or shortfall) gives the sign, never the sign typed.
    double signed_amount = amit_adjustments::parse_sign(text_field(form, "kind", "The kind"), amount);
    amit_adjustments::record(text_field(form, "symbol", "The symbol"), text_field(form, "fy", "The financial year"),
                             signed_amount, text_field(form, "source", "The source"));
}

// A transfer is named by the leg that left, as the Accounts page lists it; `remove` forgets the
// answer, so the transfer is treated as moved again until answered.
void transfer_entry(const Json& form) {
    std::string symbol = text_field(form, "symbol", "The symbol");
    std::string out_on = text_field(form, "out_on", "The day the units left");
    std::string out_of = text_field(form, "out_of", "The account the units left");
    double quantity = number_field(form, "quantity", 0, "The units transferred",
                                   "Write the units as the transfer's row shows them, like 100.");
    if (removal(form)) return transfer_answers::forget(symbol, out_on, out_of, quantity);
    transfer_answers::record(symbol, out_on, out_of, quantity, text_field(form, "answer", "The answer"));
}

// A whole number the form has to carry: the journal's questions ask for one and accept no other.
int whole_field(const Json& form, const char* key, std::string_view label, std::string_view advice) {
    constexpr double absent = std::numeric_limits<double>::quiet_NaN();
    double x = number_field(form, key, absent, label, advice);
    if (std::isnan(x)) throw ValueError(fmt::format("{} is needed. {}", label, advice));
    if (x != std::floor(x) || std::fabs(x) > 1e6)
        throw ValueError(fmt::format("{} has to be a whole number. {}", label, advice));
    return static_cast<int>(x);
}

// A number the form may leave blank.
std::optional<double> optional_number(const Json& form, const char* key, std::string_view label,
                                      std::string_view advice) {
    double x = number_field(form, key, std::numeric_limits<double>::quiet_NaN(), label, advice);
    if (std::isnan(x)) return std::nullopt;
    return x;
}

std::optional<std::string> optional_text(const Json& form, const char* key, std::string_view label) {
    std::string text(trim(text_field(form, key, label)));
    if (text.empty()) return std::nullopt;
    return text;
}

// The console's questions as a form; journal::record refuses what the console refuses.
void decision_entry(const Json& form) {
    journal::Decision d;
    d.symbol = text_field(form, "symbol", "The symbol");
    d.action = text_field(form, "action", "The action");
    d.thesis = text_field(form, "thesis", "The thesis");
    d.falsifier = text_field(form, "falsifier", "The falsifier");
    d.horizon_months = whole_field(form, "horizon_months", "The horizon in months",
                                   "Write when you want to review this, like 6.");
    d.confidence = whole_field(form, "confidence", "Confidence", "Write 1 to 10.");
    d.expected_return_pct = optional_number(form, "expected_return_pct", "The expected return",
                                            "Write a percentage, like 12.5, or leave it blank.");
    d.price_at_decision = optional_number(form, "price_at_decision", "The price", "Write a price, or leave it blank.");
    d.triggered_by = optional_text(form, "triggered_by", "What prompted this");
    journal::record(d);
}

void review_entry(const Json& form) {
    std::int64_t id = whole_field(form, "id", "The decision's number", "Choose the decision to review.");
    std::string said(trim(text_field(form, "triggered", "Whether the falsifier triggered")));
    if (said.empty()) throw ValueError("Say whether the falsifier triggered: yes or no.");
    journal::Review r;
    // As at the console: an answer beginning with y is a yes, anything else a no.
    r.falsifier_triggered = said[0] == 'y' || said[0] == 'Y';
    r.outcome_return_pct = optional_number(form, "outcome_return_pct", "The actual return",
                                           "Write a percentage, like -4.5, or leave it blank.");
    r.process_score = whole_field(form, "process_score", "The process score", "Write 1 to 10.");
    r.lesson = optional_text(form, "lesson", "What you would do differently");
    journal::record_review(id, r);
}

// A failure the owner can put right from the form: a value refused, a field of the wrong kind,
// or the database not made yet. Anything else is a fault of the program.
bool owners_to_fix(const std::exception_ptr& failure) {
    std::string kind = kind_of(failure);
    if (kind == "ValueError" || kind == "TypeError") return true;
    try {
        std::rethrow_exception(failure);
    } catch (const ValueError&) {
        return true;  // a refusal with a name of its own, such as the journal's missing database
    } catch (const journal::NoDecision&) {
        return true;
    } catch (const std::filesystem::filesystem_error& e) {
        return e.code() == std::errc::no_such_file_or_directory;
    } catch (...) {
        // Anything else is not a missing file; the caller answers it as a fault.
    }
    return false;
}

void answer(Response& res, int status, bool ok, const std::string& error = "") {
    Json body{{"ok", ok}};
    if (!ok) body["error"] = error;
    serve::json(res, status, body);
}

// One hand-entry route: the form applied under the owner's write lock, then the pages it
// changes dropped so their next view is built with the new figure.
void entry_route(serve::PageServer& server, const std::string& path, std::string doing,
                 std::function<void(const Json&)> apply, std::function<void(serve::PageCache&)> drop) {
    auto handle = [&server, doing = std::move(doing), apply = std::move(apply), drop = std::move(drop)](
                      const Request& req, Response& res) {
        if (!serve::json_body(req))
            return answer(res, 400, false,
                          "This form sends its fields as JSON, and this request was not JSON, so nothing was "
                          "recorded. Reload the page and send the form again.");
        Json form = form_of(req.body);
        try {
            std::lock_guard lock(server.writes());
            apply(form);
            drop(server.cache());
        } catch (...) {
            auto failure = std::current_exception();
            if (owners_to_fix(failure))
                return answer(res, 400, false, truncate_utf8(message_of(failure), MAX_MESSAGE));
            log_fault(doing, failure);
            return answer(res, 500, false, kind_of(failure));
        }
        answer(res, 200, true);
    };
    // The write may wait on the database's writer lock while a portfolio build holds it, so it
    // never runs on the event loop.
    server.http().post(path, handle, MAX_ENTRY_BODY, [](const Request&) { return true; });
}

}  // namespace

serve::Extension routes() {
    return [](serve::PageServer& server) {
        auto tax_pages = [](serve::PageCache& cache) { cache.invalidate({"tax", "portfolio"}); };
        entry_route(server, "/api/franking", "Recording a franked dividend", franking_entry, tax_pages);
        // A split changes the account itself (its units and every figure read from them).
        entry_route(server, "/api/corpaction", "Recording a corporate action", corporate_action_entry,
                    [](serve::PageCache& cache) { cache.invalidate_all(); });
        entry_route(server, "/api/basis", "Recording a year's basis", basis_entry, tax_pages);
        entry_route(server, "/api/amit", "Recording an AMIT adjustment", amit_entry, tax_pages);
        // The journal's decisions show on the portfolio page, and the open ones on the overview.
        auto journal_pages = [](serve::PageCache& cache) { cache.invalidate({"portfolio", "overview"}); };
        entry_route(server, "/api/journal", "Recording a decision", decision_entry, journal_pages);
        entry_route(server, "/api/journal/review", "Recording a review", review_entry, journal_pages);
        // An answer moves a cost base between years, so the figures are rebuilt at once rather than
        // at the next visit; the Accounts page shows the answer as soon as it is recorded.
        entry_route(server, "/api/transfer", "Recording a transfer's answer", transfer_entry,
                    [&server](serve::PageCache& cache) {
                        cache.invalidate({"tax", "portfolio"});
                        server.rebuild().start();
                    });
    };
}

}  // namespace brelvik::record_routes
