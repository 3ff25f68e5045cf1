// The United Kingdom tax page built by the real server for a pound account that came in through
// the mapping screen: the year against its exempt amount with the October 2024 rate change, one
// sale matched under all three rules, the pools, and the working papers read back as text.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onBuiltPage, openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

let server, files;
afterEach(async () => {
  if (server) await server.stop();
  if (files) rmSync(files, { recursive: true, force: true });
  server = files = null;
});

// Every disposal falls in 2024/25: VOD sells on the day of a purchase, 17 days before another
// and out of the pool; LLOY and AZN sell after 30 October 2024, when the rates rose.
const CSV = "Trade Date,Action,Ticker,Qty,Cost Each,Charges\n" +
  "12/02/2019,Buy,AZN,100,80.00,10\n" +
  "10/01/2023,Buy,VOD,1000,0.80,10\n" +
  "03/06/2024,Buy,VOD,500,0.90,5\n" +
  "03/06/2024,Sell,VOD,1200,1.00,5\n" +
  "20/06/2024,Buy,VOD,200,0.95,5\n" +
  "15/09/2024,Buy,LLOY,2000,0.50,10\n" +
  "02/12/2024,Sell,LLOY,2000,0.60,10\n" +
  "14/01/2025,Sell,AZN,100,120.00,10\n";

// A pound account can be imported only where the rate tables know the pound: a weekly table of
// Australian dollars per pound and per US dollar from 2018 to today.
function rateFile() {
  let csv = "Date,GBP,USD\n";
  for (let d = new Date("2018-01-01"); d <= new Date(); d.setDate(d.getDate() + 7))
    csv += d.toISOString().slice(0, 10) + ",1.9000,1.5000\n";
  mkdirSync(join(server.root, "data"), { recursive: true });
  writeFileSync(join(server.root, "data", "fx_rates.csv"), csv);
}

async function fileInTheUk() {
  const r = await fetch(server.base + "/api/settings", {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: server.base },
    body: JSON.stringify({ jurisdiction: "GB" }),
  });
  assert.equal(r.status, 200);
}

// The CSV through the Accounts page's chooser and mapping screen, as a pound account.
async function importThroughTheMappingScreen(path) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.tour.v1.accounts", "1"));
    await page.goto(server.base + "/accounts");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#drop")]);
    await chooser.setFiles(path);
    await page.waitForSelector("#upstatus .maptbl");
    await page.selectOption("select[data-field='price']", "Cost Each");
    await page.selectOption("#m-currency", "GBP");
    await page.fill("#m-account", "Share dealing");
    await page.click("#m-import");
    await page.waitForSelector("#upstatus.good");
    assert.match(await page.textContent("#upstatus"), /^Imported 8 of 8 rows\./);
  } finally {
    await browser.close();
  }
}

const text = (page, selector) => page.textContent(selector);

test("a pound account imported through the mapping screen gets the UK page and working papers", async () => {
  server = await startServer();
  files = mkdtempSync(join(tmpdir(), "brelvik-uk-"));
  const csv = join(files, "share-dealing.csv");
  writeFileSync(csv, CSV);
  rateFile();
  await fileInTheUk();
  await importThroughTheMappingScreen(csv);

  await onBuiltPage(server.base, "/tax", "Your tax position", async (page) => {
    const anchors = await page.$$eval(".secnav a[href^='#']", (as) => as.map((a) => a.getAttribute("href")));
    assert.deepEqual(anchors, ["#uk-summary", "#uk-matching", "#uk-pools", "#uk-notes"]);
    for (const a of anchors) assert.equal(await page.locator(a).isVisible(), true, `${a} is hidden`);
    assert.equal(await page.locator("#uk-currency").count(), 0);  // a pound account needs no conversion

    // 140 + 180 + 3,980 in gains, 3,000 exempt: 1,300 taxable, of which 140 before 30 October.
    const year = await text(page, "#uk-summary");
    assert.match(year, /The latest UK tax year that has ended: 2024\/25, running 6 April to 5 April\. 3 disposals\./);
    assert.match(year, /Gains4,300\.00GBP before losses/);
    assert.match(year, /Taxable1,300\.00GBP the figure a rate applies to/);
    const rates = await page.$$eval("#uk-summary tbody tr, #uk-summary tfoot tr",
      (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(rates, [
      ["Within the basic rate band", "06 Apr 2024 to 29 Oct 2024", "140.00", "10%", "14.00"],
      ["Within the basic rate band", "30 Oct 2024 to 05 Apr 2025", "1,160.00", "18%", "208.80"],
      ["Above it", "06 Apr 2024 to 29 Oct 2024", "140.00", "20%", "28.00"],
      ["Above it", "30 Oct 2024 to 05 Apr 2025", "1,160.00", "24%", "278.40"],
      ["Within the basic rate band, the year", "", "1,300.00", "", "222.80"],
      ["Above it, the year", "", "1,300.00", "", "306.40"],
    ]);

    // The VOD sale: same day, the purchase 17 days later, then the pool; named once.
    const slices = await page.$$eval("#uk-matching tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(slices.slice(0, 3).map((r) => r.slice(0, 4)), [
      ["VOD", "2024-06-03", "Same day", "500.0000"],
      ["", "", "30-day rule", "200.0000"],
      ["", "", "Section 104 pool", "500.0000"],
    ]);
    assert.deepEqual(slices.map((r) => r[0]).filter(Boolean), ["VOD", "LLOY", "AZN"]);
    const pools = await page.$$eval("#uk-pools tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(pools, [["VOD", "500.0000", "405.00", "0.8100"]]);
    assert.match(await text(page, "#uk-notes"), /The earliest transaction in this file is 2019-02-12;/);

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.evaluate(() => document.querySelectorAll("section").forEach((e) => e.classList.add("inview")));
    await page.screenshot({ path: join(SCREENSHOTS, "uk-tax.png"), fullPage: true });

    // The working papers: offered as a file, sent as an attachment, the page's figures inside.
    const link = page.locator("a[data-download='taxpdf']");
    assert.equal(await link.textContent(), "Download the working papers (PDF)");
    const href = await link.getAttribute("href");
    assert.equal(href, "/reports/Tax%20working%20papers%202024-25%20GB.pdf");
    const res = await fetch(server.base + href);
    assert.equal(res.status, 200);
    assert.match(res.headers.get("content-disposition") || "", /attachment/);
    const pdf = join(files, "papers.pdf");
    writeFileSync(pdf, Buffer.from(await res.arrayBuffer()));
    const papers = execFileSync("/usr/bin/pdftotext", ["-layout", pdf, "-"]).toString();
    for (const want of ["United Kingdom capital gains", "1 The year that has ended: 2024/25", "4,300.00", "1,300.00",
                        "222.80 in all", "306.40 in all", "Same day", "30-day rule", "Section 104 pool",
                        "Brelvik UK working papers | 2024/25", "4 What is not modelled, and what to check"])
      assert.ok(papers.includes(want), want + "\n" + papers);
    assert.ok(!papers.includes("not sterling"), papers);
  });
});
