#pragma once
// The one small PDF layer every document that leaves the program as a file is written with: the
// tax working papers of each country and the analysis report. They read as siblings because
// they share the inks, the five paragraph styles, the ruled tables and the running footer. The
// layer computes no figure and writes no sentence beyond the caption a document gives it.
//
// Cairo draws the pages (its PDF surface embeds the fonts as subsets) and Pango lays out the
// text, so every line is measured by the face that prints it. The faces are the URW base-35
// clones of the standard PDF fonts: Nimbus Sans for Helvetica, Nimbus Roman for Times.
//
// Paragraph text is Pango markup: <b>bold</b>, entities, and U+00A0 for a non-breaking space.
// Text from outside (symbols, notes, file names) goes through `escape` before it joins markup.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _cairo;

namespace brelvik::pdfshell {

struct Rgb {
    double r, g, b;
};
constexpr Rgb hex(unsigned rgb) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}
inline constexpr Rgb INK = hex(0x16181D);     // headings, table text, table rules
inline constexpr Rgb INK2 = hex(0x5A6068);    // body text
inline constexpr Rgb RULE = hex(0xC9CBC4);    // footer hairline
inline constexpr Rgb CREDIT = hex(0x1F5F4B);  // positive series
inline constexpr Rgb DEBIT = hex(0xA8332C);   // negative figures, where a document colours them
inline constexpr Rgb GREY = hex(0x8B9099);    // eyebrow, table header, footer, chart labels
inline constexpr Rgb HAIR = hex(0xE4E5E0);    // hairlines between rows, chart guides

// Points per millimetre, and the A4 page with its margins.
inline constexpr double MM = 72.0 / 25.4;
inline constexpr double PAGE_W = 210 * MM, PAGE_H = 297 * MM;
inline constexpr double LEFT = 18 * MM, RIGHT = 18 * MM, TOP = 18 * MM, BOTTOM = 22 * MM;

inline constexpr std::string_view SANS = "Nimbus Sans";
inline constexpr std::string_view SERIF = "Nimbus Roman";

struct Style {
    std::string family;
    bool bold = false;
    double size = 0;     // pt
    double leading = 0;  // pt, baseline to baseline
    Rgb colour = INK2;
    double before = 0;   // pt of space above
    double after = 0;    // pt of space below
};

// "h1", "h2", "body", "small", "eyebrow".
const std::map<std::string, Style, std::less<>>& styles();

// The absolute value with thousands separators and two decimals, "-" before a negative, "+"
// before the rest when `sign` is asked for.
std::string money(double amount, bool sign = false);

// Text made safe to place in markup: & < > " ' as entities.
std::string escape(std::string_view text);

// One cell's departures from its table's look.
struct CellStyle {
    std::optional<Rgb> colour;
    std::optional<bool> bold;
};

// A ruled table: the first row is the header and repeats at the top of every page the table
// reaches. Cells are markup. Columns from `first_right` on are right-aligned.
struct Table {
    std::vector<std::vector<std::string>> rows;
    std::vector<double> widths_mm;
    std::size_t first_right = 1;
    bool footer = false;  // the last row is a total, ruled above and below
    std::map<std::pair<std::size_t, std::size_t>, CellStyle> cells;  // (row, column) -> style
};
Table tbl(std::vector<std::vector<std::string>> rows, std::vector<double> widths_mm, std::size_t first_right = 1,
          bool footer = false);

// What a document is: where it goes, how it describes itself, and the footer caption.
struct Meta {
    std::string title;
    std::string subject;
    std::string caption;  // the running footer's left text
    std::string created;  // "YYYY-MM-DDTHH:MM" the figures were made, so unchanged figures give identical bytes
};

// The document template: A4 with the margins above, the metadata with author "Brelvik", and the
// footer on every page. Content flows down the page and on to the next. Written to a temporary
// file beside `path` and renamed over it by `finish`, so no reader ever sees half a document;
// a document never finished leaves nothing behind.
class Document {
public:
    Document(std::filesystem::path path, Meta meta);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void paragraph(std::string_view markup, std::string_view style = "body");
    void spacer(double pt);
    void page_break();
    void table(const Table& t);
    // A drawing `height` pt tall at the full text width, drawn by `draw(cr, x, y, width)`.
    void drawing(double height, const std::function<void(_cairo* cr, double x, double y, double width)>& draw);
    // Pages so far (the current one included).
    int pages() const { return page_; }
    // Ends the last page and puts the file in place; the path written.
    std::filesystem::path finish();

private:
    void need(double height);
    void new_page();
    void end_page();

    std::filesystem::path path_, temp_;
    Meta meta_;
    struct Surface;
    std::unique_ptr<Surface> s_;
    double y_ = TOP;
    int page_ = 1;
    bool open_ = true;
};

// A digest of `text` that is the same on every run (FNV-1a, 16 hex digits): what a document was
// made from, kept beside it.
std::string digest(std::string_view text);

// Writes `pdf` with `build` unless it exists and the digest kept beside it (a hidden
// ".<name>.fingerprint") equals `made_from`: a document is rewritten when the figures it was
// made from change, and left byte for byte as it is otherwise. True when it wrote.
bool write_if_changed(const std::filesystem::path& pdf, const std::string& made_from,
                      const std::function<void(const std::filesystem::path&)>& build);

}  // namespace brelvik::pdfshell
