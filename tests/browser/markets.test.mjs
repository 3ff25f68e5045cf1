// The markets page built by the real server from stand-ins for CNN's Fear & Greed data, the
// crypto index and Yahoo Finance's chart service.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { onBuiltPage, startServer, yahooChart as chart, SCREENSHOTS } from "./harness.mjs";

const rising = (t) => 100 * (1 + 0.3 * t) * (1 + 0.02 * Math.sin(t * 60));
const falling = (t) => 100 * (1 - 0.45 * t) * (1 + 0.03 * Math.sin(t * 40));
const FALLING = new Set(["EWJ", "XLE", "TLT", "MCHI"]);
const CNN = {
  fear_and_greed: { score: 22.4, rating: "extreme fear", timestamp: "2026-05-02T23:59:54+00:00",
    previous_close: 25.1, previous_1_week: 31, previous_1_month: 48.2, previous_1_year: 61.7 },
  market_momentum_sp125: { score: 12.0, rating: "extreme fear" },
  stock_price_strength: { score: 30.5, rating: "fear" },
  stock_price_breadth: { score: 55.0, rating: "neutral" },
  put_call_options: { score: 8.1, rating: "extreme fear" },
  market_volatility_vix: { score: 20.0, rating: "extreme fear" },
  junk_bond_demand: { score: 61.2, rating: "greed" },
  safe_haven_demand: { score: 18.9, rating: "extreme fear" },
};
function crypto() {
  const now = Math.floor(Date.now() / 1000);
  const data = [];
  for (let i = 0; i < 30; i++) data.push({ value: String(72 - i), value_classification: i === 0 ? "Greed" : "Neutral", timestamp: String(now - i * 86400) });
  return JSON.stringify({ name: "Fear and Greed Index", data, metadata: { error: null } });
}

let standIn, server;
const asked = [];

before(async () => {
  standIn = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    asked.push(path);
    res.setHeader("content-type", "application/json");
    if (path === "/index/fearandgreed/graphdata") return res.end(JSON.stringify(CNN));
    if (path === "/fng/") return res.end(crypto());
    const ticker = decodeURIComponent(path.replace("/v8/finance/chart/", ""));
    if (ticker === "^VIX") return res.end(chart(() => 22.1, 40));
    if (ticker === "^VIX3M") return res.end(chart(() => 20.4, 40));
    if (ticker === "SLV") {
      res.statusCode = 404;
      return res.end('{"chart":{"result":null,"error":{"code":"Not Found","description":"No data found"}}}');
    }
    res.end(chart(FALLING.has(ticker) ? falling : rising));
  });
  await new Promise((ok) => standIn.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${standIn.address().port}`;
  server = await startServer({ env: { BRELVIK_SERVICE_CNN_DATA: base, BRELVIK_SERVICE_CRYPTO_FNG: base, BRELVIK_SERVICE_YAHOO: base } });
});
after(async () => {
  await server.stop();
  await new Promise((ok) => standIn.close(ok));
});

test("sentiment and price statistics stand in separate sections, and the heatmap switches period", async () => {
  await onBuiltPage(server.base, "/markets", "Markets", async (page) => {
    const order = await page.$$eval(".wrap > section[id]", (ss) => ss.map((s) => s.id));
    assert.deepEqual(order, ["m-synth", "m-gauges", "m-heat", "m-pos", "m-yours", "m-all"]);

    // Sentiment: two dials and CNN's seven inputs; no price statistic among them.
    const gauges = page.locator("#m-gauges");
    assert.equal(await gauges.locator(".gauge").count(), 2);
    assert.match(await gauges.locator(".gauge").first().textContent(), /22\.4\s*Extreme Fear/);
    assert.match(await gauges.textContent(), /week ago 31 · month ago 48 · year ago 62/);
    assert.equal(await gauges.locator("table tbody tr").count(), 7);
    assert.doesNotMatch(await gauges.textContent(), /Off 52w high|30-day realised|12 months/);

    // Statistics: eighteen areas by group (silver had no prices, and says so); no sentiment words.
    const all = page.locator("#m-all");
    assert.equal(await all.locator("tbody tr:not(.grp)").count(), 18);
    assert.deepEqual(await all.locator("tr.grp").allTextContents(), ["Regions", "Sectors", "Assets"]);
    assert.match(await all.textContent(), /No prices came back for Silver \(/);
    assert.doesNotMatch(await all.textContent(), /Fear|Greed|sentiment is/);
    const japan = await all.locator("tr:has(td:text-matches('^Japan'))").textContent();
    assert.match(japan, /deeply down|down/);

    // The observations read the figures: extreme fear, crypto far apart, the VIX curve inverted.
    const obs = await page.locator("#m-synth .obs").textContent();
    assert.match(obs, /US equity sentiment is at an extreme\./);
    assert.match(obs, /Equities and crypto disagree sharply\./);
    assert.match(obs, /Hedging costs more now than later\./);
    assert.match(await page.textContent("#m-pos"), /22\.1 \/ 20\.4/);

    // No account: no weights column, said in words.
    assert.match(await page.textContent("#m-yours"), /No weights by area/);

    // The heatmap: one month first; another tab shows only its own panel.
    const visible = () => page.$$eval("#m-heat .heatpanel", (ps) => ps.filter((p) => !p.hidden).map((p) => p.dataset.period));
    assert.deepEqual(await visible(), ["r1m"]);
    await page.click("#m-heat button:text-is('3 months')");
    assert.deepEqual(await visible(), ["r3m"]);
    assert.equal(await page.getAttribute("#m-heat button:text-is('3 months')", "aria-selected"), "true");
    assert.equal(await page.getAttribute("#m-heat button:text-is('1 month')", "aria-selected"), "false");
    const tiles = await page.$$eval("#m-heat .heatpanel[data-period=r3m] .tiles:first-of-type .tile .tv", (ts) => ts.map((t) => t.textContent));
    assert.ok(tiles.length >= 6, tiles.join(" "));

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await page.screenshot({ path: join(SCREENSHOTS, "markets.png"), fullPage: true });
  });
  for (const p of ["/index/fearandgreed/graphdata", "/fng/", "/v8/finance/chart/SPY", "/v8/finance/chart/%5EVIX3M"])
    assert.ok(asked.includes(p), p + " was not asked for: " + asked.join(" "));
});

test("with an account loaded, the owner's weights by area stand beside the statistics", async () => {
  const base = `http://127.0.0.1:${standIn.address().port}`;
  const mine = await startServer({ withAccount: true,
    env: { BRELVIK_SERVICE_CNN_DATA: base, BRELVIK_SERVICE_CRYPTO_FNG: base, BRELVIK_SERVICE_YAHOO: base } });
  try {
    await onBuiltPage(mine.base, "/markets", "Markets", async (page) => {
      const yours = page.locator("#m-yours table");
      const heads = await yours.locator("th").allTextContents();
      assert.deepEqual(heads, ["Area", "Weight", "Cost base AUD", "1 month", "3 months", "Off 52w high", "Trend"]);
      const rows = await yours.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
      assert.ok(rows.length >= 2, JSON.stringify(rows));
      const weights = rows.map((r) => parseFloat(r[1]));
      assert.ok(Math.abs(weights.reduce((a, b) => a + b, 0) - 100) < 0.5, JSON.stringify(rows));
      assert.deepEqual([...weights].sort((a, b) => b - a), weights);
      const us = rows.find((r) => r[0] === "United States");
      assert.ok(us, JSON.stringify(rows));
      assert.match(us[3], /^[+\u2212]\d+\.\d%$/);
    });
  } finally {
    await mine.stop();
  }
});
