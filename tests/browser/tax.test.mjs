// The Australian tax page built by the real server, for the sample eToro statement and for a
// mapped AUD account from a broker's CSV: every section with data, the year picker, no script error.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { BUILD, onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

let server;
afterEach(async () => { if (server) await server.stop(); server = null; });

async function fileInAustralia() {
  const r = await fetch(server.base + "/api/settings", {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: server.base },
    body: JSON.stringify({ jurisdiction: "AU" }),
  });
  assert.equal(r.status, 200);
}

const onTax = (fn) => onBuiltPage(server.base, "/tax", "Tax working papers", fn);

// Every section named in the in-page index is on the page once, and visible.
async function indexLeadsToSections(page) {
  const anchors = await page.$$eval(".secnav a[href^='#']", (as) => as.map((a) => a.getAttribute("href")));
  assert.ok(anchors.length >= 5, anchors.join(" "));
  for (const a of anchors) {
    assert.equal(await page.locator(a).count(), 1, `${a} is not on the page once`);
    assert.equal(await page.locator(a).isVisible(), true, `${a} is hidden`);
  }
}

async function shoot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.evaluate(() => document.querySelectorAll("section").forEach((e) => e.classList.add("inview")));
  await page.screenshot({ path: join(SCREENSHOTS, name), fullPage: true });
}

test("the sample eToro account's working papers show every section and the picker switches years", async () => {
  server = await startServer({ withAccount: true });
  await fileInAustralia();
  await onTax(async (page) => {
    await indexLeadsToSections(page);
    const years = await page.$$eval("#fypick option", (os) => os.map((o) => o.value));
    assert.ok(years.length >= 2, years.join(" "));
    const shown = await page.inputValue("#fypick");
    assert.match(await page.textContent("#a-cgt h2"), new RegExp("Capital gains, " + shown));
    assert.match(await page.textContent("#a-disp"), /CGT events\./);
    assert.match(await page.textContent("#a-other"), /Contracts for difference — revenue account/);
    assert.match(await page.textContent("#a-open"), /parcels still held, at cost in AUD/);
    assert.match(await page.textContent(".recon"), /entity INDIVIDUAL/);

    // Choosing a year loads that year's page, which the server renders from the same record.
    const other = years.find((y) => y !== shown);
    await Promise.all([page.waitForURL(new RegExp("fy=" + other)), page.selectOption("#fypick", other)]);
    assert.match(await page.textContent("#a-cgt h2"), new RegExp("Capital gains, " + other));
    assert.equal(await page.inputValue("#fypick"), other);
    assert.match(await page.textContent("header"), new RegExp(other));
    await indexLeadsToSections(page);
    await Promise.all([page.waitForURL(new RegExp("fy=" + shown)), page.selectOption("#fypick", shown)]);
    await shoot(page, "tax-etoro.png");
    // The year's working papers are offered as a file, sent as an attachment.
    const href = await page.getAttribute("#a-pdf a[data-download='taxpdf']", "href");
    assert.equal(href, "/reports/Tax%20working%20papers%20" + shown + ".pdf");
    const pdf = await fetch(server.base + href);
    assert.equal(pdf.status, 200);
    assert.match(pdf.headers.get("content-disposition") || "", /attachment/);
    assert.equal(Buffer.from(await pdf.arrayBuffer()).subarray(0, 5).toString(), "%PDF-");
  });
});

test("a mapped AUD account's working papers show its dividends and charges in its own currency", async () => {
  server = await startServer();
  execFileSync(join(BUILD, "brelvik_tax_fixture"), [server.root]);
  await fileInAustralia();
  await onTax(async (page) => {
    await indexLeadsToSections(page);
    assert.deepEqual(await page.$$eval("#fypick option", (os) => os.map((o) => o.value)), ["FY2023", "FY2024", "FY2025"]);
    assert.equal(await page.inputValue("#fypick"), "FY2025");
    const other = await page.textContent("#a-other");
    assert.match(other, /Net received \(1 payments\)90\.10/);
    assert.match(other, /not stated in this account's log/);
    assert.deepEqual(await page.$$eval("#a-other th", (ths) => ths.map((t) => t.textContent)),
                     ["Item", "AUD", "Item", "AUD", "Charge", "AUD"]);
    await Promise.all([page.waitForURL(/fy=FY2023/), page.selectOption("#fypick", "FY2023")]);
    assert.match(await page.textContent("#a-disp"), /VAS/);
    await shoot(page, "tax-aud.png");
  });
});
