// The journal's console command: the questions of `add` and `review`, and the `list` and `due`
// listings. What a decision must hold is checked by `record` and `record_review`, not here; the
// questions only make sure each answer is of its kind before the next is asked.
#include <unistd.h>

#include <csignal>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"
#include "tax/journal.hpp"

namespace brelvik::journal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ABANDONED = "Abandoned; nothing was written.";

// The owner stopped answering (end of input); nothing has been written yet.
struct Abandoned {};

// Ctrl+C while a question waits: nothing is written until the last answer is in, so leaving at
// once is safe. Only async-signal-safe calls here.
void abandon_on_interrupt(int) {
    static constexpr char said[] = "\nAbandoned; nothing was written.\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, said, sizeof said - 1);
    ::_exit(1);
}

// Ctrl+C abandons while it lives; the previous handling comes back after.
class Interruptible {
public:
    Interruptible() { previous_ = std::signal(SIGINT, abandon_on_interrupt); }
    ~Interruptible() { std::signal(SIGINT, previous_); }
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

private:
    void (*previous_)(int) = SIG_DFL;
};

enum class Kind { Text, Whole, Number };
enum class Need { Required, Optional };

std::optional<std::int64_t> whole_of(std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> number_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Asks until the answer is of its kind. End of input abandons.
std::string ask(std::istream& in, std::string_view prompt, Kind kind = Kind::Text, Need need = Need::Required) {
    for (;;) {
        console() << "  " << prompt << "\n  > " << std::flush;
        std::string line;
        if (!std::getline(in, line)) throw Abandoned{};
        std::string answer(trim(line));
        if (answer.empty()) {
            if (need == Need::Optional) return answer;
            say("  (needed)");
            continue;
        }
        if (kind == Kind::Whole && !whole_of(answer)) {
            say("  (expected int)");
            continue;
        }
        if (kind == Kind::Number && !number_of(answer)) {
            say("  (expected float)");
            continue;
        }
        return answer;
    }
}

int ask_whole(std::istream& in, std::string_view prompt) {
    for (;;) {
        std::int64_t v = *whole_of(ask(in, prompt, Kind::Whole));
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
        say("  (expected int)");
    }
}

std::optional<double> ask_number(std::istream& in, std::string_view prompt) {
    std::string answer = ask(in, prompt, Kind::Number, Need::Optional);
    if (answer.empty()) return std::nullopt;
    return number_of(answer);
}

std::optional<std::string> ask_optional(std::istream& in, std::string_view prompt) {
    std::string answer = ask(in, prompt, Kind::Text, Need::Optional);
    if (answer.empty()) return std::nullopt;
    return answer;
}

// A stored number as the owner typed it: 12 rather than 12.0.
std::string plain(double x) { return fmt::format("{}", x); }

std::string date_of(std::string_view stamp) { return std::string(stamp.substr(0, 10)); }

std::string symbol_of(const DecisionRow& d) { return d.symbol.value_or("(no symbol)"); }

// ---- add

int add(std::istream& in) {
    say("Recording a decision. Ctrl+C to abandon.");
    Decision d;
    {
        Interruptible interrupt;
        d.symbol = upper(ask(in, "Symbol, or a label for a whole-portfolio decision:"));
        for (;;) {
            std::string answer = ask(in, "Action - BUY, SELL, HOLD, TRIM, ADD:");
            try {
                d.action = checked_action(answer);
                break;
            } catch (const ValueError& e) {
                // The same check `record` makes, asked now so one mistyped word does not cost
                // every answer after it.
                say("  ({})", e.what());
            }
        }
        say("");
        d.thesis = ask(in, "Thesis. What do you believe, and why now?");
        say("");
        say("The falsifier is the point of this. What specific, observable");
        say("thing would tell you this was wrong? Not 'the price falls' -");
        say("something you could check and would act on.");
        d.falsifier = ask(in, "Falsifier:");
        say("");
        d.horizon_months = ask_whole(in, "Horizon in months, when you want to review this:");
        d.confidence = ask_whole(in, "Confidence 1-10:");
        d.expected_return_pct = ask_number(in, "Expected return over that horizon, in percent:");
        d.price_at_decision = ask_number(in, "Price now, if relevant:");
        d.triggered_by = ask_optional(in, "What prompted this? (a page, a headline, a conversation)");
    }
    std::int64_t id = record(d);
    say("Recorded as decision {}. Review due in {} months.", id, d.horizon_months);
    say("It will appear on the statement page under Decisions.");
    return 0;
}

// ---- review

sqlite::Connection open_reading() {
    const fs::path file = accountdb::store_path();
    if (!fs::exists(file)) throw NoDatabase();
    return sqlite::Connection(file, sqlite::Open::ReadOnly);
}

int review(std::int64_t id, std::istream& in) {
    std::optional<DecisionRow> found;
    {
        auto db = open_reading();
        for (DecisionRow& d : decisions(db, Which::Last))
            if (d.id == id) found = std::move(d);
    }
    if (!found) throw NoDecision(id);
    const DecisionRow& d = *found;
    say("[{}] {} {}, made {}", d.id, d.action, symbol_of(d), date_of(d.created_at));
    say("You said:      {}", d.thesis);
    say("Wrong if:      {}", d.falsifier);
    std::string confidence = d.confidence ? plain(*d.confidence) + "/10" : "not stated";
    std::string expected =
        d.expected_return_pct ? fmt::format("expected {}%", plain(*d.expected_return_pct)) : "no return expected";
    std::string horizon = d.horizon_months ? std::to_string(*d.horizon_months) : "?";
    say("Confidence:    {}, {} over {} months", confidence, expected, horizon);

    Review r;
    {
        Interruptible interrupt;
        std::string triggered = ask(in, "Did the falsifier trigger? yes/no:");
        r.falsifier_triggered = triggered.front() == 'y' || triggered.front() == 'Y';
        r.outcome_return_pct = ask_number(in, "Actual return over the period, percent:");
        say("Process score is about the DECISION, not the outcome. A good");
        say("decision can lose money and a bad one can make it. Score how");
        say("well you reasoned, given what you knew at the time.");
        r.process_score = ask_whole(in, "Process score 1-10:");
        r.lesson = ask_optional(in, "What would you do differently?");
    }
    record_review(id, r);
    say("Recorded.");
    return 0;
}

// ---- list and due

int list() {
    auto db = open_reading();
    std::vector<DecisionRow> all = decisions(db, Which::First);
    if (all.empty()) {
        say("Nothing recorded yet. Start with: brelvik journal add");
        return 0;
    }
    for (const DecisionRow& d : all) {
        say("[{}] {}  {} {}  ({})", d.id, date_of(d.created_at), d.action, symbol_of(d), d.status);
        say("  thesis:    {}", truncate_utf8(d.thesis, 88));
        say("  falsifier: {}", truncate_utf8(d.falsifier, 88));
        if (d.review) {
            const ReviewRow& r = *d.review;
            std::string outcome =
                r.outcome_return_pct ? fmt::format("outcome {}%", plain(*r.outcome_return_pct)) : "outcome not given";
            std::string score = r.process_score ? std::to_string(*r.process_score) : "?";
            say("  reviewed {}: {}, falsifier {}, process {}/10", date_of(r.reviewed_at), outcome,
                r.falsifier_triggered.value_or(false) ? "TRIGGERED" : "not triggered", score);
            if (r.lesson && !r.lesson->empty()) say("  lesson: {}", truncate_utf8(*r.lesson, 84));
        }
        say("");
    }
    return 0;
}

int due() {
    auto db = open_reading();
    std::vector<DueRow> rows;
    for (DueRow& r : due_rows(db))
        if (r.overdue >= 0) rows.push_back(std::move(r));
    if (rows.empty()) {
        say("Nothing due for review.");
        return 0;
    }
    say("{} decision(s) due:", rows.size());
    for (const DueRow& r : rows) {
        const DecisionRow& d = r.decision;
        say("[{}] {} {}  made {}, due {} ({} days ago)", d.id, d.action, symbol_of(d), dates::iso(r.recorded),
            dates::iso(r.due), r.overdue);
        say("  falsifier: {}", truncate_utf8(d.falsifier, 80));
        say("  review with: brelvik journal review {}", d.id);
    }
    return 0;
}

}  // namespace

