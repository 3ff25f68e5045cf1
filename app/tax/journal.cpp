#include "tax/journal.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::journal {

namespace fs = std::filesystem;

NoDatabase::NoDatabase()
    : ValueError(
          "No portfolio.sqlite yet. Open Brelvik once (or run `brelvik serve`) so it builds your tax database, "
          "then try again.") {}

NoDecision::NoDecision(std::int64_t id) : KeyError(fmt::format("No decision {}.", id)) {}

namespace {

std::string required_text(std::string_view text, std::string_view what) {
    std::string out(trim(text));
    if (out.empty()) throw ValueError(fmt::format("A decision needs {}.", what));
    return out;
}

void check_finite(const std::optional<double>& x, std::string_view what) {
    if (x && !std::isfinite(*x))
        throw ValueError(fmt::format("The {} must be a number, as in 12.5; '{}' is not one.", what, repr(*x)));
}

// The owner's file, opened only under the writer lock: opened before it, a connection could
// write into a file a population is about to rename away.
sqlite::Connection open_locked() {
    const fs::path file = accountdb::store_path();
    if (!fs::exists(file)) throw NoDatabase();
    sqlite::Connection db = taxengine::open_db(file);
    // A whole-portfolio decision names no instrument, and a symbol need not be one yet.
    db.exec("PRAGMA foreign_keys = OFF");
    return db;
}

}  // namespace

std::string checked_action(std::string_view text) {
    std::string action = upper(trim(text));
    if (std::find(ACTIONS.begin(), ACTIONS.end(), action) == ACTIONS.end()) {
        std::vector<std::string> names(ACTIONS.begin(), ACTIONS.end());
        throw ValueError(fmt::format("'{}' is not an action the journal records. Use one of {}.",
                                     truncate_utf8(text, 20), join(names, ", ")));
    }
    return action;
}

std::int64_t record(const Decision& d) {
    const std::string symbol = upper(required_text(d.symbol, "a symbol, or a label for the whole portfolio"));
    const std::string action = checked_action(d.action);
    const std::string thesis = required_text(d.thesis, "a thesis: what you believe, and why now");
    const std::string falsifier =
        required_text(d.falsifier, "a falsifier: the observation that would tell you it was wrong");
    if (d.horizon_months < 0)
        throw ValueError(fmt::format("A horizon of {} months is in the past. Give the months until the review, "
                                     "0 or more.",
                                     d.horizon_months));
    check_finite(d.expected_return_pct, "expected return");
    check_finite(d.price_at_decision, "price");
    std::optional<std::string> prompted;
    if (d.triggered_by && !trim(*d.triggered_by).empty()) prompted = std::string(trim(*d.triggered_by));

    accountdb::WriteLock lock(accountdb::store_path());
    sqlite::Connection db = open_locked();
    db.prepare("INSERT INTO decisions (created_at, symbol, action, thesis, falsifier, horizon_months, confidence, "
               "expected_return_pct, price_at_decision, triggered_by, status) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open')")
        .run(dates::now_local(), symbol, action, thesis, falsifier, d.horizon_months, d.confidence,
             d.expected_return_pct, d.price_at_decision, prompted);
    return db.last_insert_rowid();
}

std::int64_t record_review(std::int64_t id, const Review& r) {
    check_finite(r.outcome_return_pct, "actual return");
    std::optional<std::string> lesson;
    if (r.lesson && !trim(*r.lesson).empty()) lesson = std::string(trim(*r.lesson));

    accountdb::WriteLock lock(accountdb::store_path());
    sqlite::Connection db = open_locked();
    sqlite::Transaction tx(db);
    auto known = db.prepare("SELECT 1 FROM decisions WHERE decision_id = ?");
    known.bind(1, id);
    if (!known.step()) throw NoDecision(id);
    db.prepare("INSERT INTO decision_reviews (decision_id, reviewed_at, outcome_return_pct, falsifier_triggered, "
               "process_score, lesson) VALUES (?, ?, ?, ?, ?, ?)")
        .run(id, dates::now_local(), r.outcome_return_pct, r.falsifier_triggered ? 1 : 0, r.process_score, lesson);
    const std::int64_t review_id = db.last_insert_rowid();
    db.prepare("UPDATE decisions SET status = 'reviewed' WHERE decision_id = ?").run(id);
    tx.commit();
    return review_id;
}

// ---- reading

Date due_date(const Date& recorded, std::optional<std::int64_t> horizon) {
    using namespace std::chrono;
    const year_month start = recorded.year() / recorded.month();
    const year_month due = start + months(horizon.value_or(0));
    return due / day(std::min(static_cast<unsigned>(recorded.day()), 28u));
}

