// The decision journal on the portfolio page, and the marks on the value chart, with the real
// server over the sample account, a weekly value history ending today, and stand-ins for the
// RBA's decisions page, the FOMC calendar and the New York Fed's target ranges (the files the
// C++ tests read, in each service's own layout).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

const FIXTURES = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/annotations");
const ANSWERS = {
  "/statistics/cash-rate/": ["text/html", "rba_cash_rate.html"],
  "/monetarypolicy/fomccalendars.htm": ["text/html", "fomccalendars.htm"],
  "/api/rates/unsecured/effr/search.json": ["application/json", "effr_search.json"],
};

// Weekly points from January 2025 to today, with one fall of about 20% in the middle of 2025.
const iso = (d) => d.toISOString().slice(0, 10);
const today = new Date();
const dates = [];
for (let d = new Date(Date.UTC(today.getFullYear(), today.getMonth(), today.getDate())); iso(d) >= "2025-01-05";
     d = new Date(d.getTime() - 7 * 86400000)) dates.unshift(iso(d));
const values = dates.map((date, k) => (date >= "2025-06-01" && date < "2025-09-01" ? 800 : 1000 + k));
// The fall runs from the last peak (1000 + its week) down to 800.
const FALL = `${Math.round((1 - 800 / Math.max(...values.filter((v, k) => dates[k] < "2025-06-01"))) * 100)}% below peak`;
const history = {
  series: dates.map((date, k) => ({ date, value: values[k], realised: 900, deposited: 900 })),
  drawdown: null,
  reconciles: null,
};

let standIn, server;
before(async () => {
  standIn = createServer((req, res) => {
    const answer = ANSWERS[new URL(req.url, "http://x").pathname];
    if (!answer) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { "Content-Type": answer[0] });
    res.end(readFileSync(join(FIXTURES, answer[1])));
  });
  await new Promise((r) => standIn.listen(0, "127.0.0.1", r));
  const at = `http://127.0.0.1:${standIn.address().port}`;
  server = await startServer({
    withAccount: true,
    env: { BRELVIK_SERVICE_RBA: at, BRELVIK_SERVICE_FED: at, BRELVIK_SERVICE_NY_FED: at },
  });
  writeFileSync(join(server.root, "data", "history.json"), JSON.stringify(history));
});
after(async () => {
  await server.stop();
  await new Promise((r) => standIn.close(r));
});

const toggles = (page) => page.$$eval("#s-history .anntog",
  (bs) => bs.map((b) => [b.getAttribute("data-ann"), b.textContent, b.disabled, b.getAttribute("aria-pressed")]));
const drawn = (page) => page.evaluate(() => {
  const o = V.get("cHist").getOption();
  return { panes: o.grid.length, lines: o.series.map((s) => s.name),
           marks: ((o.series[0].markLine || {}).data || []).map((m) => [m.xAxis, m.label.formatter()]) };
});
// The page after a form's answer: the reload may pass through the building page first.
const rebuilt = (page, selector) => page.waitForSelector(selector, { timeout: 60000 });

