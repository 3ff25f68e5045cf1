/*
 * Builds one year's tax working-papers PDF from a gathered Pack and decides when that file needs
 * writing. build_pdf finds the year in the pack and writes a fixed run of sections through one
 * pdfshell::Document: the basis of preparation, the capital gains summary, disposal rows, CFDs,
 * dividends, fees when there are any, open parcels, the trader-or-investor question, what is not
 * modelled, and an unrealised schedule when the pack holds one. fingerprint hashes the pack fields
 * the PDF is built from. ensure gives that digest and a callback running build_pdf to
 * pdfshell::write_if_changed under the name from file_name. existing reports which years already
 * have that file in a folder.
 */
#include "tax/working_papers.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "account/brokers.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "tax/pdfshell.hpp"
#include "tax/tax_pack.hpp"

namespace fs = std::filesystem;

namespace brelvik::working_papers {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;
using pdfshell::escape;
using pdfshell::money;
using tax::Pack;

// A figure read back from a kept map may be not-a-number: unknown, so printed as unknown.
std::optional<double> known(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

// Section headings: the number, a space, a non-breaking space and a space, the words.
std::string heading(int n, std::string_view words) { return fmt::format("{} \xC2\xA0 {}", n, words); }

// A missing figure prints as n/a instead of zero, so unknown stays distinct from nil; sign is
// passed unchanged to money.
std::string amount(std::optional<double> v, bool sign = false) { return v ? money(*v, sign) : "n/a"; }

// Unit counts go through grouped_trimmed with four places, so fractional holdings keep up to four
// decimals.
std::string units(double v) { return grouped_trimmed(v, 4); }

// Unlike amount, a missing count prints as 0, not n/a.
std::string count(std::optional<double> n) { return grouped(n.value_or(0.0), 0); }

}  // namespace

// build_pdf's caller ensure and the lookup in existing both use this name, so changing it stops
// existing from finding files already written under the old one.
std::string file_name(std::string_view year) { return fmt::format("Tax working papers {}.pdf", year); }

// Throws ValueError when the pack has no entry for the year; otherwise returns what d.finish()
// gives back.
std::filesystem::path build_pdf(const Pack& g, std::string_view year, const std::filesystem::path& path) {
    const tax::Year* found = g.find(year);
    if (!found) throw ValueError(fmt::format("{} has no disposals in the gathered record.", year));
    const tax::Year& y = *found;
    // A pack with no currency is labelled USD; every account-currency label and both AUD checks
    // further down use this value.
    const std::string ccy = g.currency.empty() ? "USD" : g.currency;
    // The broker as the owner knows it ("eToro"), not its key.
    const std::string broker = g.broker == "imported" ? "" : brokers::display_name(g.broker);
    const std::string& generated = g.generated;

    // The last field joins the first ten characters of generated_iso to characters 11 to 15 with a
    // T, giving the date part followed by hours and minutes; a non-empty generated_iso shorter
    // than 11 characters makes substr throw std::out_of_range.
    pdfshell::Meta meta{fmt::format("Tax working papers {}", year), fmt::format("Australian tax working papers, {}", year),
                        fmt::format("Brelvik tax working papers  |  {}  |  prepared {}  |  not tax advice", year, generated),
                        g.generated_iso.empty() ? "" : g.generated_iso.substr(0, 10) + "T" + g.generated_iso.substr(11, 5)};
    pdfshell::Document d(path, meta);

    // Heading and the basis of preparation.
    d.paragraph("BRELVIK \xC2\xA0\xC2\xB7\xC2\xA0 WORKING PAPERS", "eyebrow");
    d.paragraph(escape(fmt::format("Australian tax working papers, {}", year)), "h1");
    d.paragraph(escape(fmt::format("{} account, reported in AUD \xC2\xB7 prepared {} \xC2\xB7 source: {}",
                                   broker.empty() ? "Imported" : broker, generated, g.source)),
                "small");
    d.spacer(9);
    const tax::Disposals& disposals = y.disposals;
    // Only the first listed method is shown, and an empty list is reported as FIFO.
    std::string method = disposals.method.empty() ? "FIFO" : disposals.method[0];
    std::optional<double> stated = g.stated_pnl;
    // reconciles has three states: absent means no closing balance to compare against, and true
    // and false pick the other two wordings.
    std::string recon = !g.reconciles ? "this export carries no closing balance, so there is nothing to reconcile against"
                        : *g.reconciles ? "reconciles to the source statement"
                                        : "DOES NOT reconcile to the source statement";
    // The discount is held as a fraction and printed as a percentage, so 0.5 prints as 50.00%; a
    // NaN discount prints as 0.00%.
    d.table(pdfshell::tbl({{"Basis of preparation", ""},
                           {"Entity type", escape(g.entity)},
                           {"CGT discount applied", fmt::format("{:.2f}%", known(g.discount).value_or(0.0) * 100.0)},
                           {"Parcel selection method", escape(method)},
                           {"Closed-position profit, computed", escape(ccy) + " " + amount(known(g.computed_pnl))},
                           {"Closed-position profit, per statement", stated ? escape(ccy) + " " + money(*stated) : "n/a"},
                           {"Reconciliation", recon}},
                          {70, 104}));

    // 1 Capital gains.
    const taxengine::CgtSummary& c = y.cgt;
    d.paragraph(heading(1, "Capital gains \xE2\x80\x94 shares, ETFs and crypto"), "h2");
    d.paragraph("Capital account only. Contracts for difference are excluded entirely and appear at section 3. Losses are "
                "applied against undiscounted gains before discounted ones, which is the taxpayer-favourable ordering.");
    // losses is the gross capital loss and carried the part not absorbed, so the row shows only
    // what was used: losses 1000 with 300 carried show -700.
    double losses = known(c.capital_losses).value_or(0.0), carried = known(c.loss_carried_forward).value_or(0.0);
    d.table(pdfshell::tbl({{"", "AUD"},
                           {"Gross discountable gains", amount(known(c.discountable_gains))},
                           {"Gross other gains (held under 12 months)", amount(known(c.other_gains))},
                           {"Capital losses applied", money(-(losses - carried))},
                           {"CGT discount applied", money(-known(c.discount_applied).value_or(0.0))},
                           {"Net capital gain", amount(known(c.net_capital_gain))}},
                          {120, 54}, 1, true));
    // The note appears only when some loss is carried forward.
    if (carried > 0)
        d.paragraph(fmt::format("Net capital loss carried forward: AUD {}. Carried-forward losses are not applied "
                                "automatically to later years in this working paper.",
                                money(carried)),
                    "small");

    // 2 Disposals.
    d.paragraph(heading(2, "Disposals in detail"), "h2");
    // Disposals are read as parallel columns indexed by row, so every column used below must hold
    // at least n entries.
    const std::size_t n = disposals.size();
    if (n == 0) {
        d.paragraph("No CGT events in this year.");
    } else {
        d.paragraph(fmt::format("{} CGT events. Each row is one parcel: a single sale that draws on several parcels "
                                "appears several times, which is what the legislation requires.",
                                grouped(static_cast<double>(n), 0)));
        std::vector<std::vector<std::string>> rows = {
            {"Asset", "Acquired", "Disposed", "Days", "Qty", "Proceeds", "Cost base", "Gain", "Disc"}};
        // One header row is already in, plus n parcel rows and one total row, hence n + 2.
        rows.reserve(n + 2);
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // A NaN gain counts as zero in both its row and the total, so the total sums known
            // gains only.
            double gain = known(disposals.gross_gain[i]).value_or(0.0);
            total += gain;
            rows.push_back({escape(disposals.symbol[i]), escape(disposals.acquired_date[i]),
                            escape(disposals.disposal_date[i]), count(static_cast<double>(disposals.days_held[i])),
                            units(known(disposals.quantity[i]).value_or(0.0)),
                            money(known(disposals.proceeds[i]).value_or(0.0)),
                            money(known(disposals.cost_base[i]).value_or(0.0)), money(gain),
                            disposals.discount_eligible[i] ? "yes" : "-"});
        }
        // Only the gain column is totalled; proceeds and cost base are left blank in the total
        // row.
        rows.push_back({"Total", "", "", "", "", "", "", money(total), ""});
        d.table(pdfshell::tbl(std::move(rows), {20, 21, 21, 12, 20, 23, 23, 22, 12}, 1, true));
    }

