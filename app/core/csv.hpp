#pragma once
// Comma-separated text as the usual quoting writes it: a field in double quotes may hold
// commas, line breaks and doubled quotes. Table imports with a detected delimiter build on
// their own reader; this one is for files whose layout is fixed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvik::csv {

using Row = std::vector<std::string>;

// Cells kept per record. Fixed layouts are a few dozen columns wide; a hostile line of
// commas must not become millions of strings.
inline constexpr std::size_t MAX_CELLS = 4096;

// Hands each record of the text to `take`, one at a time, so that memory follows the widest
// record rather than the whole file. A leading UTF-8 byte-order mark is dropped; line ends may
// be CRLF, LF or CR; blank lines are skipped; a quote left open runs to the end of the text;
// cells past `max_cells` in a record are dropped.
void each(std::string_view text, const std::function<void(Row&)>& take, std::size_t max_cells = MAX_CELLS);

// Every record of the text, read as `each` reads it.
std::vector<Row> rows(std::string_view text, std::size_t max_cells = MAX_CELLS);

// One field ready to join with commas: quoted when it holds a comma, quote or line break.
std::string field(std::string_view value);

// Fields joined with commas, ending in "\n".
std::string line(const Row& fields);

}  // namespace brelvik::csv