test("a decision recorded and reviewed through the forms shows in the section and on the value chart", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    // Nothing recorded: the section says how it works and offers the form.
    const section = page.locator("#s-journal");
    assert.equal(await section.locator("h2").textContent(), "Decisions");
    assert.match(await section.textContent(), /Nothing recorded yet\..*How it works.*falsifier/s);
    assert.deepEqual(await page.$$eval("nav a[href^='#s-']", (as) => as.map((a) => a.getAttribute("href")).slice(0, 3)),
                     ["#s-money", "#s-history", "#s-journal"]);

    // The banks' decisions draw a third pane; the falls are the account's own.
    let t = await toggles(page);
    assert.equal(t[0][0], "policy");
    assert.match(t[0][1], /^Policy rates \(\d+ decisions\)$/);
    assert.equal(t[0][2], false);
    assert.deepEqual(t.slice(1), [["falls", "Worst falls (1)", false, "true"], ["journal", "Your decisions (none yet)", true, "false"]]);
    assert.match(await page.textContent("#s-history .annnote"), /RBA and FOMC decisions come from the banks' own records/);
    let d = await drawn(page);
    assert.equal(d.panes, 3);
    assert.ok(d.lines.includes("RBA cash rate") && d.lines.includes("Fed target, upper"), d.lines.join());
    assert.deepEqual(d.marks.map((m) => m[1]), [FALL]);
    const listed = await page.$$eval(".annlist li a", (as) => as.map((a) => [a.textContent, a.getAttribute("href")]));
    assert.ok(listed.some(([text, href]) => text === "RBA \u221225bp to 3.60%" && /^https?:\/\//.test(href)), JSON.stringify(listed));

    // The form asks the console's questions; the browser refuses a missing falsifier before sending.
    await page.click("#j-record summary");
    await page.fill("#jr-symbol", "nvda");
    await page.selectOption("#jr-action", "BUY");
    await page.fill("#jr-thesis", "Datacentre demand keeps compounding <b>for years</b>.");
    await page.fill("#jr-horizon", "6");
    await page.fill("#jr-confidence", "7");
    await page.click("#jr-form button[type=submit]");
    assert.match(await page.textContent("#jr-msg"), /falsifier is needed/);

    await page.fill("#jr-falsifier", "Datacentre revenue growth below 20% for two quarters");
    await page.locator("#j-record").screenshot({ path: join(SCREENSHOTS, "journal-form.png") });
    await page.click("#jr-form button[type=submit]");
    await rebuilt(page, "#s-journal .jtable");

    assert.match(await page.textContent("#s-journal .lede"), /^1 recorded, 1 still open\./);
    const row = await page.$$eval("#s-journal .jtable tbody tr td", (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(row, ["BUY NVDA", iso(today), "7", "\u2014", "\u2014", "\u2014",
                           "Datacentre revenue growth below 20% for two quarters"]);
    t = await toggles(page);
    assert.deepEqual(t[2], ["journal", "Your decisions (1)", false, "true"]);
    d = await drawn(page);
    assert.deepEqual(d.marks.map((m) => m[1]), [FALL, "Buy NVDA"]);
    assert.equal(d.marks[1][0], dates[dates.length - 1]);

    // Each layer switches off and on, and the choice outlives the visit.
    await page.click("[data-ann=journal]");
    assert.deepEqual((await drawn(page)).marks.map((m) => m[1]), [FALL]);
    await page.click("[data-ann=falls]");
    assert.deepEqual((await drawn(page)).marks, []);
    await page.click("[data-ann=policy]");
    d = await drawn(page);
    assert.equal(d.panes, 2);
    assert.ok(!d.lines.includes("RBA cash rate"));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("brelvik.histann"))),
                     { policy: false, falls: false, journal: false });
    for (const k of ["policy", "falls", "journal"]) await page.click(`[data-ann=${k}]`);
    assert.equal((await drawn(page)).marks.length, 2);

    // Hovering the week of an FOMC meeting names the decision in the strip.
    // The chart is brought into view first: the pointer is placed in window coordinates, and the
    // panes share one pointer, so the middle of the box (clear of the sticky header) will do.
    const week = dates.find((x) => x >= "2026-03-18");
    await page.locator("#cHist").scrollIntoViewIfNeeded();
    const box = await page.locator("#cHist").boundingBox();
    const x = await page.evaluate((w) => V.get("cHist").convertToPixel({ xAxisIndex: 0 }, w), week);
    await page.mouse.move(box.x + x, box.y + box.height * 0.5);
    await page.waitForFunction((w) => document.querySelector("#histRead .rowhen").textContent === w, week,
                               { timeout: 5000 });
    assert.match(await page.textContent("#histRead .rovals"), /2026-03-18 Fed held at 3\.50–3\.75%/);

    // The review shows what was written at the time, then records against it.
    await page.click("#j-review summary");
    assert.equal(await page.textContent("#jv-thesis"), "Datacentre demand keeps compounding <b>for years</b>.");
    await page.check("input[name=triggered][value=yes]");
    await page.fill("#jv-outcome", "-4.5");
    await page.fill("#jv-score", "7");
    await page.fill("#jv-lesson", "Waited for a second quarter.");
    await page.click("#jv-form button[type=submit]");
    await rebuilt(page, "#s-journal .jtable");
    assert.match(await page.textContent("#s-journal .lede"), /^1 recorded, 0 still open\./);
    const reviewed = await page.$$eval("#s-journal .jtable tbody tr td", (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(reviewed.slice(3, 6), ["\u22124.5%", "triggered", "7/10"]);
    assert.match(await page.textContent("#s-journal"), /Average process score across 1 reviewed decisions: 7\.0\/10\. 1 had their falsifier trigger\./);
    for (const [id, name] of [["#s-journal", "journal-section"], ["#s-history", "journal-history"]]) {
      await page.locator(id).scrollIntoViewIfNeeded();
      await page.waitForTimeout(700);
      await page.locator(id).screenshot({ path: join(SCREENSHOTS, name + ".png") });
    }
  });
});
