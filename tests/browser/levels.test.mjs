// Display levels in a real browser: the level the owner stored decides the body's attributes
// on the server's own pages and folds the portfolio page's long tables, and the show-everything
// button changes the page at once and posts the choice without waiting for it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, startServer } from "./harness.mjs";

let server;
before(async () => { server = await startServer({ withAccount: true }); });
after(async () => { await server.stop(); });

function storeSettings(settings) {
  mkdirSync(join(server.root, "data"), { recursive: true });
  writeFileSync(join(server.root, "data", "settings.json"), JSON.stringify(settings));
}

// A fresh browser on one page; a script error fails the test. Answers the page could not load
// (the settings route may refuse) are the server's business, not the script's.
async function withPage(fn) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => {
      if (m.type() === "error" && !/Failed to load resource/.test(m.text())) problems.push("console: " + m.text());
    });
    await fn(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

const bodyAttrs = (page) => page.evaluate(() =>
  Object.fromEntries(Array.from(document.body.attributes, (a) => [a.name, a.value])));

test("the stored level reaches the body of a page the server renders, and the bar only where it changes something", async () => {
  await withPage(async (page) => {
    storeSettings({ level: "new", jurisdiction: "GB" });
    await page.goto(server.base + "/accounts");
    assert.deepEqual(await bodyAttrs(page),
      { "data-level": "new", "data-density": "1", "data-fold": "8", "data-fold-min": "10" });
    assert.equal(await page.locator(".lvlbar").count(), 0);
    // The narrow column of the sparse level.
    assert.equal(await page.$eval(".wrap", (w) => getComputedStyle(w).maxWidth), "820px");

    storeSettings({ level: "new", show_all: true });
    await page.goto(server.base + "/accounts");
    assert.deepEqual(await bodyAttrs(page), { "data-level": "new", "data-density": "1", "data-showall": "1" });

    storeSettings({ level: "experienced" });
    await page.goto(server.base + "/accounts");
    assert.equal(await page.$eval(".wrap", (w) => getComputedStyle(w).maxWidth), "1320px");
  });
});

test("show everything opens folded tables at once, posts the choice, and folds them again when switched off", async () => {
  await withPage(async (page) => {
    const posts = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/settings")) posts.push({ method: r.method(), type: r.headers()["content-type"], body: r.postData() });
    });
    await page.goto(server.fixture);
    const button = page.locator("#showall");
    const fold = page.locator("button.tfold");
    assert.equal(await button.textContent(), "Show everything");
    assert.equal(await button.getAttribute("aria-pressed"), "false");
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 8);

    await button.click();
    assert.equal(await page.getAttribute("body", "data-showall"), "1");
    assert.equal(await button.textContent(), "Showing everything");
    assert.equal(await button.getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 11);
    assert.equal(await fold.isVisible(), false);
    // The button is drawn filled while everything shows.
    assert.notEqual(await button.evaluate((b) => getComputedStyle(b).backgroundColor), "rgba(0, 0, 0, 0)");

    // A post that fails outright leaves the page as the owner set it.
    await page.route("**/api/settings", (route) => route.abort());
    await button.click();
    assert.equal(await page.getAttribute("body", "data-showall"), null);
    assert.equal(await button.textContent(), "Show everything");
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 8);
    assert.equal(await fold.textContent(), "Show all 11 rows");
    assert.equal(await fold.isVisible(), true);

    await page.waitForTimeout(100);
    assert.deepEqual(posts, [
      { method: "POST", type: "application/json", body: '{"show_all":true}' },
      { method: "POST", type: "application/json", body: '{"show_all":false}' },
    ]);
  });
});

test("at the sparse level the portfolio page arrives with its long tables folded, and show everything opens them", async () => {
  await withPage(async (page) => {
    storeSettings({ level: "new" });
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.tour.v1.portfolio", "1"));
    // A first visit may get the building page, which refreshes itself until the page is ready.
    await page.goto(server.base + "/portfolio");
    await page.waitForSelector("h1:text('Statement of account')", { timeout: 60000 });
    await page.waitForLoadState("load");
    assert.equal(await page.getAttribute("body", "data-fold"), "8");
    assert.match(await page.textContent(".lvlbar"), /Showing at New to investing level\./);

    const counts = () => page.$$eval("table", (ts) => ts.filter((t) => t.tBodies[0] && t.tBodies[0].rows.length > 10)
      .map((t) => [t.tBodies[0].rows.length, Array.from(t.tBodies[0].rows).filter((r) => !r.hidden).length]));
    const long = await counts();
    assert.ok(long.length > 0, "the sample account has no table longer than the fold threshold");
    for (const [, shown] of long) assert.equal(shown, 8);
    assert.equal(await page.locator("button.tfold:visible").count(), long.length);
    // Tables at or under the threshold are whole.
    assert.equal(await page.$$eval("table", (ts) => ts.filter((t) => t.tBodies[0] && t.tBodies[0].rows.length <= 10)
      .filter((t) => Array.from(t.tBodies[0].rows).some((r) => r.hidden)).length), 0);

    await page.click("#showall");
    for (const [rows, shown] of await counts()) assert.equal(shown, rows);
    assert.equal(await page.locator("button.tfold:visible").count(), 0);
  });
});