namespace {

constexpr std::string_view DECISION_COLUMNS =
    "decision_id, created_at, symbol, action, thesis, falsifier, horizon_months, confidence, expected_return_pct, "
    "price_at_decision, triggered_by, status";

DecisionRow decision_of(const sqlite::Statement& q) {
    DecisionRow d;
    d.id = q.integer("decision_id");
    d.created_at = q.optional_text("created_at").value_or("");
    d.symbol = q.optional_text("symbol");
    d.action = q.optional_text("action").value_or("");
    d.thesis = q.optional_text("thesis").value_or("");
    d.falsifier = q.optional_text("falsifier").value_or("");
    d.horizon_months = q.optional_integer("horizon_months");
    d.confidence = q.optional_real("confidence");
    d.expected_return_pct = q.optional_real("expected_return_pct");
    d.price_at_decision = q.optional_real("price_at_decision");
    d.triggered_by = q.optional_text("triggered_by");
    d.status = q.optional_text("status").value_or("");
    return d;
}

// Reviews by decision; of several, the first or the last stored.
std::map<std::int64_t, ReviewRow> reviews(sqlite::Connection& db, Which which) {
    std::map<std::int64_t, ReviewRow> out;
    auto q = db.prepare(
        "SELECT review_id, decision_id, reviewed_at, outcome_return_pct, falsifier_triggered, process_score, lesson "
        "FROM decision_reviews ORDER BY review_id");
    while (q.step()) {
        ReviewRow r;
        r.review_id = q.integer("review_id");
        r.decision_id = q.integer("decision_id");
        r.reviewed_at = q.optional_text("reviewed_at").value_or("");
        r.outcome_return_pct = q.optional_real("outcome_return_pct");
        if (auto t = q.optional_integer("falsifier_triggered")) r.falsifier_triggered = *t != 0;
        r.process_score = q.optional_integer("process_score");
        r.lesson = q.optional_text("lesson");
        if (which == Which::Last || !out.count(r.decision_id)) out[r.decision_id] = std::move(r);
    }
    return out;
}

bool is_open(const DecisionRow& d) { return lower(d.status) == "open"; }

}  // namespace

