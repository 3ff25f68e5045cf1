#include "feeds/yahoo_chart.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace brelvik::yahoo_chart {
namespace {

constexpr double NO_CLOSE = std::numeric_limits<double>::quiet_NaN();

// A strict JSON reader that walks the answer once. Each step either decodes what the chart
// needs or checks and passes over what it does not; any departure from JSON is a ChartError.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    char peek() {
        ws();
        if (i_ >= s_.size()) fail("the answer ends early");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c) fail(fmt::format("expected '{}'", c));
        ++i_;
    }
    bool at_end() {
        ws();
        return i_ >= s_.size();
    }
    [[noreturn]] void fail(std::string_view what) const {
        throw ChartError(fmt::format("the answer is not a well-formed chart ({} at byte {})", what, i_));
    }

    // Objects: `each_key` is called with every key, the reader standing before its value; it
    // must consume the value.
    template <typename F>
    void object(int depth, F&& each_key) {
        if (depth > MAX_DEPTH) fail("nested too deep");
        expect('{');
        if (peek() == '}') {
            ++i_;
            return;
        }
        std::string scratch;
        while (true) {
            if (peek() != '"') fail("expected a key");
            std::string_view key = string(scratch);
            expect(':');
            each_key(key);
            char c = peek();
            ++i_;
            if (c == '}') return;
            if (c != ',') fail("expected ',' or '}'");
        }
    }
    // Arrays: `each` is called with the element's index, the reader standing before it.
    template <typename F>
    void array(int depth, F&& each) {
        if (depth > MAX_DEPTH) fail("nested too deep");
        expect('[');
        if (peek() == ']') {
            ++i_;
            return;
        }
        for (std::size_t n = 0;; ++n) {
            each(n);
            char c = peek();
            ++i_;
            if (c == ']') return;
            if (c != ',') fail("expected ',' or ']'");
        }
    }

    bool null() {
        if (peek() == 'n') {
            literal("null");
            return true;
        }
        return false;
    }

    // A string's text: a view into the answer when it has no escapes, else decoded into `scratch`.
    std::string_view string(std::string& scratch) {
        expect('"');
        std::size_t start = i_;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"') return s_.substr(start, i_++ - start);
            if (c == '\\') break;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            ++i_;
        }
        scratch.assign(s_.substr(start, i_ - start));
        while (true) {
            if (i_ >= s_.size()) fail("a string does not end");
            char c = s_[i_++];
            if (c == '"') return scratch;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                scratch += c;
                continue;
            }
            if (i_ >= s_.size()) fail("a string does not end");
            char e = s_[i_++];
            switch (e) {
                case '"': scratch += '"'; break;
                case '\\': scratch += '\\'; break;
                case '/': scratch += '/'; break;
                case 'b': scratch += '\b'; break;
                case 'f': scratch += '\f'; break;
                case 'n': scratch += '\n'; break;
                case 'r': scratch += '\r'; break;
                case 't': scratch += '\t'; break;
                case 'u': append_utf8(scratch, code_point()); break;
                default: fail("an unknown escape");
            }
        }
    }

    // The number's text, its grammar checked.
    std::string_view number_text() {
        ws();
        std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            fail("expected a value");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) fail("a number without digits after its point");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) fail("a number without digits in its exponent");
        }
        return s_.substr(start, i_ - start);
    }
    double number() {
        std::string_view text = number_text();
        double value = 0.0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            fail("a number out of range");
        return value;
    }
    std::int64_t integer() {
        std::string_view text = number_text();
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) fail("expected a whole number");
        return value;
    }

    void skip(int depth) {
        switch (peek()) {
            case '{': object(depth + 1, [&](std::string_view) { skip(depth + 1); }); break;
            case '[': array(depth + 1, [&](std::size_t) { skip(depth + 1); }); break;
            case '"': {
                std::string scratch;
                string(scratch);
                break;
            }
            case 't': literal("true"); break;
            case 'f': literal("false"); break;
            case 'n': literal("null"); break;
            default: number_text();
        }
    }

