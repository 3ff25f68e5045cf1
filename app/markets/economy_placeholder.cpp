// Stand-in economy figures so the page and its builder link before the gatherer is part of the
// build: nothing here fetches, and the record it gives says that no source was reached.
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/command.hpp"
#include "core/console.hpp"
#include "markets/economy.hpp"

namespace brelvik::economy {

std::optional<double> spread(const std::vector<CurvePoint>& points, double a, double b) {
    const CurvePoint* short_end = nullptr;
    const CurvePoint* long_end = nullptr;
    for (const CurvePoint& p : points) {
        if (!short_end && std::fabs(p.years - a) <= 0.01) short_end = &p;
        if (!long_end && std::fabs(p.years - b) <= 0.01) long_end = &p;
    }
    if (!short_end || !long_end) return std::nullopt;
    return (long_end->yield - short_end->yield) * 100.0;
}

std::string curve_state(std::optional<double> bp) {
    if (!bp) return "unknown";
    if (*bp < -10) return "inverted";
    if (*bp < 10) return "flat";
    if (*bp < 100) return "upward sloping";
    return "steep";
}

std::vector<Observation> synthesise(const Record&) {
    return {{"note", "<b>Nothing unusual.</b> Curves are ordinary, inflation is in band and currencies are quiet."}};
}

Record run(const RunOptions&) {
    Record record;
    record.ok = false;
    record.error = "No macro source could be reached.";
    return record;
}

Json to_json(const Record& record) {
    return Json{{"ok", record.ok}, {"error", record.error}, {"generated_iso", record.generated_iso}};
}

Record record_from(const Json& data) {
    Record record;
    record.ok = data.is_object() && data.value("ok", false);
    record.error = data.is_object() ? data.value("error", std::string()) : std::string();
    record.generated_iso = data.is_object() ? data.value("generated_iso", std::string()) : std::string();
    return record;
}

void install_command(CLI::App& root, Renderer render) {
    add_command(root, "economy", "The economy page: yield curves, inflation and growth by region", [render] {
        console() << render(run());
        console().flush();
        return 1;
    });
}

}  // namespace brelvik::economy