std::vector<DecisionRow> decisions(sqlite::Connection& db, Which which) {
    auto found = reviews(db, which);
    std::vector<DecisionRow> out;
    auto q = db.prepare(
        fmt::format("SELECT {} FROM decisions ORDER BY created_at DESC, decision_id DESC", DECISION_COLUMNS));
    while (q.step()) {
        DecisionRow d = decision_of(q);
        if (auto it = found.find(d.id); it != found.end()) d.review = it->second;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DueRow> due_rows(sqlite::Connection& db, std::optional<Date> today) {
    const Date now = today ? *today : dates::today();
    std::vector<DueRow> out;
    auto q = db.prepare(fmt::format("SELECT {} FROM decisions WHERE lower(status) = 'open' "
                                    "ORDER BY created_at, decision_id",
                                    DECISION_COLUMNS));
    while (q.step()) {
        DecisionRow d = decision_of(q);
        auto recorded = dates::parse_iso_prefix(d.created_at);
        if (!recorded) continue;
        Date due = due_date(*recorded, d.horizon_months);
        long overdue = dates::days_between(due, now);
        out.push_back({std::move(d), *recorded, due, overdue});
    }
    return out;
}

Summary summary(const std::optional<fs::path>& given, std::optional<Date> today) {
    Summary s;
    try {
        const fs::path file = given ? *given : accountdb::store_path();
        if (!fs::exists(file)) return s;
        sqlite::Connection db(file, sqlite::Open::ReadOnly);
        std::vector<DecisionRow> all = decisions(db, Which::Last);
        std::vector<DueRow> open = due_rows(db, today);
        s.total = static_cast<int>(all.size());
        double scores = 0;
        int scored = 0;
        for (const DecisionRow& d : all) {
            if (is_open(d)) ++s.open;
            if (!d.review) continue;
            ++s.reviewed;
            if (d.review->falsifier_triggered.value_or(false)) ++s.triggered;
            if (d.review->process_score && *d.review->process_score != 0) {
                scores += static_cast<double>(*d.review->process_score);
                ++scored;
            }
        }
        if (scored > 0) s.avg_process = round_to(scores / scored, 1);
        for (DueRow& r : open)
            if (r.overdue >= 0) s.due.push_back(std::move(r));
        if (all.size() > 12) all.resize(12);
        s.rows = std::move(all);
        s.ok = true;
    } catch (const DatabaseError&) {
        // A file that is not a database, or lacks the journal's tables, is a journal nobody can
        // read: the pages show their no-journal state.
        return Summary{};
    }
    return s;
}

namespace {

Json review_json(const ReviewRow& r) {
    return Json{{"review_id", r.review_id},
                {"decision_id", r.decision_id},
                {"reviewed_at", r.reviewed_at},
                {"outcome_return_pct", or_null(r.outcome_return_pct)},
                {"falsifier_triggered", or_null(r.falsifier_triggered)},
                {"process_score", or_null(r.process_score)},
                {"lesson", or_null(r.lesson)}};
}

Json decision_json(const DecisionRow& d) {
    return Json{{"decision_id", d.id},
                {"created_at", d.created_at},
                {"symbol", or_null(d.symbol)},
                {"action", d.action},
                {"thesis", d.thesis},
                {"falsifier", d.falsifier},
                {"horizon_months", or_null(d.horizon_months)},
                {"confidence", or_null(d.confidence)},
                {"expected_return_pct", or_null(d.expected_return_pct)},
                {"price_at_decision", or_null(d.price_at_decision)},
                {"triggered_by", or_null(d.triggered_by)},
                {"status", d.status},
                {"review", d.review ? review_json(*d.review) : Json(nullptr)}};
}

}  // namespace

Json to_json(const Summary& s) {
    if (!s.ok) return Json{{"ok", false}};
    Json due = Json::array();
    for (const DueRow& r : s.due)
        due.push_back(Json{{"id", r.decision.id},
                           {"symbol", or_null(r.decision.symbol)},
                           {"action", r.decision.action},
                           {"falsifier", r.decision.falsifier},
                           {"due", dates::iso(r.due)},
                           {"overdue", r.overdue},
                           {"recorded", dates::iso(r.recorded)}});
    Json rows = Json::array();
    for (const DecisionRow& d : s.rows) rows.push_back(decision_json(d));
    return Json{{"ok", true},        {"total", s.total},
                {"open", s.open},    {"due", std::move(due)},
                {"reviewed", s.reviewed}, {"avg_process", or_null(s.avg_process)},
                {"triggered", s.triggered}, {"rows", std::move(rows)}};
}

namespace {

std::optional<std::int64_t> whole_of(const Json& j, std::string_view key) {
    auto x = datamap::num(j, key);
    if (!x) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(*x));
}

std::optional<ReviewRow> review_from(const Json& r) {
    if (!r.is_object()) return std::nullopt;
    ReviewRow out;
    out.review_id = whole_of(r, "review_id").value_or(0);
    out.decision_id = whole_of(r, "decision_id").value_or(0);
    out.reviewed_at = datamap::str(r, "reviewed_at");
    out.outcome_return_pct = datamap::num(r, "outcome_return_pct");
    if (const Json& t = datamap::at(r, "falsifier_triggered"); t.is_boolean()) out.falsifier_triggered = t.get<bool>();
    out.process_score = whole_of(r, "process_score");
    out.lesson = datamap::kept_text(r, "lesson");
    return out;
}

DecisionRow decision_from(const Json& d) {
    DecisionRow out;
    out.id = whole_of(d, "decision_id").value_or(0);
    out.created_at = datamap::str(d, "created_at");
    out.symbol = datamap::kept_text(d, "symbol");
    out.action = datamap::str(d, "action");
    out.thesis = datamap::str(d, "thesis");
    out.falsifier = datamap::str(d, "falsifier");
    out.horizon_months = whole_of(d, "horizon_months");
    out.confidence = datamap::num(d, "confidence");
    out.expected_return_pct = datamap::num(d, "expected_return_pct");
    out.price_at_decision = datamap::num(d, "price_at_decision");
    out.triggered_by = datamap::kept_text(d, "triggered_by");
    out.status = datamap::str(d, "status");
    out.review = review_from(datamap::at(d, "review"));
    return out;
}

int count_of(const Json& j, std::string_view key) { return static_cast<int>(whole_of(j, key).value_or(0)); }

}  // namespace

Summary summary_from(const Json& j) {
    Summary s;
    if (!datamap::yes(j, "ok")) return s;
    s.ok = true;
    s.total = count_of(j, "total");
    s.open = count_of(j, "open");
    s.reviewed = count_of(j, "reviewed");
    s.triggered = count_of(j, "triggered");
    s.avg_process = datamap::num(j, "avg_process");
    for (const Json& r : datamap::list(j, "due")) {
        auto due = dates::parse_iso_prefix(datamap::str(r, "due"));
        if (!due) continue;
        DueRow row;
        row.decision.id = whole_of(r, "id").value_or(0);
        row.decision.symbol = datamap::kept_text(r, "symbol");
        row.decision.action = datamap::str(r, "action");
        row.decision.falsifier = datamap::str(r, "falsifier");
        row.due = *due;
        row.recorded = dates::parse_iso_prefix(datamap::str(r, "recorded")).value_or(*due);
        row.overdue = static_cast<long>(whole_of(r, "overdue").value_or(0));
        s.due.push_back(std::move(row));
    }
    for (const Json& d : datamap::list(j, "rows")) s.rows.push_back(decision_from(d));
    return s;
}

}  // namespace brelvik::journal
