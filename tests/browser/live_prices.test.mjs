// The portfolio page priced by the real server: its market-data client talks to a stand-in for
// Yahoo Finance's chart service, which knows every open holding of the sample statement but one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

// Six months of daily closes rising towards `last`, as the chart service answers for any range.
function chart(last, currency = "USD", days = 130) {
  const start = Math.floor(Date.now() / 86400000) - days + 1;
  const timestamp = [], close = [];
  for (let i = 0; i < days; i++) {
    timestamp.push((start + i) * 86400 + 14 * 3600 + 1800);
    close.push(+(last * (0.8 + 0.2 * (i / (days - 1))) * (1 + 0.03 * Math.sin(i / 5))).toFixed(6));
  }
  close[days - 1] = last;
  return JSON.stringify({ chart: { result: [{ meta: { currency, gmtoffset: -18000 }, timestamp,
    indicators: { quote: [{ close }], adjclose: [{ adjclose: close }] } }], error: null } });
}

const KNOWN = { "NVDA": 180, "AIXC": 30, "SHIB-USD": 0.000012, "VOO": 600 };
// Index funds with years of history, reaching back before the sample's first deposit.
const FUNDS = { "VOO": ["USD", 600], "VAS.AX": ["AUD", 110], "VDHG.AX": ["AUD", 70], "IVV.AX": ["AUD", 60] };
const asked = [];
let yahoo, server;

before(async () => {
  yahoo = createServer((req, res) => {
    const ticker = decodeURIComponent(new URL(req.url, "http://x").pathname.replace("/v8/finance/chart/", ""));
    asked.push(ticker);
    if (ticker in FUNDS) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(chart(FUNDS[ticker][1], FUNDS[ticker][0], 1500));
      return;
    }
    if (!(ticker in KNOWN)) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end('{"chart":{"result":null,"error":{"code":"Not Found","description":"No data found"}}}');
      return;
    }
    res.writeHead(200, { "content-type": "application/json" });
    res.end(chart(KNOWN[ticker]));
  });
  await new Promise((ok) => yahoo.listen(0, "127.0.0.1", ok));
  server = await startServer({ withAccount: true, env: { BRELVIK_SERVICE_YAHOO: `http://127.0.0.1:${yahoo.address().port}` } });
});
after(async () => {
  await server.stop();
  await new Promise((ok) => yahoo.close(ok));
});

test("holdings are valued at live prices, drawn with sparklines, and the unpriced one is named", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    const strip = await page.textContent(".tick.warn:has-text('Prices')");
    assert.match(strip, /^Prices \d+ live, just now — 1 unpriced: GOLD$/);
    const body = await page.textContent("body");
    assert.match(body, /Unpriced: GOLD \(Yahoo Finance gave no usable price for GOLD\)/);

    // The current view carries the live columns; the market value tile is in the live ink.
    const heads = await page.$$eval(".pfscope:not([hidden]) .pfpos th", (ths) => ths.map((t) => t.textContent));
    for (const h of ["Value USD", "Today", "Unrealised", "Return", "6 months"]) assert.ok(heads.includes(h), h + " in " + heads.join("|"));
    const tile = page.locator(".fig:has(.lbl:text-is('Market value')) .val");
    assert.equal(await tile.count(), 1);
    const [ink, live] = await tile.evaluate((el) => [getComputedStyle(el).color,
      getComputedStyle(document.body).getPropertyValue("--live").trim()]);
    const probe = await page.evaluate((c) => { const d = document.createElement("i"); d.style.color = c;
      document.body.append(d); const v = getComputedStyle(d).color; d.remove(); return v; }, live);
    assert.equal(ink, probe);
    assert.match(await page.textContent(".fig:has(.lbl:text-is('Unrealised')) .note"), /% on priced holdings/);

    // A sparkline per priced row, drawn with points; the unpriced row says so instead of a zero.
    const sparks = await page.$$eval(".pfscope:not([hidden]) .pfpos svg.spark polyline", (ps) => ps.map((p) => p.getAttribute("points")));
    assert.ok(sparks.length >= 3, `only ${sparks.length} sparklines`);
    for (const p of sparks) assert.ok(p.split(" ").length >= 4);
    const gold = await page.textContent(".pfscope:not([hidden]) .pfpos tr:has(td:text-is('GOLD'))");
    assert.match(gold, /no price/);

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.locator(".pfscope:not([hidden]) .pfpos").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, "portfolio-live.png"), fullPage: false });
  });
  // Tickers went to the stand-in percent-decoded as asked, and SHIBxM as the SHIB-USD pair.
  assert.ok(asked.includes("SHIB-USD") && asked.includes("GOLD"));
});

test("the deposits are replayed into each index fund, charted, and another ticker adds a row", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    const section = page.locator("#s-bench");
    assert.equal(await section.locator("h2").textContent(), "What if you had just bought the index?");
    const names = () => page.$$eval("#benchbody tr", (trs) => trs.map((tr) => tr.cells[0].textContent));
    const first = await names();
    assert.equal(first[0], "Your account");
    assert.equal(first.length, 4, first.join(" | "));
    assert.match(await section.textContent(), /The account is ahead|would have done better/);
    await page.waitForFunction(() => document.querySelectorAll("#cBench svg path").length >= 4);

    // Another fund is looked up as written in capitals, and its row carries the same columns.
    await page.fill("#benchTicker", " ivv.ax ");
    await page.click("#benchGo");
    await page.waitForFunction(() => document.querySelectorAll("#benchbody tr").length === 5);
    const added = await page.$eval("#benchbody tr:last-child", (tr) => [...tr.cells].map((td) => td.textContent));
    assert.equal(added[0], "IVV.AX IVV.AX");
    assert.match(added[4], /^[+\u2212]\d+\.\d\d%\/yr$/);
    assert.equal(await page.textContent("#benchNote"), "");
    assert.equal(await page.inputValue("#benchTicker"), "");

    // What cannot be compared is said in words, and the table stays as it was.
    for (const [typed, says] of [["A B", /^That does not look like a ticker\.$/], ["NOPE", /^Yahoo returned no benchmark history at all \(NOPE/]]) {
      await page.fill("#benchTicker", typed);
      await page.press("#benchTicker", "Enter");
      await page.waitForFunction(() => !/^(|valuing .*)$/.test(document.getElementById("benchNote").textContent));
      assert.match(await page.textContent("#benchNote"), says);
    }
    assert.equal((await names()).length, 5);
    mkdirSync(SCREENSHOTS, { recursive: true });
    await section.scrollIntoViewIfNeeded();
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await section.screenshot({ path: join(SCREENSHOTS, "portfolio-benchmark.png") });
  });
  assert.ok(asked.includes("VAS.AX") && asked.includes("IVV.AX"));
});
