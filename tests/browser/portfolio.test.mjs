// The portfolio page built by the real server from a generated eToro statement, and a priced
// copy of it (the server fetches no prices in a test) written into the reports folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

let server;
before(async () => { server = await startServer({ withAccount: true }); });
after(async () => { await server.stop(); });

// A fresh browser on one page; any script error fails the test.
async function withPage(fn, { consoleErrors = true, setup } = {}) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    if (consoleErrors) page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
    if (setup) await setup(page);
    await fn(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

// A first visit may get the building page, which refreshes itself until the statement is ready.
async function openStatement(page) {
  await page.goto(server.base + "/portfolio");
  await page.waitForSelector("h1:text('Statement of account')", { timeout: 60000 });
  await page.waitForLoadState("load");
}

const priced = () => server.base + "/reports/portfolio-priced.html";
const visible = (page, sel) => page.$$eval(sel, (els) => els.map((e) => !e.hidden && e.getClientRects().length > 0));

test("the statement of account renders every section it has data for and draws its charts", async () => {
  await withPage(async (page) => {
    // The first-run tour would grey the screenshot kept for review.
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.tour.v1.portfolio", "1"));
    await openStatement(page);

    for (const id of ["s-money", "s-holdings", "s-shape", "s-income", "s-cgt"]) {
      assert.equal(await page.locator("#" + id).count(), 1, `section ${id} is missing`);
    }
    // The in-page strip links to the sections that are on the page, and to none that are not.
    const anchors = await page.$$eval("a[href^='#s-']", (as) => as.map((a) => a.getAttribute("href")));
    for (const a of anchors) assert.equal(await page.locator(a).count(), 1, `${a} links to nothing`);
    // No index history reaches a test server: the benchmark says so in its place, with what to run.
    assert.match(await page.textContent("#s-bench"),
                 /^Benchmark counterfactualCouldn't be calculated: Yahoo returned no benchmark history at all \(VAS\.AX: .*Run brelvik benchmark --refresh to see the full reason\./);

    const text = await page.textContent("body");
    assert.match(text, /Paid in from bank/);
    assert.match(text, /eToro · USD account, reported in AUD/);
    assert.match(text, /FX \d[\d,]* daily rates/);
    assert.match(text, /Prices none — cost base only/);
    // The payload the page scripts read is there and whole, and every chart of it is drawn.
    assert.equal(await page.evaluate(() => typeof PF === "object" && Array.isArray(PF.now.comp.l)), true);
    for (const id of ["cComp-now", "cCum-now", "cFy-now", "cComp-all", "cCum-all", "cFy-all", "cShape", "cInc"]) {
      assert.equal(await page.evaluate((i) => !!V.get(i), id), true, `${id} is not drawn`);
    }
    // One donut slice per holding named in the payload, and a treemap tile per tile.
    const slices = await page.evaluate(() => V.get("cComp-now").getOption().series[0].data.length);
    assert.equal(slices, await page.evaluate(() => PF.now.comp.l.length));
    assert.equal(await page.evaluate(() => V.get("cShape").getOption().series[0].data.length),
                 await page.evaluate(() => PF.shape.tiles.length));
    // The ring keeps clear of the legend: the box is wide enough for the pixel geometry.
    const ring = await page.evaluate(() => {
      const c = V.get("cComp-now"), s = c.getOption().series[0], cx = (c.getWidth() - 110) / 2;
      const R = Math.min(cx - 6, c.getHeight() / 2 - 8);
      return { radius: s.radius, want: [Math.round(R * 2 / 3), Math.round(R)] };
    });
    assert.deepEqual(ring.radius, ring.want);

    // Sections fade in as they are scrolled to; a full-page capture scrolls nothing, so show them all.
    await page.evaluate(() => document.querySelectorAll("section[id], .rpanel").forEach((e) => e.classList.add("inview")));
    await page.waitForTimeout(800);
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "portfolio.png"), fullPage: true });
  });
});

test("the full-history tab shows the history blocks, is remembered, and a reload starts on it", async () => {
  await withPage(async (page) => {
    await openStatement(page);
    assert.deepEqual([...new Set(await visible(page, "[data-scope='all']"))], [false]);
    await page.click("#tab-all");
    assert.deepEqual([...new Set(await visible(page, "[data-scope='all']"))], [true]);
    assert.deepEqual([...new Set(await visible(page, "[data-scope='now']"))], [false]);
    assert.equal(await page.getAttribute("#tab-all", "aria-selected"), "true");
    assert.equal(await page.getAttribute("#tab-now", "aria-selected"), "false");
    assert.equal(await page.textContent("#viewHint"), await page.evaluate(() => PF.hints.all));
    assert.equal(await page.evaluate(() => localStorage.getItem("brelvik.view")), "all");
    // Drawn while hidden, the history charts are laid out again at their real width.
    await page.waitForFunction(() => V.get("cCum-all").getWidth() > 300);

    await page.reload();
    await page.waitForLoadState("load");
    assert.equal(await page.getAttribute("#tab-all", "aria-selected"), "true");
    assert.deepEqual([...new Set(await visible(page, "[data-scope='all']"))], [true]);
    assert.equal(await page.textContent("#viewHint"), await page.evaluate(() => PF.hints.all));
    assert.ok(await page.evaluate(() => V.get("cComp-all").getWidth() > 0));

    await page.click("#tab-now");
    assert.equal(await page.evaluate(() => localStorage.getItem("brelvik.view")), "now");
    assert.deepEqual([...new Set(await visible(page, "[data-scope='now']"))], [true]);
  });
});