private:
    bool digits() {
        std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    void literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) fail("expected a value");
        i_ += word.size();
    }
    unsigned hex4() {
        if (s_.size() - i_ < 4) fail("a string does not end");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("a bad \\u escape");
        }
        return v;
    }
    // A \u escape, with its low surrogate when it is a high one; a lone half becomes U+FFFD.
    unsigned code_point() {
        unsigned v = hex4();
        if (v >= 0xD800 && v <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            std::size_t back = i_;
            i_ += 2;
            unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            i_ = back;
        }
        return (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// What one walk of the answer found.
struct Found {
    bool has_result = false;
    std::optional<std::string> error;  // the service's own error, when it sent one
    std::string currency;
    std::int64_t offset = 0;  // seconds east of UTC
    std::optional<std::vector<std::int64_t>> stamps;
    std::optional<std::vector<double>> close, adjclose;
};

std::vector<double> closes(Reader& r, int depth) {
    std::vector<double> out;
    if (r.null()) return out;
    r.array(depth, [&](std::size_t) { out.push_back(r.null() ? NO_CLOSE : r.number()); });
    return out;
}

// The first element of an array of objects, through `each_key`; later elements are skipped.
template <typename F>
void first_object(Reader& r, int depth, F&& each_key) {
    if (r.null()) return;
    r.array(depth, [&](std::size_t n) {
        if (n == 0 && r.peek() == '{') r.object(depth + 1, each_key);
        else r.skip(depth);
    });
}

void read_result(Reader& r, int depth, Found& f) {
    std::string scratch;
    f.has_result = true;
    r.object(depth, [&](std::string_view key) {
        if (key == "meta" && r.peek() == '{') {
            r.object(depth + 1, [&](std::string_view k) {
                if (k == "currency" && r.peek() == '"') f.currency = std::string(r.string(scratch));
                else if (k == "gmtoffset" && r.peek() != 'n' && r.peek() != '"') f.offset = r.integer();
                else r.skip(depth + 1);
            });
        } else if (key == "timestamp") {
            f.stamps.emplace();
            if (!r.null()) r.array(depth + 1, [&](std::size_t) { f.stamps->push_back(r.integer()); });
        } else if (key == "indicators" && r.peek() == '{') {
            r.object(depth + 1, [&](std::string_view k) {
                if (k == "quote") {
                    first_object(r, depth + 2, [&](std::string_view q) {
                        if (q == "close") f.close = closes(r, depth + 3);
                        else r.skip(depth + 3);
                    });
                } else if (k == "adjclose") {
                    first_object(r, depth + 2, [&](std::string_view q) {
                        if (q == "adjclose") f.adjclose = closes(r, depth + 3);
                        else r.skip(depth + 3);
                    });
                } else {
                    r.skip(depth + 1);
                }
            });
        } else {
            r.skip(depth);
        }
    });
}

void read_error(Reader& r, int depth, Found& f) {
    std::string scratch, code, description;
    if (r.null()) return;
    if (r.peek() != '{') {
        r.skip(depth);
        f.error = "the service answered with an error";
        return;
    }
    r.object(depth, [&](std::string_view key) {
        if ((key == "code" || key == "description") && r.peek() == '"')
            (key == "code" ? code : description) = std::string(r.string(scratch));
        else r.skip(depth);
    });
    f.error = !description.empty() ? description : !code.empty() ? code : "the service answered with an error";
}

Found walk(std::string_view body) {
    Reader r(body);
    Found f;
    if (r.peek() != '{') r.fail("expected an object");
    r.object(1, [&](std::string_view key) {
        if (key != "chart" || r.peek() != '{') {
            r.skip(1);
            return;
        }
        r.object(2, [&](std::string_view k) {
            if (k == "result") {
                if (r.null()) return;
                r.array(3, [&](std::size_t n) {
                    if (n == 0 && r.peek() == '{') read_result(r, 4, f);
                    else r.skip(3);
                });
            } else if (k == "error") {
                read_error(r, 3, f);
            } else {
                r.skip(2);
            }
        });
    });
    if (!r.at_end()) r.fail("text after the answer");
    return f;
}

Date date_of(std::int64_t stamp, std::int64_t offset) {
    std::int64_t local = stamp + offset;
    std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    return Date{std::chrono::sys_days{std::chrono::days{day}}};
}

}  // namespace

Series read(std::string_view body, bool adjusted) {
    Found f = walk(body);
    if (!f.has_result) throw ChartError(f.error ? *f.error : "the answer holds no chart");
    Series out;
    out.currency = f.currency;
    if (!f.stamps || f.stamps->empty()) return out;  // no trading in the range

    const std::optional<std::vector<double>>& column = adjusted ? f.adjclose : f.close;
    if (!column) throw ChartError(adjusted ? "the answer has no adjusted closes" : "the answer has no closes");
    const std::vector<std::int64_t>& stamps = *f.stamps;
    if (column->size() != stamps.size())
        throw ChartError(fmt::format("the answer has {} dates but {} closes", stamps.size(), column->size()));

    std::vector<std::pair<Date, double>> bars;
    bars.reserve(stamps.size());
    bool ascending = true;
    for (std::size_t k = 0; k < stamps.size(); ++k) {
        double close = (*column)[k];
        if (std::isnan(close)) continue;
        Date day = date_of(stamps[k], f.offset);
        if (!bars.empty() && day < bars.back().first) ascending = false;
        bars.emplace_back(day, close);
    }
    if (!ascending)
        std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.dates.reserve(bars.size());
    out.closes.reserve(bars.size());
    for (const auto& [day, close] : bars) {
        if (!out.dates.empty() && out.dates.back() == day) {
            out.closes.back() = close;
            continue;
        }
        out.dates.push_back(day);
        out.closes.push_back(close);
    }
    return out;
}

}  // namespace brelvik::yahoo_chart
