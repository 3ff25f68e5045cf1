#pragma once
// One answer of Yahoo Finance's chart service (/v8/finance/chart/<ticker>): a ticker's daily
// closes, raw or adjusted for dividends and splits, and the currency the service quotes them in.
//
// Answers run to tens of kilobytes a ticker and arrive by the hundred, so the reader decodes
// only what is used (the dates, one column of closes, the currency and the error) and checks the
// rest as JSON while skipping it. Anything but one whole, well-formed answer is refused with a
// reason: a cut-short or misaligned answer is never read as a shorter series.
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"

namespace brelvik::yahoo_chart {

// The answer is not a usable chart; the message says what was wrong with it.
class ChartError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ChartError"; }
};

struct Series {
    std::vector<Date> dates;     // ascending, each once
    std::vector<double> closes;  // one per date; a day the service left null is not in the series
    std::string currency;        // as the service reports it ("USD", "GBp"); "" when it names none
};

// Nesting deeper than this is refused rather than followed.
inline constexpr int MAX_DEPTH = 64;

// The series in `body`. A bar is dated by its timestamp in the exchange's own offset
// (meta.gmtoffset), so a Sydney close is not dated the day before. When two bars fall on one
// date (the service appends today's running bar) the later one stands.
Series read(std::string_view body, bool adjusted);

}  // namespace brelvik::yahoo_chart
