/*
 * Builds the HTML fragments a page needs to show charts: the boxes, the readout strip, the library
 * tag with its fallback, the runtime script and stylesheet taken from embedded web files, and the
 * script that hands page data to those scripts. Data reaches the page only through payload, which
 * checks the name and walks the JSON value first, so a not-a-number stops the page build instead
 * of becoming invalid script. sparkline is separate: it draws its own inline SVG and needs no
 * library.
 */
#include "present/charts.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "web/embedded.hpp"

namespace brelvik::charts {

namespace {

// JSON has no not-a-number: a figure that is one is a fault upstream, not something to draw.
// Infinities become their text form, as every other value JSON cannot hold.
Json checked(const Json& value, std::string_view name) {
    // Only floating values can be NaN or infinite, so integers, strings, booleans and null pass
    // through below unchanged.
    if (value.is_number_float()) {
        double v = value.get<double>();
        // `name` is the payload's name, not the path to the bad value, so the message says which
        // page object holds it but not where inside it.
        if (std::isnan(v)) throw ValueError(fmt::format("The chart data {} holds a value that is not a number; "
                                                        "leave an unknown figure out (null) instead.", name));
        if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
        return value;
    }
    // Objects and arrays are rebuilt element by element so a NaN at any depth is found; keys are
    // kept as they are.
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : value.items()) out[k] = checked(v, name);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(checked(v, name));
        return out;
    }
    // Binary values are replaced by the text "<binary>" rather than serialised.
    if (value.is_binary()) return "<binary>";
    return value;
}

// True only for a non-empty name that does not start with a digit and holds only letters, digits,
// `_` and `$`. Example: "pf_data" passes, "2024" and "pf-data" fail.
bool identifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

}  // namespace

// Doubled braces are fmt escapes for the literal braces of the inline script. That script runs
// straight after the library tag. If `window.echarts` is missing, it turns every `.chart` and
// `.chartsm` element into a `nochart` box holding NOCHART as plain text. It can see only elements
// parsed before it, so the tag belongs after the boxes it should cover.
std::string script_tag() {
    return fmt::format(
        "<script src=\"/static/echarts.min.js\"></script>\n"
        "<script>(function(){{if(window.echarts)return;"
        "var say={};"
        "document.querySelectorAll(\".chart,.chartsm\").forEach(function(b){{"
        "b.className=\"nochart\";b.removeAttribute(\"style\");b.textContent=say;}});}})();</script>\n",
        json_for_script(std::string(NOCHART)));
}

// An explicitly empty `klass` still gives "chart". An empty `style` leaves the attribute out. All
// three values are HTML-escaped.
std::string div(std::string_view id, std::string_view klass, std::string_view style) {
    std::string out = fmt::format("<div id=\"{}\" class=\"{}\"", html_escape(id),
                                  html_escape(klass.empty() ? std::string_view("chart") : klass));
    if (!style.empty()) out += fmt::format(" style=\"{}\"", html_escape(style));
    return out + "></div>";
}

// The when and values spans are left empty for the runtime script to fill; only the note span
// carries text from here.
std::string readout(std::string_view id, std::string_view note) {
    return fmt::format(
        "<div id=\"{}\" class=\"readout\" aria-live=\"off\"><span class=\"rowhen\"></span>"
        "<span class=\"rovals\"></span><span class=\"ronote\">{}</span></div>",
        html_escape(id), html_escape(note));
}

std::string runtime() { return "<script>" + std::string(web::file("charts.js")) + "</script>\n"; }

// The name is checked before any work on the data, so a bad name throws even for valid data.
std::string payload(std::string_view name, const Json& data) {
    if (!identifier(name)) throw ValueError(fmt::format("\"{}\" cannot name page data; use letters, digits and _.", name));
    return fmt::format("<script>window.{}={};</script>\n", name, json_for_script(checked(data, name)));
}

std::string sparkline(const std::vector<double>& values, int width, int height, bool stretch) {
    // An empty series gives an empty string, not an empty drawing.
    if (values.empty()) return "";
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double span = *hi - *lo;
    // A flat series has span 0. Setting it to 1 avoids dividing by zero and draws every point on
    // the bottom margin line, at y = height - 2.
    if (span == 0) span = 1;
    std::string points;
    // With one value, n is 1, so the single point sits at x = 0.
    double n = values.size() > 1 ? static_cast<double>(values.size() - 1) : 1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) points += ' ';
        // x spreads the points evenly from 0 to width. y maps lo to height-2 and hi to 2, since
        // larger values sit higher. Example: values {1,3,2}, width 10, height 20 give lo 1, span 2
        // and n 2, so the points are "0.0,18.0 5.0,2.0 10.0,10.0".
        points += fixed(static_cast<double>(i) * width / n, 1) + "," +
                  fixed(height - 2.0 - (values[i] - *lo) / span * (height - 4.0), 1);
    }
    // Ink depends only on the first and last values, not on the path between them. In the example,
    // 2 >= 1 gives the credit colour.
    bool up = values.back() >= values.front();
    return fmt::format("<svg class=\"spark\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\"{2} aria-hidden=\"true\">"
                       "<polyline fill=\"none\" style=\"stroke:var(--{3})\" stroke-width=\"1.4\" stroke-linejoin=\"round\" "
                       "stroke-linecap=\"round\" points=\"{4}\"/></svg>",
                       width, height, stretch ? " preserveAspectRatio=\"none\"" : "", up ? "credit" : "debit", points);
}

std::string_view CHART_CSS() { return web::file("charts.css"); }

}  // namespace brelvik::charts