    // 3 CFDs.
    d.page_break();
    d.paragraph(heading(3, "Contracts for difference \xE2\x80\x94 revenue account"), "h2");
    // A missing CFD count prints as 0 and a NaN profit as 0, so an unknown CFD year reads as none.
    d.paragraph(fmt::format(
        "{} CFD positions closed in {}, net {} {}. Under TR 2005/15 these are ordinary income under s 6-5 or deductible "
        "under s 8-1, and s 118-20 ITAA 1997 excludes them from the CGT provisions altogether. No discount applies at any "
        "holding period. Losses may be subject to the Division 35 non-commercial loss rules. They are excluded from every "
        "figure in sections 1 and 2.",
        count(y.cfd_n), escape(year), escape(ccy), money(known(y.cfd_profit).value_or(0.0), true)));

    // 4 Dividends.
    d.paragraph(heading(4, "Dividend income and withholding tax"), "h2");
    // net is checked for NaN and wht is used as stored; gross is shown only when both are known,
    // so a net of 850 with 150 withheld shows 1000.
    std::optional<double> net = known(y.div_net), wht = y.div_wht;
    d.table(pdfshell::tbl({{"", escape(ccy)},
                           {fmt::format("Net dividends received ({} payments)", count(y.div_n)), amount(net)},
                           {"Withholding tax deducted at source", wht ? money(*wht) : "not stated"},
                           {"Gross dividends", net && wht ? money(*net + *wht) : "n/a"}},
                          {120, 54}, 1, true));
    // The translation sentence is appended only when the account currency is not AUD.
    d.paragraph(fmt::format("Withholding tax deducted at source may support a foreign income tax offset under Division "
                            "770.{}",
                            ccy == "AUD" ? ""
                                         : fmt::format(" Amounts are in {} as reported by the broker and require "
                                                       "translation under Subdivision 960-C.",
                                                       escape(ccy))),
                "small");

