#pragma once
// Comma-separated text as the usual quoting writes it: a field in double quotes may hold
// commas, line breaks and doubled quotes. Table imports with a detected delimiter build on
// their own reader; this one is for files whose layout is fixed.
#include <string>
#include <string_view>
#include <vector>

namespace brelvik::csv {

using Row = std::vector<std::string>;

// Every record of the text. A leading UTF-8 byte-order mark is dropped; line ends may be
// CRLF, LF or CR; blank lines are skipped; a quote left open runs to the end of the text.
std::vector<Row> rows(std::string_view text);

// One field ready to join with commas: quoted when it holds a comma, quote or line break.
std::string field(std::string_view value);

// Fields joined with commas, ending in "\n".
std::string line(const Row& fields);

}  // namespace brelvik::csv