int command(std::string_view sub, const std::optional<std::string>& number, std::istream& in) {
    try {
        if (sub.empty() || sub == "list") return list();
        if (sub == "due") return due();
        if (sub == "add") return add(in);
        if (sub == "review") {
            auto id = number ? whole_of(trim(*number)) : std::nullopt;
            if (!id) {
                say("Give the decision's number, as in: brelvik journal review 3 (brelvik journal lists them).");
                return 1;
            }
            return review(*id, in);
        }
        say("'{}' is not something the journal does. Use add, list, due or review <number>.", sub);
        return 1;
    } catch (const Abandoned&) {
        say("");
        say("{}", ABANDONED);
        return 1;
    } catch (const NoDatabase& e) {
        say("{}", e.what());
        return 1;
    } catch (const NoDecision& e) {
        say("{}", e.what());
        return 1;
    } catch (const ValueError& e) {
        say("Not recorded: {}", e.what());
        return 1;
    }
}

void install_command(CLI::App& root) {
    struct Given {
        std::string sub;
        std::optional<std::string> number;
    };
    auto given = std::make_shared<Given>();
    auto& cmd = add_command(root, "journal", "Record investment decisions before their outcome, and review them",
                            [given] { return command(given->sub, given->number, std::cin); });
    cmd.add_option("action", given->sub, "add, list (the default), due, or review <number>");
    cmd.add_option("number", given->number, "The decision to review");
}

}  // namespace brelvik::journal
