// The sample account against the real server: loaded by the empty state's button, it fills the
// portfolio, tax, costs and behaviour pages, each marked as made up; the band's button takes it
// away again and leaves the owner's folders as they were.
import { before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

before(() => mkdirSync(SCREENSHOTS, { recursive: true }));

const MARK = "Sample account — made-up figures, not yours.";
const TOURS = ["overview", "portfolio", "tax", "costs", "behaviour", "accounts"];

// Every name under the owner's data and reports folders.
function ownerNames(root) {
  const names = [];
  for (const folder of ["data", "reports"]) {
    const at = join(root, folder);
    if (existsSync(at)) for (const n of readdirSync(at, { recursive: true })) names.push(join(folder, String(n)));
  }
  return names.sort();
}

async function shoot(page, name) {
  await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
  await page.waitForTimeout(600);  // the sections fade in
  await page.screenshot({ path: join(SCREENSHOTS, name), fullPage: true });
}

// A page once it is built (a first visit may get the building page, which reloads itself).
async function built(page, path, selector) {
  await page.goto(page.base + path);
  await page.waitForSelector(selector, { timeout: 90000 });
  await page.waitForLoadState("load");
  assert.equal((await page.textContent(".sampleband p")).replace(/\s+/g, " ").trim(), MARK, path);
  assert.doesNotMatch(await page.textContent("body"), /Nothing to show yet/, path);
}

test("the sample account fills the pages, is marked on each, and goes without a trace", async () => {
  const server = await startServer();
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    page.base = server.base;
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
    await page.goto(server.base + "/api/health");
    await page.evaluate((keys) => keys.forEach((k) => localStorage.setItem("brelvik.tour.v1." + k, "1")), TOURS);

    // No account: the empty state offers the sample, and no page carries the mark.
    await page.goto(server.base + "/costs");
    const offer = page.locator("button[data-sample='load']");
    await offer.waitFor({ timeout: 60000 });
    assert.equal(await offer.textContent(), "Try it with a sample account");
    assert.equal(await page.locator(".sampleband").count(), 0);
    const before = ownerNames(server.root);
    await shoot(page, "sample-empty-state.png");

    await Promise.all([page.waitForURL(/\/portfolio\.html$/, { timeout: 60000 }), offer.click()]);
    assert.ok(existsSync(join(server.root, "sample", "data", "Sample account (made up) - eToro statement.xlsx")));

    await built(page, "/portfolio", "h1:text('Statement of account')");
    const portfolio = await page.textContent("body");
    assert.match(portfolio, /Paid in from bank/);
    assert.match(portfolio, /AAPL/);
    assert.match(portfolio, /eToro · USD account, reported in AUD/);
    await shoot(page, "sample-portfolio.png");

    await built(page, "/tax", "h1:text('Tax working papers')");
    assert.match(await page.textContent("#a-disp"), /CGT events\./);
    assert.match(await page.textContent("#a-other"), /Contracts for difference — revenue account/);
    assert.ok((await page.$$("#fypick option")).length >= 5);
    await shoot(page, "sample-tax.png");

    await built(page, "/costs", "h1:text('Costs')");
    const costs = await page.$$eval("#c-lines tbody td.sym", (els) => els.map((e) => e.textContent.trim()));
    assert.ok(costs.includes("Overnight financing"), JSON.stringify(costs));
    await shoot(page, "sample-costs.png");

    await built(page, "/behaviour", "h1:text('Behaviour')");
    const leverage = await page.$$eval("#b-lev td.sym", (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(leverage, ["No leverage", "Leveraged"]);
    await shoot(page, "sample-behaviour.png");

    // The Accounts page names the made-up statement and offers to remove it.
    await page.goto(server.base + "/accounts");
    assert.match(await page.textContent("#a-current"), /Sample account \(made up\) - eToro statement\.xlsx/);
    assert.equal(await page.locator("#a-current button[data-sample='remove']").count(), 1);
    await shoot(page, "sample-accounts.png");

    await Promise.all([page.waitForURL(/\/accounts\.html$/, { timeout: 60000 }),
                       page.click(".sampleband button[data-sample='remove']")]);
    await page.locator("#a-current button[data-sample='load']").waitFor();
    assert.equal(await page.locator(".sampleband").count(), 0);
    assert.match(await page.textContent("#a-current"), /No statement found/);
    await page.goto(server.base + "/costs");
    await page.locator("button[data-sample='load']").waitFor({ timeout: 60000 });
    await shoot(page, "sample-removed.png");

    assert.equal(existsSync(join(server.root, "sample")), false);
    assert.deepEqual(ownerNames(server.root), before);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});
