/*
 * Renders the shared PDF layout with Cairo and Pango. A Document owns one PDF surface and its
 * drawing context. Each paragraph, table or drawing is laid out first and measured, then asks
 * `need` for room, is drawn at the cursor `y_`, and moves the cursor down. Every page is emitted
 * through `end_page`, which stamps the caption, the page number and the footer rule, so the last
 * page gets its footer in `finish`. Output goes to a hidden temporary file that `finish` renames
 * onto the target only when Cairo reports success, and `write_if_changed` skips the build when a
 * stored digest shows the inputs are unchanged.
 */
#include "tax/pdfshell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace brelvik::pdfshell {
namespace {

// Padding in points. The vertical padding goes above and below every cell. The horizontal padding
// goes on both sides of a cell, except the left side of the first column, which sits flush with
// the margin.
constexpr double CELL_PAD_Y = 4.5;
constexpr double CELL_PAD_X = 3.0;
constexpr double HEADER_SIZE = 7.2, BODY_SIZE = 7.9, FOOTER_SIZE = 7.0;
// The width of the text column: 210 mm less two 18 mm margins is 174 mm, about 493 pt.
constexpr double TEXT_W = PAGE_W - LEFT - RIGHT;

void set_ink(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Draws a horizontal line at `y`. Save and restore keep this ink and line width from leaking into
// later drawing.
void rule(cairo_t* cr, double x0, double x1, double y, double width, const Rgb& ink) {
    cairo_save(cr);
    set_ink(cr, ink);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A laid-out piece of text; freed with its owner.
struct Layout {
    PangoLayout* p = nullptr;
    // Takes the reference returned by pango_cairo_create_layout. The destructor drops it, and
    // copying is deleted so that it is dropped only once.
    explicit Layout(PangoLayout* layout) : p(layout) {}
    ~Layout() {
        if (p) g_object_unref(p);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    // Pango reports sizes in its own units, so dividing by PANGO_SCALE gives points: 12288 units
    // at a scale of 1024 is 12 pt.
    double height() const {
        int w = 0, h = 0;
        pango_layout_get_size(p, &w, &h);
        return static_cast<double>(h) / PANGO_SCALE;
    }
};

// `markup` in `family` at `size`, wrapped to `width`. Markup that does not parse is printed as
// the text it is, so no words are ever lost to a stray "<".
std::unique_ptr<Layout> lay_out(cairo_t* cr, std::string_view markup, std::string_view family, bool bold, double size,
                                double leading, double width, PangoAlignment align = PANGO_ALIGN_LEFT) {
    auto layout = std::make_unique<Layout>(pango_cairo_create_layout(cr));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, std::string(family).c_str());
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout->p, font);
    pango_font_description_free(font);
    // Keeps the wrap width at 1 pt or more, even for a cell whose padding exceeds its column
    // width.
    pango_layout_set_width(layout->p, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    // Breaks at word boundaries, and falls back to breaking between characters when a single word
    // is wider than the line.
    pango_layout_set_wrap(layout->p, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout->p, align);
    // Leading as a share of the face's own line height: the styles give it in points.
    if (leading > 0) pango_layout_set_line_spacing(layout->p, static_cast<float>(leading / (size * 1.15)));
    // The trial parse only tests the markup, and its result is discarded, so set_markup is only
    // ever given text that parses.
    std::string text(markup);
    if (pango_parse_markup(text.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr))
        pango_layout_set_markup(layout->p, text.c_str(), -1);
    else
        pango_layout_set_text(layout->p, text.c_str(), -1);
    return layout;
}

// Pango places the layout's top-left corner at the current point, so `y` is the top of the text
// block, not a baseline.
void show(cairo_t* cr, const Layout& layout, double x, double y, const Rgb& ink) {
    cairo_save(cr);
    set_ink(cr, ink);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.p);
    cairo_restore(cr);
}

std::string pdf_date(const std::string& created) {
    // "YYYY-MM-DDTHH:MM" as the figures were made; anything else is left for cairo to date.
    return created.size() >= 16 ? created.substr(0, 16) : std::string();
}

}  // namespace

// Holds the Cairo handles behind the header's forward declaration. The destructor frees the
// context before the surface it draws on. `finish` frees both itself and sets them to null, so the
// destructor then frees nothing twice.
struct Document::Surface {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Surface() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

const std::map<std::string, Style, std::less<>>& styles() {
    // Fields in order: family, bold, size, leading, colour, before, after. In lay_out, body's 12.4
    // pt leading on 8.6 pt type gives a spacing factor of 12.4 / (8.6 × 1.15) ≈ 1.25.
    static const std::map<std::string, Style, std::less<>> all = {
        {"h1", {std::string(SERIF), false, 22, 26, INK, 0, 2}},
        {"h2", {std::string(SERIF), false, 13.5, 17, INK, 16, 6}},
        {"body", {std::string(SANS), false, 8.6, 12.4, INK2, 6, 6}},
        {"small", {std::string(SANS), false, 7.6, 10.6, INK2, 6, 6}},
        {"eyebrow", {std::string(SANS), true, 7.4, 10, GREY, 6, 6}},
    };
    return all;
}

std::string money(double amount, bool sign) {
    // Rounding happens before the sign test, so an amount such as -0.004 is not printed with a
    // minus sign.
    double r = round2(amount);
    std::string body = grouped(std::fabs(r), 2);
    if (r < 0) return "-" + body;
    return (sign ? "+" : "") + body;
}

std::string escape(std::string_view text) { return xml_escape(text); }

Table tbl(std::vector<std::vector<std::string>> rows, std::vector<double> widths_mm, std::size_t first_right, bool footer) {
    Table t;
    t.rows = std::move(rows);
    t.widths_mm = std::move(widths_mm);
    t.first_right = first_right;
    t.footer = footer;
    return t;
}

// Creates the target's folder and ignores any error from that. The surface is opened on
// '.<name>.<pid>.part' beside the target, so two processes writing the same document use different
// temporary files.
Document::Document(fs::path path, Meta meta) : path_(std::move(path)), meta_(std::move(meta)), s_(std::make_unique<Surface>()) {
    std::error_code ec;
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
    temp_ = path_.parent_path() / fmt::format(".{}.{}.part", path_.filename().string(), ::getpid());
    s_->surface = cairo_pdf_surface_create(temp_.c_str(), PAGE_W, PAGE_H);
    // If the constructor throws here, `s_` is already built, so the failed surface is destroyed as
    // the exception unwinds.
    if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS)
        throw OSError(fmt::format("could not start {}: {}", path_.string(),
                                  cairo_status_to_string(cairo_surface_status(s_->surface))));
    cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_TITLE, meta_.title.c_str());
    cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_SUBJECT, meta_.subject.c_str());
    cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_AUTHOR, "Brelvik");
    cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_CREATOR, "Brelvik");
    if (std::string date = pdf_date(meta_.created); !date.empty()) {
        cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        cairo_pdf_surface_set_metadata(s_->surface, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
    }
    s_->cr = cairo_create(s_->surface);
}

