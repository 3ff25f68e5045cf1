// Glossary marks and their cards on a prose fixture and on built pages, and the Sources page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { onBuiltPage, startServer, SCREENSHOTS, withWatchedPage } from "./harness.mjs";

let server;
before(async () => { server = await startServer({ withAccount: true }); });
after(async () => { await server.stop(); });

async function withPage(url, fn) {
  await withWatchedPage(async (page) => {
    await page.goto(url);
    await page.waitForLoadState("load");
    await fn(page);
  });
}

// Two frames: a scroll's event has been dispatched by then, so it cannot hide a card shown after it.
const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Scrolls the window at once (the stylesheet asks for smooth scrolling) and lets it settle.
async function scrollTo(page, top) {
  await page.evaluate((y) => window.scrollTo({ top: y, behavior: "instant" }), top);
  await settled(page);
}

const marks = (page, sel) => page.$$eval(sel + " span.gl", (els) => els.map((e) => [e.textContent, e.dataset.term]));

// Shows the card for `mark` by hovering it, and answers the card's and the mark's boxes.
// A page still drawing its charts can move the term from under a resting pointer, which is a
// "mouseout" and puts the card away; the pointer then comes to the term again, as a reader's would.
async function hover(page, mark) {
  for (let attempt = 1; ; attempt++) {
    await mark.scrollIntoViewIfNeeded();
    await settled(page);
    await page.mouse.move(0, 0);
    await mark.hover();
    try {
      await page.waitForSelector("#gltip.on", { timeout: 3000 });
      break;
    } catch (e) {
      if (attempt === 5) throw e;
    }
  }
  return {
    tip: await page.$eval("#gltip", (t) => t.getBoundingClientRect().toJSON()),
    mark: await mark.evaluate((m) => m.getBoundingClientRect().toJSON()),
  };
}

test("terms are marked in prose as whole words, longest first, three times at most", async () => {
  await withPage(server.base + "/reports/glossary-fixture.html", async (page) => {
    assert.deepEqual(await marks(page, "#g-cap"),
      [["Inflation", "inflation"], ["inflation", "inflation"], ["inflation", "inflation"]]);
    assert.deepEqual(await marks(page, "#g-long"),
      [["government bond yield", "government bond yield"], ["inverted yield curve", "inverted yield curve"]]);
    // "Margins" is not "margin", and "realised" inside "unrealised" is not a second term.
    assert.deepEqual(await marks(page, "#g-words"), [["unrealised", "unrealised"], ["realised", "realised"]]);
    assert.deepEqual(await marks(page, "#g-case"),
      [["Capital gains tax", "capital gains tax"], ["CGT discount", "CGT discount"]]);
    assert.deepEqual(await marks(page, "#g-meta"), [["put/call ratio", "put/call ratio"], ["AUD/USD", "AUD/USD"]]);

    // Headings, links, controls, code, scripts, charts, table headers and an existing mark are
    // left alone; a table cell is prose.
    assert.deepEqual(await page.$$eval("span.gl[data-term='leverage']", (els) => els.map((e) => e.parentElement.tagName)),
      ["TD"]);
    assert.deepEqual(await marks(page, "#g-table"), [["Dividend", "dividend"], ["Leverage", "leverage"]]);
    assert.equal(await page.$$eval("span.gl span.gl", (els) => els.length), 0);
    assert.equal(await page.$$eval(".topbar span.gl, #drawer span.gl, h1 span.gl, svg span.gl", (els) => els.length), 0);

    const mark = await page.$("#g-long span.gl");
    assert.equal(await mark.getAttribute("role"), "button");
    assert.equal(await mark.getAttribute("tabindex"), "0");
    assert.equal(await mark.getAttribute("aria-label"), "government bond yield: definition");
  });
});

