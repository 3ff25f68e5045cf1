// A newcomer's first eToro statement on a fresh data folder with no exchange-rate file: the
// server fetches the Reserve Bank's rates itself (from a stand-in that speaks the RBA's CSV
// layout) and builds the portfolio; when the service fails, the import's answer, the rebuild box
// and the empty portfolio page all say the statement is waiting on exchange rates.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD, openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

const F11 = "/statistics/tables/csv/f11.1-data.csv";
const ARCHIVE = "/statistics/tables/csv/f11.1-2018-2022-data.csv";
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// The RBA's layout: heading rows down to "Series ID", then one row per day of US dollars per
// Australian dollar, "02-Jan-2023,0.6800".
function rbaCsv(from, to) {
  let out = "F11.1  EXCHANGE RATES,\r\nTitle,A$1=USD\r\nDescription,AUD/USD Exchange Rate\r\nFrequency,Daily\r\n" +
    "Type,Indicative\r\nUnits,USD\r\n,\r\n,\r\nSource,WM/Reuters\r\nPublication date,01-Dec-2026\r\nSeries ID,FXRUSD\r\n";
  for (let d = new Date(from + "T00:00:00Z"); d <= new Date(to + "T00:00:00Z"); d.setUTCDate(d.getUTCDate() + 1)) {
    const day = String(d.getUTCDate()).padStart(2, "0");
    out += `${day}-${MONTHS[d.getUTCMonth()]}-${d.getUTCFullYear()},0.6700\r\n`;
  }
  return out;
}

// A stand-in for the RBA: the tables, or 503 for everything when `failing`.
async function standIn({ failing }) {
  const today = new Date().toISOString().slice(0, 10);
  const asked = [];
  const srv = createServer((req, res) => {
    asked.push(req.url);
    if (failing) { res.writeHead(503); return res.end("busy"); }
    const body = req.url === F11 ? rbaCsv("2023-01-03", today) : req.url === ARCHIVE ? rbaCsv("2018-01-02", "2022-12-30") : null;
    if (!body) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { "Content-Type": "text/csv" });
    res.end(body);
  });
  await new Promise((ok) => srv.listen(0, "127.0.0.1", ok));
  return { base: `http://127.0.0.1:${srv.address().port}`, asked, close: () => new Promise((ok) => srv.close(ok)) };
}

let files;
before(() => {
  files = mkdtempSync(join(tmpdir(), "brelvik-first-"));
  execFileSync(join(BUILD, "brelvik_portfolio_fixture"), [files]);
  mkdirSync(SCREENSHOTS, { recursive: true });
});
after(() => rmSync(files, { recursive: true, force: true }));

let server, rba;
afterEach(async () => {
  await server?.stop();
  await rba?.close();
});

// Drops the statement on a fresh Accounts page and hands the page to `fn`.
async function dropStatement(fn) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.tour.v1.accounts", "1"));
    await page.goto(server.base + "/accounts");
    await page.setInputFiles("#fileinput", join(files, "etoro-account-statement.xlsx"));
    await fn(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

test("a first statement with no rate file on disk fetches the rates and builds the portfolio", async () => {
  rba = await standIn({ failing: false });
  server = await startServer({ env: { BRELVIK_SERVICE_RBA: rba.base } });
  assert.equal(existsSync(join(server.root, "data", "fx_aud_usd.csv")), false);
  await dropStatement(async (page) => {
    await page.waitForSelector("#upstatus.good", { timeout: 60000 });
    assert.match(await page.textContent("#upstatus"), /Read [\d,]+ transactions as eToro/);
    await page.waitForSelector("#rebuildbox:has-text('Everything is up to date')", { timeout: 90000 });
    assert.ok(rba.asked.includes(F11));
    assert.equal(existsSync(join(server.root, "data", "fx_aud_usd.csv")), true);
    await page.goto(server.base + "/portfolio");
    const body = await page.textContent("body");
    assert.doesNotMatch(body, /Nothing to show yet/);
    assert.match(body, /FX [\d,]+ daily rates/);
  });
});

test("when the rates cannot be fetched, the import, the rebuild box and the empty page say so", async () => {
  rba = await standIn({ failing: true });
  server = await startServer({ env: { BRELVIK_SERVICE_RBA: rba.base } });
  await dropStatement(async (page) => {
    await page.waitForSelector("#upstatus.bad", { timeout: 60000 });
    const answer = await page.textContent("#upstatus");
    assert.match(answer, /was kept, but it cannot be read yet for want of exchange rates/);
    assert.match(answer, /tried to fetch them from the Reserve Bank of Australia, but .*503/);
    await page.waitForSelector("#rebuildbox:has-text('Finished, with problems')", { timeout: 90000 });
    const box = await page.textContent("#rebuildbox");
    assert.doesNotMatch(box, /Everything is up to date/);
    assert.match(box, /for want of exchange rates/);
    await page.screenshot({ path: join(SCREENSHOTS, "first-statement-no-rates.png") });
    await page.goto(server.base + "/portfolio");
    assert.match(await page.textContent("#e-leftout"), /for want of exchange rates.*fx_aud_usd\.csv/s);
    await page.screenshot({ path: join(SCREENSHOTS, "first-statement-no-rates-portfolio.png"), fullPage: true });
  });
});
