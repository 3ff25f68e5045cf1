// The economy page built by the real server from stand-ins for the statistical services (their
// answers are the files the C++ tests read, in each service's own layout) and Yahoo's chart
// service; then with every service unreachable.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onBuiltPage, startServer, yahooChart, SCREENSHOTS } from "./harness.mjs";

const FIXTURES = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures");
const file = (name) => readFileSync(join(FIXTURES, name));

const ECB = {
  "FM/D.U2.EUR.4F.KR.DFR.LEV": "ecb_dfr.csv",
  "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_2Y": "ecb_sr_2y.csv",
  "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_5Y": "ecb_sr_5y.csv",
  "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_10Y": "ecb_sr_10y.csv",
  "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_30Y": "ecb_sr_30y.csv",
  "ICP/M.U2.N.000000.4.ANR": "ecb_hicp.csv",
  "LFSI/M.I9.S.UNEHRT.TOTAL0.15_74.T": "ecb_unemployment.csv",
};
const ABS = { "WPI": "abs_WPI.json", "CPI/3.999902": "abs_CPI_999902.json", "CPI/3.10001": "abs_CPI_10001.json",
  "LF/M13": "abs_LF_M13.json", "LF/M12": "abs_LF_M12.json" };

// The answer for one request, or nothing (404).
function answer(path) {
  let m;
  if (path.includes("/daily-treasury-rates.csv/")) return ["text/csv", file("economy/treasury_2026.csv")];
  if ((m = path.match(/^\/statistics\/tables\/csv\/([a-z0-9.]+)-data\.csv$/))) return ["text/csv", file(`economy/rba_${m[1]}.csv`)];
  if (path === "/statistics/cash-rate/") return ["text/html", file("annotations/rba_cash_rate.html")];
  if (path.startsWith("/v2/country/")) return ["application/json", file("economy/worldbank_growth.json")];
  if ((m = path.match(/^\/service\/data\/(.+)$/)) && ECB[m[1]]) return ["text/csv", file("economy/" + ECB[m[1]])];
  if (path === "/publicAPI/v2/timeseries/data/") return ["application/json", file("economy/bls.json")];
  if ((m = path.match(/^\/external\/datamapper\/api\/v1\/([A-Z_]+)\/AUS$/))) return ["application/json", file(`macro/imf_${m[1]}.json`)];
  if (path.startsWith("/rest/data/")) {
    const key = Object.keys(ABS).find((k) => path.startsWith("/rest/data/" + k));
    if (key) return ["application/json", file("macro/" + ABS[key])];
  }
  if ((m = path.match(/DSD_STES@DF_CLI,4\.1\/([A-Z]{3})\./))) return ["application/json", file(`macro/oecd_${m[1]}.json`)];
  if (path.endsWith("/data/ei_bsco_m")) return ["application/json", file("macro/eurostat_ei_bsco_m.json")];
  if (path.endsWith("/debt_to_penny")) return ["application/json", file("macro/debt_to_penny.json")];
  if (path.startsWith("/v8/finance/chart/")) {
    const ticker = decodeURIComponent(path.slice("/v8/finance/chart/".length));
    const falling = ticker === "AUDUSD=X" || ticker === "EWJ";
    return ["application/json", yahooChart((t) => (falling ? 0.7 - 0.08 * t : 50 + 20 * t) * (1 + 0.01 * Math.sin(t * 50)))];
  }
  return null;
}

const SERVICES = ["US_TREASURY", "RBA", "WORLD_BANK", "ECB_DATA", "BLS", "IMF", "ABS_DATA", "OECD", "EUROSTAT",
  "FISCAL_DATA", "YAHOO"];
let standIn, server;
const asked = [];