    // 5 Fees, only when there are any; the numbering does not close up.
    const std::vector<tax::Charge>& fees = y.fees;
    if (!fees.empty()) {
        d.paragraph(heading(5, "Fees and adjustments"), "h2");
        std::vector<std::vector<std::string>> rows = {{"Charge", escape(ccy)}};
        for (const tax::Charge& f : fees) rows.push_back({escape(f.kind), money(known(f.amount).value_or(0.0), true)});
        // The total row shows fee_total as the pack recorded it rather than a sum of the rows
        // above.
        rows.push_back({"Total", money(known(y.fee_total).value_or(0.0), true)});
        d.table(pdfshell::tbl(std::move(rows), {120, 54}, 1, true));
    }

    // 6 Open parcels.
    d.page_break();
    const Json& parcels = g.parcels;
    d.paragraph(heading(6, "Open parcels at the date of this report"), "h2");
    d.paragraph(fmt::format("{} parcels still held, carried at cost in AUD. Acquisition dates drive the 12-month discount "
                            "test on any future disposal.",
                            grouped(static_cast<double>(parcels.size()), 0)));
    // The sentence with the parcel count prints even for zero parcels; only the table is skipped.
    if (!parcels.empty()) {
        std::vector<std::vector<std::string>> rows = {{"Asset", "Acquired", "Units", "Cost/unit AUD", "Cost base AUD"}};
        double total = 0.0;
        for (const Json& p : parcels) {
            // A parcel with no cost_base still gets a row and adds nothing to the total.
            total += num(p, "cost_base").value_or(0.0);
            rows.push_back({escape(str(p, "symbol")), escape(str(p, "acquired_date")),
                            units(num(p, "quantity_left").value_or(0.0)), grouped(num(p, "cost_base_per_unit").value_or(0.0), 4),
                            money(num(p, "cost_base").value_or(0.0))});
        }
        rows.push_back({"Total", "", "", "", money(total)});
        d.table(pdfshell::tbl(std::move(rows), {26, 24, 32, 32, 34}, 1, true));
    }

