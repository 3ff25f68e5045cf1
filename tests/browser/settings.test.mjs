// The Settings page against the real server: a level picked there is kept on the server (so it
// survives a reload and a cleared browser storage) and sets the density of the pages; a place
// chosen there decides what the tax page answers; the problem report is prepared and copied.
import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, startServer } from "./harness.mjs";

let server;
beforeEach(async () => { server = await startServer(); });
afterEach(async () => { await server.stop(); });

// A fresh browser on the Settings page; any script error fails the test.
async function onSettings(fn, { clipboard = false } = {}) {
  const browser = await openBrowser();
  try {
    if (clipboard) await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.base });
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
    await page.goto(server.base + "/settings");
    await fn(page, browser.context);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

// Clicks and waits for the reload the choice causes.
async function choosing(page, act) {
  await Promise.all([page.waitForEvent("load"), act()]);
}

const density = (page) => page.getAttribute("body", "data-density");

test("a level picked on Settings sets the density and outlives a reload and a cleared storage", async () => {
  await onSettings(async (page, context) => {
    assert.equal(await density(page), "2");
    assert.equal(await page.textContent('.lvl[data-level="some"] .lvlpick'), "Current");

    await choosing(page, () => page.click('.lvlpick[data-pick="new"]'));
    assert.equal(await density(page), "1");
    assert.equal(await page.textContent('.lvl-on .lvlpick'), "Current");
    assert.equal(await page.getAttribute(".lvl-on", "data-level"), "new");

    await choosing(page, () => page.click('.lvlpick[data-pick="experienced"]'));
    assert.equal(await density(page), "3");
    await context.clearCookies();
    await page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); });
    await page.reload();
    assert.equal(await density(page), "3");
    await page.goto(server.base + "/markets.html");
    assert.equal(await density(page), "3");
  });
});

test("the place chosen decides whether the tax page applies", async () => {
  await onSettings(async (page) => {
    await page.goto(server.base + "/tax.html");
    assert.match(await page.textContent("body"), /has not been told where you file your tax return/);

    await page.goto(server.base + "/settings");
    await choosing(page, () => page.selectOption("#jpick", "NZ"));
    assert.match(await page.textContent("#set-where .stub-flag"), /^Filing in New Zealand\./);
    assert.equal(await page.inputValue("#jpick"), "NZ");
    await page.goto(server.base + "/tax.html");
    const planned = await page.textContent("body");
    assert.match(planned, /Not built yet\./);
    assert.doesNotMatch(planned, /has not been told where you file/);

    await page.goto(server.base + "/settings");
    await choosing(page, () => page.selectOption("#jpick", "IE"));
    await page.goto(server.base + "/tax.html");
    const declined = await page.textContent("body");
    assert.match(declined, /you have said you file in Ireland\./);
    assert.match(declined, /If that is wrong, change it in Settings\./);
    assert.doesNotMatch(declined, /Not built yet\./);
  });
});

test("the report is shown whole after the owner's words and copied on request", async () => {
  await onSettings(async (page) => {
    assert.equal(await page.isVisible("#supout"), false);
    assert.equal(await page.isVisible("#supcopy"), false);
    await page.fill("#supmsg", "  The tax page stayed off.  ");
    await page.click("#supmake");
    await page.waitForFunction(() => document.getElementById("supnote").textContent.startsWith("This is the whole"));
    assert.equal(await page.textContent("#supnote"), "This is the whole report. Nothing has been sent.");
    const shown = await page.textContent("#supout");
    assert.match(shown, /^What happened:\nThe tax page stayed off\.\n\nBrelvik problem report\nprepared /);
    assert.match(shown, /\n {2}no account loaded\n/);
    assert.equal(await page.isVisible("#supcopy"), true);

    await page.click("#supcopy");
    await page.waitForFunction(() => document.getElementById("supnote").textContent.startsWith("Copied"));
    assert.equal(await page.textContent("#supnote"), "Copied. Paste it into an email.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);

    // Without words, the block is the report alone.
    await page.fill("#supmsg", "");
    await page.click("#supmake");
    await page.waitForFunction(() => document.getElementById("supout").textContent.startsWith("Brelvik problem report"));
  }, { clipboard: true });
});