before(async () => {
  standIn = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    asked.push(path);
    req.resume();
    req.on("end", () => {
      const found = answer(path);
      if (!found) { res.statusCode = 404; return res.end("not here"); }
      res.setHeader("content-type", found[0]);
      res.end(found[1]);
    });
  });
  await new Promise((ok) => standIn.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${standIn.address().port}`;
  server = await startServer({ env: Object.fromEntries(SERVICES.map((s) => ["BRELVIK_SERVICE_" + s, base])) });
});
after(async () => {
  await server.stop();
  await new Promise((ok) => standIn.close(ok));
});

test("five regions, both curves drawn, the outlook with its projections marked, the depth table with its dates", async () => {
  await onBuiltPage(server.base, "/economy", "Economy", async (page) => {
    // Both curves and their spreads.
    assert.match(await page.textContent("#e-curve"), /US 2s10s spread[\s\S]*bp/);
    assert.ok(await page.locator("#cCurve svg path, #cCurve canvas").count() > 0, "the curve chart is not drawn");
    assert.ok(await page.locator("#e-curve tbody tr").count() >= 10);

    // Five regions through one panel; only the first shown until another is chosen.
    assert.equal(await page.locator("#e-regions [role=tab]").count(), 5);
    const shown = () => page.$$eval("#e-regions .rpanel", (ps) => ps.filter((p) => !p.hidden).map((p) => p.id));
    assert.deepEqual(await shown(), ["rp-au"]);
    assert.match(await page.textContent("#rp-au"), /Inflation, year-ended[\s\S]*as at/);
    // The cash-rate target read from the RBA's decisions table.
    assert.match(await page.textContent("#rp-au"), /RBA cash rate target[\s\S]*3\.60/);
    await page.click("#rt-cn");
    assert.deepEqual(await shown(), ["rp-cn"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("brelvik.region")), "cn");
    assert.match(await page.textContent("#rp-cn"), /Equity market/);

    // The outlook: every projected point is marked as such.
    assert.ok(await page.locator("#cIMF svg path, #cIMF canvas").count() > 0, "the outlook chart is not drawn");
    const kinds = await page.evaluate(() => {
      const imf = window.IMF;
      const boundary = imf.boundary;
      const out = { early: 0, late: 0, wrong: 0 };
      for (const s of Object.values(imf.series)) for (const pts of Object.values(s.regions)) for (const p of pts) {
        if (p.year < boundary && p.kind === "observed") out.early++;
        else if (p.year >= boundary && p.kind === "projected") out.late++;
        else out.wrong++;
      }
      return out;
    });
    assert.equal(kinds.wrong, 0, JSON.stringify(kinds));
    assert.ok(kinds.early > 0 && kinds.late > 0, JSON.stringify(kinds));
    await page.locator("#cIMF").hover();
    assert.match(await page.textContent("#e-outlook"), /projected/);

    // The depth table: rows from the ABS, Eurostat, the OECD and the Treasury, each with its period.
    const depth = await page.textContent("#e-depth");
    for (const s of ["Wage price index", "Consumer confidence", "Composite leading indicator", "Public debt"])
      assert.match(depth, new RegExp(s), s);
    assert.match(depth, /staleness budget/);

    assert.ok(await page.locator("#e-mkt tbody tr").count() >= 6);
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await page.screenshot({ path: join(SCREENSHOTS, "economy.png"), fullPage: true });
  });
  for (const p of ["/statistics/tables/csv/f2.1-data.csv", "/publicAPI/v2/timeseries/data/", "/v8/finance/chart/AUDUSD=X",
    "/external/datamapper/api/v1/NGDP_RPCH/AUS", "/services/api/fiscal_service/v2/accounting/od/debt_to_penny"])
    assert.ok(asked.includes(p), p + " was not asked for: " + asked.join(" "));
});

test("with no service reachable the page is still built and names what it could not fetch", async () => {
  // Under tests every address off this machine is refused at once: the network is gone.
  const offline = await startServer();
  try {
    await onBuiltPage(offline.base, "/economy", "Economy", async (page) => {
      const text = await page.textContent("body");
      assert.match(text, /Unavailable/);
      assert.match(text, /No macro source could be reached\./);
      for (const source of ["US Treasury yield curve", "RBA statistical tables", "Market prices", "Statistical agencies"])
        assert.match(text, new RegExp(source), source);
      mkdirSync(SCREENSHOTS, { recursive: true });
      await page.screenshot({ path: join(SCREENSHOTS, "economy-offline.png"), fullPage: true });
    });
  } finally {
    await offline.stop();
  }
});