    // 7 The characterisation question.
    d.page_break();
    d.paragraph(heading(7, "For your attention: share trader or share investor?"), "h2");
    d.paragraph("<b>Everything in sections 1 and 2 assumes capital account. That assumption has not been tested and it is "
                "the single largest uncertainty in this pack.</b>");
    d.paragraph(fmt::format(
        "The account shows {} closed positions with a median holding period of {} days, of which {} are contracts for "
        "difference already treated as revenue account. On those facts the frequency, volume and short holding periods are "
        "at least arguable indicators of carrying on a business of trading, in which case the shares and crypto would also "
        "move to revenue account, trading stock rules would apply, and no CGT discount would be available on any of it.",
        count(static_cast<double>(g.n_positions)), fmt::format("{:.0f}", known(g.median_days).value_or(0.0)), count(g.n_cfd)));
    d.paragraph("The distinction turns on the whole factual matrix, including intention and the degree of system and "
                "organisation, not on the counts alone. It is a judgement for you, not for this software, and the figures in "
                "sections 1 and 2 should not be filed until it is settled.");

    // 8 What is not modelled.
    d.paragraph(heading(8, "What is not modelled"), "h2");
    d.paragraph("<b>AMIT cost base net adjustments.</b> Applied where they have been entered, and only there. They come from "
                "AMMA statements, which no broker export carries, so a cost base without one stays at purchase price: "
                "incomplete rather than wrong.");
    d.paragraph("<b>Wash sales, off-market buybacks and demergers.</b> Not detected or adjusted for.");
    // Both currency notes hang on ccy, so an AUD account gets neither.
    if (ccy != "AUD")
        d.paragraph(fmt::format("<b>Division 775 foreign currency gains.</b> The account is denominated in {}; forex "
                                "realisation events have not been considered.",
                                escape(ccy)));
    // An account kept in AUD has nothing to translate, so the sentence would state something untrue.
    if (ccy != "AUD")
        d.paragraph("<b>Currency translation.</b> Cost base uses the RBA daily rate on the acquisition date and proceeds the "
                    "rate on the disposal date, per Subdivision 960-C. A single annual average has not been used.");