// Does nothing once `finish` has run. For a document that was never finished, it frees the Cairo
// objects first, which closes the temporary file, and then deletes that file.
Document::~Document() {
    if (!open_) return;
    s_.reset();
    std::error_code ec;
    fs::remove(temp_, ec);
}

// Starts a new page when `height` would cross the bottom margin, but not while the cursor is at
// the page top; an item taller than a page is drawn where it is. Example: with y_ at 770 pt and 40
// pt needed, 810 > 841.9 − 62.4 = 779.5, so the page breaks.
void Document::need(double height) {
    if (y_ + height > PAGE_H - BOTTOM && y_ > TOP) new_page();
}

// Draws the footer on the page still open and then emits that page; page_ still holds that page's
// number. The number box is 40 mm wide, ends at 192 mm (the right margin, 210 − 18) and is
// right-aligned inside it.
void Document::end_page() {
    cairo_t* cr = s_->cr;
    double text_top = PAGE_H - 12 * MM - FOOTER_SIZE * 0.8;  // the caption's baseline sits 12 mm up
    auto caption = lay_out(cr, escape(meta_.caption), SANS, false, FOOTER_SIZE, 0, 150 * MM);
    show(cr, *caption, 18 * MM, text_top, GREY);
    auto number = lay_out(cr, fmt::format("page {}", page_), SANS, false, FOOTER_SIZE, 0, 40 * MM, PANGO_ALIGN_RIGHT);
    show(cr, *number, 192 * MM - 40 * MM, text_top, GREY);
    rule(cr, 18 * MM, 192 * MM, PAGE_H - 15.5 * MM, 0.4, RULE);
    cairo_show_page(cr);
}