test("the card opens below a term, above one near the bottom edge, and hides on leave, Escape and scroll", async () => {
  await withPage(server.base + "/reports/glossary-fixture.html", async (page) => {
    const mark = await page.$("#g-long span.gl");
    const { tip, mark: box } = await hover(page, mark);
    assert.equal(await page.$eval("#gltip h4", (h) => h.textContent), "government bond yield");
    assert.match(await page.$eval("#gltip .aff", (p) => p.textContent), /falling bond prices/);
    assert.deepEqual(await page.$$eval("#gltip .rel span", (s) => s.map((e) => e.textContent)),
      ["government bond", "real yield", "yield curve"]);
    assert.equal(await page.getAttribute("#gltip", "role"), "tooltip");
    assert.ok(Math.abs(tip.top - (box.bottom + 9)) <= 1, JSON.stringify({ tip, box }));
    assert.ok(tip.left >= 10);
    await page.mouse.move(2, 300);
    assert.equal(await page.$eval("#gltip", (t) => t.classList.contains("on")), false);

    // Near the bottom of the window the card goes above the term, never over it.
    const low = await page.$("#g-low span.gl");
    await scrollTo(page, await low.evaluate((m) => m.getBoundingClientRect().top + window.scrollY - window.innerHeight + 40));
    await low.hover();
    await page.waitForSelector("#gltip.on");
    const lowTip = await page.$eval("#gltip", (t) => t.getBoundingClientRect().toJSON());
    const lowBox = await low.evaluate((m) => m.getBoundingClientRect().toJSON());
    assert.ok(lowBox.bottom > 900 - 60, JSON.stringify(lowBox));
    assert.ok(Math.abs(lowTip.bottom - (lowBox.top - 9)) <= 1, JSON.stringify({ lowTip, lowBox }));
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "glossary-card.png") });
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#gltip", (t) => t.classList.contains("on")), false);

    // Focus shows it too; a scroll puts it away.
    await scrollTo(page, 0);
    await page.focus("#g-case span.gl");
    await page.waitForSelector("#gltip.on");
    assert.equal(await page.$eval("#gltip h4", (h) => h.textContent), "capital gains tax");
    await page.waitForTimeout(900);
    await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => !document.getElementById("gltip").classList.contains("on"));
  });
});

test("terms on the portfolio and economy pages show their definitions", async () => {
  await withPage(server.base + "/reports/portfolio-priced.html", async (page) => {
    const mark = await page.$("span.gl");
    assert.ok(mark, "the portfolio page has a marked term");
    const term = await mark.getAttribute("data-term");
    await hover(page, mark);
    assert.equal(await page.$eval("#gltip h4", (h) => h.textContent), term);
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#gltip", (t) => t.classList.contains("on")), false);
  });
  await onBuiltPage(server.base, "/economy", "Economy", async (page) => {
    const mark = await page.$("span.gl");
    assert.ok(mark, "the economy page has a marked term");
    await mark.scrollIntoViewIfNeeded();
    await mark.focus();
    await page.waitForSelector("#gltip.on");
    assert.equal(await page.$eval("#gltip h4", (h) => h.textContent), await mark.getAttribute("data-term"));
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "glossary-economy.png") });
  });
});

test("the Sources page lists every source and links its citations in a new tab", async () => {
  await onBuiltPage(server.base, "/sources", "Where every figure comes from", async (page) => {
    const rows = await page.$$eval("#src tbody tr", (trs) => trs.map((tr) => tr.dataset.source));
    assert.equal(rows.length, 24);
    assert.ok(rows.includes("yahoo") && rows.includes("echarts"));
    const links = await page.$$eval("#src a.cite", (as) => as.map((a) => [a.target, a.rel, a.href.slice(0, 8)]));
    // Every citation but Comtrade's, whose publisher is the United Nations.
    assert.equal(links.length, 16);
    for (const l of links) assert.deepEqual(l, ["_blank", "noopener noreferrer", "https://"]);
    assert.equal(await page.$eval("a[aria-current='page']", (a) => a.getAttribute("href")), "sources.html");
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "sources.png"), fullPage: true });
  });
});