    // The unrealised schedule, when it could be built.
    const Json& u = g.unrealised;
    // Only an ok flag that is present and true builds the schedule; value falls back to false when
    // the key is absent.
    if (u.value("ok", false) == true) {
        const Json& t = at(u, "totals");
        d.page_break();
        d.paragraph("Schedule \xE2\x80\x94 unrealised position", "h2");
        d.paragraph(fmt::format("Every open parcel valued at Yahoo's price and the RBA rate of {}, split by whether it has "
                                "passed the 12-month discount line. Three buckets, not netted: loss-against-gain ordering "
                                "belongs to a real disposal. Nothing here enters the financial-year figures in this pack.",
                                escape(str(u, "asof"))));
        d.spacer(6);
        std::vector<std::vector<std::string>> rows = {
            {"Holding", "Parcels", "Cost base AUD", "Value AUD", "Gain, eligible", "Gain, not yet", "Loss"}};
        // Each holding's figures come from its own entry in the map; a missing money field prints
        // as 0.
        for (const Json& r : list(u, "rows"))
            rows.push_back({escape(str(r, "symbol")), count(num(r, "parcels")), money(num(r, "cost").value_or(0.0)),
                            money(num(r, "mkt").value_or(0.0)), money(num(r, "gain_disc").value_or(0.0)),
                            money(num(r, "gain_no").value_or(0.0)), money(num(r, "loss").value_or(0.0))});
        // The parcel total is read from n_parcels in the map, not counted from the rows above.
        rows.push_back({"Total", count(num(u, "n_parcels")), money(num(t, "cost").value_or(0.0)),
                        money(num(t, "mkt").value_or(0.0)), money(num(t, "gain_disc").value_or(0.0)),
                        money(num(t, "gain_no").value_or(0.0)), money(num(t, "loss").value_or(0.0))});
        d.table(pdfshell::tbl(std::move(rows), {28, 15, 25, 25, 25, 25, 20}, 1, true));
        d.spacer(6);
        std::string after = fmt::format("On capital account the eligible gains would reduce to {} after the discount, before "
                                        "losses; on revenue account no discount applies.",
                                        money(num(t, "after_discount").value_or(0.0)));
        // Unpriced holdings are named, comma separated, after the discount sentence; when there
        // are none no extra sentence is added.
        std::vector<std::string> unpriced;
        for (const Json& s : list(u, "unpriced")) unpriced.push_back(escape(str(s)));
        if (!unpriced.empty()) {
            std::string joined;
            for (const auto& s : unpriced) joined += (joined.empty() ? "" : ", ") + s;
            after += " Unpriced and excluded, never zeroed: " + joined + ".";
        }
        d.paragraph(after, "small");
    }

    d.spacer(10);
    d.paragraph("Prepared by a personal record-keeping tool, from the broker statement named above. It is not tax advice and "
                "has not been prepared by a registered tax agent. Every figure should be checked before it is relied upon.",
                "small");
    // ensure's callback discards this return value, so only direct callers of build_pdf see it.
    return d.finish();
}

// A year missing from the pack hashes as null instead of throwing, unlike build_pdf, so a digest
// exists for any year name.
std::string fingerprint(const Pack& g, std::string_view year) {
    // Written as the pack map writes these parts, so a file made before the pack was a record
    // keeps its fingerprint.
    const tax::Year* y = g.find(year);
    // generated and generated_iso are not hashed, so two packs that differ only in when they were
    // prepared give the same digest; a field the PDF shows that is not listed here cannot change
    // the digest.
    Json basis = {{"parcels", g.parcels},         {"entity", g.entity},
                  {"discount", g.discount},       {"stated_pnl", or_null(g.stated_pnl)},
                  {"computed_pnl", g.computed_pnl}, {"reconciles", or_null(g.reconciles)},
                  {"n_positions", g.n_positions}, {"n_cfd", g.n_cfd},
                  {"median_days", g.median_days}, {"unrealised", g.unrealised},
                  {"source", g.source},           {"broker", g.broker},
                  {"currency", g.currency},       {"year", y ? tax::to_json(*y) : Json(nullptr)}};
    return pdfshell::digest(basis.dump());
}

// Returns what write_if_changed reports; build_pdf runs only inside the callback, on the path
// write_if_changed passes, so a year without disposals throws from there.
bool ensure(const Pack& g, std::string_view year, const fs::path& folder) {
    return pdfshell::write_if_changed(folder / file_name(year), fingerprint(g, year),
                                      [&](const fs::path& pdf) { build_pdf(g, year, pdf); });
}

// Years in g.fys whose file is in folder map to that file name; years without one are left out of
// the object.
Json existing(const Pack& g, const fs::path& folder) {
    Json out = Json::object();
    // The error_code overload of exists returns false instead of throwing on a filesystem error,
    // so that year is simply left out.
    std::error_code ec;
    for (const std::string& fy : g.fys) {
        std::string name = file_name(fy);
        if (fs::exists(folder / name, ec)) out[fy] = name;
    }
    return out;
}

}  // namespace brelvik::working_papers