test("a sortable column sorts descending, then ascending, and the total row stays last", async () => {
  await withPage(async (page) => {
    await openStatement(page);
    const table = page.locator("section[data-scope='now'] table.sortable");
    const head = table.locator("thead th", { hasText: "Deployed" });
    const column = () => table.evaluate((t) => {
      const col = [...t.tHead.rows[0].cells].findIndex((th) => th.textContent.startsWith("Deployed"));
      const num = (s) => Number(s.replace(/,/g, "").replace("\u2212", "-"));
      return { values: [...t.tBodies[0].rows].map((r) => num(r.cells[col].textContent)),
               last: t.rows[t.rows.length - 1].cells[0].textContent };
    });
    const before = await column();
    assert.ok(before.values.length >= 2, "the sample account should hold at least two positions");

    await head.click();
    const down = await column();
    assert.deepEqual(down.values, [...before.values].sort((a, b) => b - a));
    assert.equal(down.last, "Total");
    assert.match(await head.textContent(), /↓$/);

    await head.click();
    const up = await column();
    assert.deepEqual(up.values, [...before.values].sort((a, b) => a - b));
    assert.equal(up.last, "Total");
    assert.match(await head.textContent(), /↑$/);

    // Another heading takes the mark and starts descending again.
    await table.locator("thead th").first().click();
    assert.doesNotMatch(await head.textContent(), /[↑↓]/);
    assert.match(await table.locator("thead th").first().textContent(), /↓$/);
  });
});

test("the rebalancing calculator works out each target in the account's currency", async () => {
  await withPage(async (page) => {
    await page.goto(priced());
    await page.selectOption("#rbSym", "A");
    const cases = [
      { p: "50", text: /^Sell US\$200\.00 of A, taking it from 60\.0% to 50\.0% of a portfolio that would then be worth US\$800\.00\. Everything you did not name keeps its current value\. Against cost that would realise \+US\$33\.33\. That is arithmetic, not a tax figure/,
        grid: { action: "Sell", amount: "US$200.00", units: "2.0000", now: "60.0%", after: "50.0%", portfolio: "1,000.00 → 800.00" } },
      { p: "70", text: /^Buy US\$333\.33 of A, taking it from 60\.0% to 70\.0% of a portfolio that would then be worth US\$1,333\.33\. Everything you did not name keeps its current value\.$/,
        grid: { action: "Buy", amount: "US$333.33", after: "70.0%" } },
      { p: "100", text: /^Hold US\$0\.00 of A, taking it from 60\.0% to 100\.0% of a portfolio that would then be worth US\$600\.00\./,
        grid: { action: "Hold", amount: "US$0.00" } },
      { p: "120", text: /^A target share has to be between 0 and 100 per cent\.$/, grid: {} },
    ];
    for (const [i, c] of cases.entries()) {
      await page.fill("#rbPct", c.p);
      // The button and the Enter key both work it out.
      if (i % 2) await page.press("#rbPct", "Enter"); else await page.click("#rbGo");
      assert.equal(await page.isVisible("#rbOut"), true);
      assert.match(await page.textContent("#rbText"), c.text, `target ${c.p}`);
      const grid = await page.$$eval("#rbGrid .bg1", (cells) =>
        Object.fromEntries(cells.map((d) => [d.querySelector(".l").textContent, d.querySelector(".v").textContent])));
      for (const [k, v] of Object.entries(c.grid)) assert.equal(grid[k], v, `target ${c.p}: ${k}`);
      if (!Object.keys(c.grid).length) assert.deepEqual(grid, {});
    }
    await page.click("#rbClear");
    assert.equal(await page.isVisible("#rbOut"), false);

    // Grouped by tax stream, the treemap puts both holdings under one group in its stream colour.
    await page.selectOption("#shapeGroup", "st");
    const group = await page.evaluate(() => V.get("cShape").getOption().series[0].data[0]);
    assert.equal(group.name, "Shares & ETFs");
    assert.equal(group.itemStyle.color, "#1F5F4B");
    assert.deepEqual(group.children.map((k) => [k.name, k.value]), [["A", 600], ["B", 400]]);
  });
});

test("without the chart library the toggle, the sorting and the calculator still work", async () => {
  await withPage(async (page) => {
    await page.goto(priced());
    assert.ok(await page.locator(".nochart").count() > 0);
    await page.click("#tab-all");
    assert.deepEqual([...new Set(await visible(page, "[data-scope='all']"))], [true]);
    await page.fill("#rbPct", "50");
    await page.click("#rbGo");
    assert.match(await page.textContent("#rbText"), /^Sell US\$200\.00 of A/);
    // B holds more units than A, so sorting by units puts it first.
    const units = page.locator("section[data-scope='now'] table.sortable thead th", { hasText: "Units" });
    await page.click("#tab-now");
    await units.click();
    assert.match(await units.textContent(), /↓$/);
    assert.equal(await page.textContent("section[data-scope='now'] table.sortable tbody tr td"), "B");
  }, { consoleErrors: false, setup: (page) => page.route("**/static/echarts.min.js", (r) => r.abort()) });
});
