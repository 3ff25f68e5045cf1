#pragma once
// Money is held unrounded and rounded only where it is reported. Rounding follows printf's
// "%.2f": the nearest decimal to the exact binary value, exact halves to even. Never
// std::round(x * 100) / 100, which rounds 1.005 up although the double is below it.
#include <optional>
#include <string>
#include <string_view>

namespace brelvik {

// x rounded to `places` decimals, as printf("%.*f") would print it, read back.
double round_to(double x, int places);
inline double round2(double x) { return round_to(x, 2); }

// The text printf("%.*f") gives ("1234.50"); "nan" and "inf" as printf writes them.
std::string fixed(double x, int places = 2);

// The shortest text that reads back as the same double, with ".0" on whole numbers
// ("0.65", "2.0", "-20.0", "1e-10"). Used where a message quotes a value as written.
std::string repr(double x);

// fixed() with thousands separated by commas ("-1,234,567.80"), for figures shown to the owner.
std::string grouped(double x, int places = 2);

// grouped() with trailing zeros and a trailing point removed, for counts of units
// ("1,250", "0.0597", "3.5"); a value that rounds to nothing is "0", never "-0".
std::string grouped_trimmed(double x, int places);

// The typographic signs pages print: a true minus (U+2212), which lines up with "+" in a
// column where a hyphen does not, and the em dash that stands for an unknown figure.
inline constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";
inline constexpr std::string_view EM_DASH = "\xE2\x80\x94";

// Whether a shown figure carries a "+": never, when above zero, or whenever it is not negative
// (a signed column where 0.00 reads as "+0.00").
enum class Plus { never, above_zero, not_negative };

// A figure as a page shows it: grouped() of the value rounded to `places`, a true minus when it
// rounds below zero, a "+" as `plus` asks; the em dash when the figure is unknown or not finite.
std::string figure(std::optional<double> x, int places = 2, Plus plus = Plus::never);

// What is written before an amount in `currency`: "US$" for USD, "A$" for AUD, otherwise the
// code and a space ("GBP "). Case and blanks around the code do not matter; no code at all is
// an Australian account's, whose statements name none.
std::string money_label(std::string_view currency);

// The number a cell's text writes, in the forms statements and exports use: blanks around it,
// a leading "+" or "-", thousands commas, a currency sign or code before or after the digits
// ("$1,234.50", "-$12", "A$5", "USD 12.50", "12.50 AUD"), parentheses for a negative ("(12.50)",
// "($4,312.50)"), an exponent ("6.25e-05"). Nothing for empty text, for text holding anything
// else ("12/03/2024", "1.5x", "n/a") and for a number that is not finite. Unreadable is never 0:
// each reader decides what an unreadable cell means for it.
// With `decimal` ',' the continental form is read instead: "1.234,56", "26,45", "1 234,56 EUR",
// points, blanks and apostrophes grouping thousands and the comma as the decimal mark.
std::optional<double> read_number(std::string_view text, char decimal = '.');

}  // namespace brelvik