void Document::new_page() {
    end_page();
    ++page_;
    y_ = TOP;
}

// An unknown style name falls back to "body". The layout is measured before `need`, so the
// page-break decision uses the real height. Space above is added only when the paragraph is not
// first on its page, so a page never opens with a gap.
void Document::paragraph(std::string_view markup, std::string_view style_name) {
    auto found = styles().find(style_name);
    const Style& st = found == styles().end() ? styles().at("body") : found->second;
    auto layout = lay_out(s_->cr, markup, st.family, st.bold, st.size, st.leading, TEXT_W);
    double h = layout->height();
    need(st.before + h);
    if (y_ > TOP) y_ += st.before;
    show(s_->cr, *layout, LEFT, y_, st.colour);
    y_ += h + st.after;
}

// Moves the cursor without checking for room; the next item's `need` decides whether the page
// breaks.
void Document::spacer(double pt) { y_ += pt; }

// Does nothing at the top of a page, so two breaks in a row never leave a blank page.
void Document::page_break() {
    if (y_ > TOP) new_page();
}

void Document::table(const Table& t) {
    if (t.rows.empty()) return;
    cairo_t* cr = s_->cr;
    // x[c] is the left edge of column c, starting at the left margin: widths {40, 30} give edges
    // at 18, 58 and 88 mm. A cell beyond the listed widths is never laid out.
    std::vector<double> x{LEFT};
    for (double w : t.widths_mm) x.push_back(x.back() + w * MM);
    const double right = x.back();
    const std::size_t last = t.rows.size() - 1;

    auto cell_layouts = [&](std::size_t r) {
        std::vector<std::unique_ptr<Layout>> out;
        // The header row and the footer's total row are bold by default, and a CellStyle's `bold`
        // overrides that either way. A one-row table with `footer` set treats its single row as
        // the header, not as a total.
        bool header = r == 0, total = t.footer && r == last && r > 0;
        for (std::size_t c = 0; c < t.rows[r].size() && c < t.widths_mm.size(); ++c) {
            bool bold = header || total;
            auto custom = t.cells.find({r, c});
            if (custom != t.cells.end() && custom->second.bold) bold = *custom->second.bold;
            double pad_left = c == 0 ? 0 : CELL_PAD_X;
            // Example: a 30 mm column after the first is 85.04 pt wide, less 3 pt of padding on
            // each side, giving 79.04 pt for text.
            double width = t.widths_mm[c] * MM - pad_left - CELL_PAD_X;
            out.push_back(lay_out(cr, t.rows[r][c], SANS, bold, header ? HEADER_SIZE : BODY_SIZE, 0, width,
                                  c >= t.first_right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
        }
        return out;
    };
    // The row height is the tallest cell plus 4.5 pt above and below, so a single 10 pt line gives
    // a 19 pt row.
    auto height_of = [](const std::vector<std::unique_ptr<Layout>>& cells) {
        double h = 0;
        for (const auto& l : cells) h = std::max(h, l->height());
        return h + 2 * CELL_PAD_Y;
    };
    auto draw_row = [&](std::size_t r, const std::vector<std::unique_ptr<Layout>>& cells, double h) {
        bool header = r == 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Header cells are grey and every other row uses INK, unless the cell's CellStyle sets
            // a colour.
            Rgb ink = header ? GREY : INK;
            auto custom = t.cells.find({r, c});
            if (custom != t.cells.end() && custom->second.colour) ink = *custom->second.colour;
            show(cr, *cells[c], x[c] + (c == 0 ? 0 : CELL_PAD_X), y_ + CELL_PAD_Y, ink);
        }
        y_ += h;
    };

    // The header is laid out once and reused each time it is redrawn at the top of a new page.
    const auto header = cell_layouts(0);
    const double header_h = height_of(header);
    auto draw_header = [&] {
        draw_row(0, header, header_h);
        rule(cr, LEFT, right, y_, 0.9, INK);
    };

    // The header never ends a page alone: it goes with the first body row.
    double first_h = t.rows.size() > 1 ? height_of(cell_layouts(1)) : 0;
    need(header_h + first_h);
    draw_header();
    for (std::size_t r = 1; r < t.rows.size(); ++r) {
        auto cells = cell_layouts(r);
        double h = height_of(cells);
        bool total = t.footer && r == last;
        // A body row that does not fit starts a new page with the header drawn again above it; the
        // row is then drawn even if it is still too tall.
        if (y_ + h > PAGE_H - BOTTOM) {
            new_page();
            draw_header();
        }
        // The total row gets a 0.9 pt rule above and a 1.6 pt rule below. Hairlines separate the
        // other rows, but none is drawn under the row just before the total, which gets the
        // total's own rule instead, and none under the last row.
        if (total) rule(cr, LEFT, right, y_, 0.9, INK);
        draw_row(r, cells, h);
        if (total) rule(cr, LEFT, right, y_, 1.6, INK);
        else if (r + 1 < t.rows.size() && !(t.footer && r + 1 == last)) rule(cr, LEFT, right, y_, 0.35, HAIR);
    }
}

// Save and restore undo any state the callback leaves behind. The cursor moves down by the
// declared height, whatever the callback actually drew.
void Document::drawing(double height, const std::function<void(cairo_t*, double, double, double)>& draw) {
    need(height);
    cairo_save(s_->cr);
    draw(s_->cr, LEFT, y_, TEXT_W);
    cairo_restore(s_->cr);
    y_ += height;
}

// A second call returns the path without writing again. Cairo flushes the PDF on
// cairo_surface_finish, so a write error shows up in the status read right after it. `open_` is
// cleared before anything can throw, so the destructor never touches the temporary file again.
fs::path Document::finish() {
    if (!open_) return path_;
    end_page();
    cairo_destroy(s_->cr);
    s_->cr = nullptr;
    cairo_surface_finish(s_->surface);
    cairo_status_t status = cairo_surface_status(s_->surface);
    cairo_surface_destroy(s_->surface);
    s_->surface = nullptr;
    open_ = false;
    std::error_code ec;
    if (status != CAIRO_STATUS_SUCCESS) {
        fs::remove(temp_, ec);
        throw OSError(fmt::format("could not write {}: {}", path_.string(), cairo_status_to_string(status)));
    }
    // The rename replaces an existing target. On failure, the temporary file is removed and the
    // old document stays as it was.
    fs::rename(temp_, path_, ec);
    if (ec) {
        fs::remove(temp_, ec);
        throw OSError(fmt::format("could not put {} in place: {}", path_.string(), ec.message()));
    }
    return path_;
}

// Hashes the text one byte at a time: each byte is xored into the 64-bit value, which is then
// multiplied, wrapping on overflow. The result is printed as 16 zero-padded lowercase hex digits,
// so equal text always gives an equal string.
std::string digest(std::string_view text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return fmt::format("{:016x}", h);
}

bool write_if_changed(const std::filesystem::path& pdf, const std::string& made_from,
                      const std::function<void(const std::filesystem::path&)>& build) {
    std::filesystem::path mark = pdf.parent_path() / fmt::format(".{}.fingerprint", pdf.filename().string());
    std::error_code ec;
    // The fingerprint is consulted only when the PDF exists; a fingerprint that cannot be read
    // causes a rebuild.
    if (std::filesystem::exists(pdf, ec)) {
        try {
            if (read_file(mark) == made_from) return false;
        } catch (const std::exception&) {
            // No fingerprint: the file's figures are unknown, so it is made again.
        }
    }
    std::filesystem::create_directories(pdf.parent_path(), ec);
    build(pdf);
    // The fingerprint is written only after `build` returns, so a build that throws writes no new
    // fingerprint.
    write_file_atomic(mark, made_from);
    return true;
}

}  // namespace brelvik::pdfshell
