// The portfolio page built by the real server from a generated eToro statement.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

let server;
before(async () => { server = await startServer({ withAccount: true }); });
after(async () => { await server.stop(); });

test("the statement of account renders every section it has data for, without a script error", async () => {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });

    // A first visit may get the building page, which refreshes itself until the page is ready.
    await page.goto(server.base + "/portfolio");
    await page.waitForSelector("h1:text('Statement of account')", { timeout: 60000 });
    await page.waitForLoadState("load");

    for (const id of ["s-money", "s-holdings", "s-shape", "s-income", "s-cgt"]) {
      assert.equal(await page.locator("#" + id).count(), 1, `section ${id} is missing`);
    }
    // The in-page strip links to the sections that are on the page, and to none that are not.
    const anchors = await page.$$eval("a[href^='#s-']", (as) => as.map((a) => a.getAttribute("href")));
    for (const a of anchors) assert.equal(await page.locator(a).count(), 1, `${a} links to nothing`);
    assert.equal(await page.locator("#s-bench").count(), 0);

    const text = await page.textContent("body");
    assert.match(text, /Paid in from bank/);
    assert.match(text, /eToro · USD account, reported in AUD/);
    assert.match(text, /FX \d[\d,]* daily rates/);
    assert.match(text, /Prices none — cost base only/);
    // The payload the page scripts read is there and whole.
    assert.equal(await page.evaluate(() => typeof PF === "object" && Array.isArray(PF.now.comp.l)), true);

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "portfolio.png"), fullPage: true });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
