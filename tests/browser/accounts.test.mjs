// The Accounts page and its upload script against the real server: a statement dropped on the
// drop zone, a CSV no reader knows taken through the mapping screen, and two mapped accounts read
// together. Each test starts its own server over an empty data folder that holds only a rate
// file, so what the pages show afterwards came in through the browser.
import { after, afterEach, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { BUILD, openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

// The sample eToro statement and a daily rate file covering it, written once for every test.
let files;
before(() => {
  files = mkdtempSync(join(tmpdir(), "brelvik-uploads-"));
  execFileSync(join(BUILD, "brelvik_portfolio_fixture"), [files]);
  // No heading here names the price per unit, so the mapping screen starts one column short.
  const head = "Trade Date,Action,Ticker,Qty,Cost Each,Charges\n";
  writeFileSync(join(files, "broker-a.csv"), head +
    "03/01/2024,Buy,VAS,100,90.50,9.95\n15/02/2024,Buy,CBA,20,110.00,9.95\n20/03/2024,Sell,VAS,40,95.00,9.95\n");
  writeFileSync(join(files, "broker-b.csv"), head + "05/02/2024,Buy,VAS,30,91.00,5.00\n06/02/2024,Buy,NDQ,10,38.00,5.00\n");
  mkdirSync(SCREENSHOTS, { recursive: true });
});
after(() => rmSync(files, { recursive: true, force: true }));

let server;
beforeEach(async () => {
  server = await startServer();
  mkdirSync(join(server.root, "data"), { recursive: true });
  copyFileSync(join(files, "fx_aud_usd.csv"), join(server.root, "data", "fx_aud_usd.csv"));
});
afterEach(async () => { await server.stop(); });

// A fresh browser on the Accounts page, its tour already seen; any script error fails the test,
// and so does any refused request, unless the test refuses one on purpose.
async function onAccounts(fn, { refusals = false } = {}) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => {
      if (m.type() !== "error" || (refusals && /status of 400/.test(m.text()))) return;
      problems.push("console: " + m.text());
    });
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.tour.v1.accounts", "1"));
    await page.goto(server.base + "/accounts");
    await fn(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

const status = (page) => page.textContent("#upstatus");
const statusState = (page) => page.getAttribute("#upstatus", "class");

// Drags a file over the drop zone and drops it there, as a file manager would; answers whether
// the zone showed it was ready to take it.
async function dropFile(page, path) {
  const dt = await page.evaluateHandle(({ b64, name }) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    return transfer;
  }, { b64: readFileSync(path).toString("base64"), name: basename(path) });
  await page.dispatchEvent("#drop", "dragenter", { dataTransfer: dt });
  const over = await page.$eval("#drop", (el) => el.classList.contains("over"));
  await page.dispatchEvent("#drop", "drop", { dataTransfer: dt });
  return over;
}

// The rebuild box until the rebuild has finished; every page of the order is listed by title.
async function rebuildFinishes(page) {
  await page.waitForSelector("#rebuildbox:has-text('Everything is up to date')", { timeout: 90000 });
  const s = await (await fetch(server.base + "/api/rebuild/status")).json();
  assert.ok(s.order.length > 0);
  const items = await page.$$eval("#rebuildbox li", (lis) => lis.map((li) => [li.className, li.textContent.trim()]));
  assert.deepEqual(items, s.order.map((p) => ["rb-done", s.titles[p]]));
  assert.equal(await page.locator("#rebuildbox button", { hasText: "See it" }).count(), 1);
}

// Sends a CSV through the chooser the drop zone opens on a click, and waits for the mapping screen.
async function chooseFile(page, path, open = () => page.click("#drop")) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), open()]);
  await chooser.setFiles(path);
  await page.waitForSelector("#upstatus .maptbl");
}

// Completes the mapping screen for the broker files: the price column, then the account's name.
async function importAs(page, account) {
  await page.selectOption("select[data-field='price']", "Cost Each");
  await page.fill("#m-account", account);
  await page.click("#m-import");
  await page.waitForSelector("#upstatus.good");
}

test("an eToro statement dropped on the drop zone is read, the rebuild names each page, and the portfolio shows it", async () => {
  await onAccounts(async (page) => {
    assert.match(await page.textContent("#a-current"), /No statement found\./);
    assert.equal(await page.isHidden("#upstatus"), true);
    // A file dropped beside the zone never takes the browser away from the page.
    assert.equal(await page.evaluate(() => {
      const e = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.querySelector("h1").dispatchEvent(e);
      return e.defaultPrevented;
    }), true);

    assert.equal(await dropFile(page, join(files, "etoro-account-statement.xlsx")), true);
    await page.waitForSelector("#upstatus.good");
    assert.match(await status(page), /^Read [\d,]+ transactions as eToro\.etoro-account-statement\.xlsx is now the statement every page reads\.$/);
    assert.equal(await page.$eval("#drop", (el) => el.classList.contains("over")), false);
    await rebuildFinishes(page);
    // The list of what is loaded follows the import without a reload.
    await page.waitForSelector("#a-current td:text('etoro-account-statement.xlsx')", { timeout: 10000 });
    assert.doesNotMatch(await page.textContent("#a-current"), /No statement found/);
    // What is held about the owner follows the import too.
    await page.waitForSelector("#ownedfiles td:text('etoro-account-statement.xlsx')", { timeout: 10000 });

    await page.click("#rebuildbox button");
    await page.waitForSelector("#a-current td:text('etoro-account-statement.xlsx')");
    assert.match(await page.textContent("#a-current"), /etoro-account-statement\.xlsxeToro(under 0\.1|\d+\.\d) MB\d\d \w{3} \d{4}/);
    assert.match(await page.textContent("#a-howread"), /read by Brelvik’s eToro reader/);
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await page.screenshot({ path: join(SCREENSHOTS, "accounts-etoro.png"), fullPage: true });

    await page.goto(server.base + "/portfolio");
    await page.waitForSelector("h1:text('Statement of account')", { timeout: 60000 });
    assert.match(await page.textContent("body"), /eToro · USD account, reported in AUD/);
  });
});

test("a file no reader knows opens the mapping screen, which checks itself, follows the platform, and imports", async () => {
  await onAccounts(async (page) => {
    const csv = join(files, "broker-a.csv");
    await chooseFile(page, csv);
    // Cancelling keeps nothing.
    await page.click("#m-cancel");
    assert.equal(await status(page), "Not loaded — nothing was changed.");
    assert.equal(await statusState(page), "upstatus bad");

    // From the keyboard this time: Enter on the focused drop zone opens the chooser.
    await chooseFile(page, csv, async () => { await page.focus("#drop"); await page.keyboard.press("Enter"); });
    assert.equal(await statusState(page), "upstatus busy");
    assert.match(await status(page), /^broker-a\.csv — 3 rows/);
    assert.match(await page.textContent(".mapintro"), /not one Brelvik has a shortcut for.*Check them below\./);
    const proposed = () => page.$$eval("select[data-field]", (ss) => Object.fromEntries(ss.map((s) => [s.dataset.field, s.value])));
    const first = await proposed();
    assert.deepEqual([first.date, first.side, first.symbol, first.quantity, first.price],
                     ["Trade Date", "Action", "Ticker", "Qty", ""]);
    assert.equal(await page.textContent("#m-warn"), "Still needs: Price per unit");
    assert.equal(await page.isDisabled("#m-import"), true);

    // Another platform redraws the whole screen from the server's proposal for it, and back.
    await page.selectOption("#mapplatform", "ibkr");
    await page.waitForSelector(".mapintro:has-text('You said this is Interactive Brokers')");
    assert.equal(await page.$eval("#mapplatform", (s) => s.value), "ibkr");
    await page.selectOption("#mapplatform", "");
    await page.waitForSelector(".mapintro:has-text('not one Brelvik has a shortcut for')");
    assert.deepEqual(await proposed(), first);

    // The check runs on every change: a missing column blocks Import, a column used twice only warns.
    await page.selectOption("select[data-field='price']", "Cost Each");
    assert.equal(await page.textContent("#m-warn"), "");
    assert.equal(await page.isDisabled("#m-import"), false);
    assert.match(await page.textContent("select[data-field='price'] + .fsample"), /^90\.50, 110\.00$/);
    await page.selectOption("select[data-field='total']", "Cost Each");
    assert.equal(await page.textContent("#m-warn"), "Two fields point at the same column — check that is what you meant.");
    assert.equal(await page.isDisabled("#m-import"), false);
    await page.selectOption("select[data-field='total']", "");
    await page.selectOption("select[data-field='symbol']", "");
    assert.equal(await page.textContent("#m-warn"), "Still needs: Symbol");
    await page.selectOption("select[data-field='symbol']", "Ticker");
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await page.locator("#upstatus").screenshot({ path: join(SCREENSHOTS, "accounts-mapping.png") });

    await importAs(page, "Broker A");
    assert.match(await status(page), /^Imported 3 of 3 rows\.2 holdings, 1 closed position\./);
    await rebuildFinishes(page);

    await page.goto(server.base + "/portfolio");
    await page.waitForSelector("h1:text('Statement of account')", { timeout: 60000 });
    // The mapped account, not a sample: its own currency, its three positions, its two holdings.
    assert.match(await page.textContent("header .sub"), /^imported · AUD account · 3 positions since FY2024/);
    assert.match(await page.textContent("#s-holdings"), /2 open positions across 2 assets/);
    const held = await page.$$eval("td.sym", (tds) => [...new Set(tds.map((td) => td.textContent.trim()))]);
    assert.ok(held.includes("VAS") && held.includes("CBA"), JSON.stringify(held));
  });
});

test("an export with decimal commas and no price column: the screen says how it reads it, and the owner can change that", async () => {
  // A DEGIRO transactions export: Dutch headings, decimal commas, dates as 19-12-2022, sales as
  // negative quantities, and the price of each trade only implied by its total.
  const csv = join(files, "Transactions.csv");
  copyFileSync(fileURLToPath(new URL("../account/exports/degiro.csv", import.meta.url)), csv);
  await onAccounts(async (page) => {
    await chooseFile(page, csv);
    assert.match(await page.textContent(".mapintro"), /This looks like DEGIRO/);
    const proposed = await page.$$eval("select[data-field]", (ss) => Object.fromEntries(ss.map((s) => [s.dataset.field, s.value])));
    assert.deepEqual([proposed.date, proposed.quantity, proposed.price, proposed.total], ["Datum", "Aantal", "", "Totaal"]);
    assert.equal(await page.textContent("#m-derived"),
                 "Worked out: Totaal less Transactiekosten en/of on a purchase (plus it on a sale), divided by Aantal.");
    assert.equal(await page.textContent("#m-warn"), "");
    assert.equal(await page.$eval("#m-decimal", (s) => s.value), "comma");
    assert.match(await page.textContent("#m-decimalnote"), /proposed from values such as -987,00/);
    assert.match(await page.textContent("#m-datenote"), /dates look like 19-12-2022 .*which can only be day first; the time of day in Tijd is not needed/);
    assert.equal(await page.textContent("#m-preview"), "With these settings, 3 of the 3 rows read so far would be imported. " +
      "The first trade reads as BUY 10 IE00B3RBWM25 at 98.50 on 2022-12-19.");
    await page.locator("#upstatus").screenshot({ path: join(SCREENSHOTS, "accounts-mapping-derived.png") });

    // Read with a decimal point instead, the comma becomes a thousands mark and the price says so.
    await page.selectOption("#m-decimal", "point");
    await page.waitForSelector("#m-preview:has-text('at 9,850.00')");
    await page.selectOption("#m-decimal", "comma");
    await page.waitForSelector("#m-preview:has-text('at 98.50')");

    // Mapping a price column takes the place of the worked-out one.
    await page.selectOption("select[data-field='price']", "Koers");
    await page.waitForSelector("#m-derived", { state: "hidden" });
    await page.selectOption("select[data-field='price']", "");
    await page.waitForSelector("#m-derived:has-text('Worked out')");

    await page.fill("#m-account", "DEGIRO");
    await page.click("#m-import");
    await page.waitForSelector("#upstatus.good");
    assert.match(await status(page), /^Imported 3 of 3 rows\.2 holdings, 1 closed position\./);
    await rebuildFinishes(page);
  });
});

test("a second file under a new account name is read together with the first", async () => {
  await onAccounts(async (page) => {
    await chooseFile(page, join(files, "broker-a.csv"));
    await importAs(page, "Broker A");
    await rebuildFinishes(page);
    await chooseFile(page, join(files, "broker-b.csv"));
    await importAs(page, "Broker B");
    assert.match(await status(page), /^Imported 2 of 2 rows\./);
    await rebuildFinishes(page);

    await page.click("#rebuildbox button");
    await page.waitForSelector("#a-current h3:text('Accounts being read together')");
    const names = await page.$$eval("#a-current h3 + .tscroll tbody tr td:first-child", (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(names, ["Broker A", "Broker B"]);
    assert.match(await page.textContent("#a-current"), /1 holding is in more than one account: VAS \(Broker A and Broker B\)/);
    assert.match(await page.textContent("#a-howread"), /broker-b\.csv was read as a table, using the columns you confirmed\. 2 rows in AUD\./);
    await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
    await page.screenshot({ path: join(SCREENSHOTS, "accounts-two.png"), fullPage: true });
  });
});

test("a split is recorded from the form, refused in words when it cannot be read, and removed again", async () => {
  await onAccounts(async (page) => {
    await chooseFile(page, join(files, "broker-a.csv"));
    await importAs(page, "Broker A");
    await rebuildFinishes(page);
    await page.reload();
    assert.match(await page.textContent("#a-corp"), /Nothing recorded\./);
    assert.deepEqual(await page.$$eval("#ca-symbol option", (os) => os.map((o) => o.textContent)), ["Choose…", "CBA", "VAS"]);

    // A date that is not one is refused where the form is, and the page stays as it was.
    await page.selectOption("#ca-symbol", "VAS");
    await page.fill("#ca-date", "soon");
    await page.fill("#ca-ratio", "2 for 1");
    await page.click("#ca-form button[type='submit']");
    await page.waitForFunction(() => !/^(|Saving\.\.\.)$/.test(document.getElementById("ca-msg").textContent));
    assert.match(await page.textContent("#ca-msg"), /'soon' is not a date/);
    assert.equal(await page.getAttribute("#ca-msg", "class"), "db");

    await page.fill("#ca-date", "2024-02-01");
    await Promise.all([page.waitForNavigation(), page.click("#ca-form button[type='submit']")]);
    const row = await page.$$eval("#a-corp tbody tr", (trs) => trs.map((tr) => [...tr.cells].slice(0, 4).map((td) => td.textContent)));
    assert.deepEqual(row, [["VAS", "01 Feb 2024", "2 for 1", "×2.0"]]);

    await Promise.all([page.waitForNavigation(), page.click("button[data-remove='VAS|2024-02-01']")]);
    assert.match(await page.textContent("#a-corp"), /Nothing recorded\./);
  }, { refusals: true });
});

test("a transfer between two accounts is answered from its buttons, and the answer shows with a way to change it", async () => {
  const head = "Trade Date,Action,Ticker,Qty,Cost Each,Charges\n";
  const out = join(files, "broker-out.csv");
  const into = join(files, "broker-in.csv");
  writeFileSync(out, head + "03/01/2024,Buy,VAS,100,90.50,9.95\n01/05/2024,Transfer Out,VAS,100,0,0\n");
  writeFileSync(into, head + "03/05/2024,Transfer In,VAS,100,0,0\n");
  await onAccounts(async (page) => {
    await chooseFile(page, out);
    await importAs(page, "Broker A");
    await rebuildFinishes(page);
    await chooseFile(page, into);
    await importAs(page, "Broker B");
    await rebuildFinishes(page);
    await page.click("#rebuildbox button");
    const row = "#a-current tr[data-symbol='VAS']";
    await page.waitForSelector(row);
    assert.match(await page.textContent(row), /^VASBroker A, 01 May 2024Broker B, 03 May 2024Not answered: treated as moved\./);
    assert.equal(await page.locator(row + " button[aria-pressed='true']").count(), 0);
    await page.locator(row).scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, "accounts-transfer.png") });

    // The tax page asks for the same answer, saying what is assumed until it is given.
    await page.evaluate((base) => fetch(base + "/api/settings", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ jurisdiction: "AU" }) }), server.base);
    await page.goto(server.base + "/tax");
    await page.waitForSelector("#a-transfers", { timeout: 60000 });
    assert.match(await page.textContent("#a-transfers"), /1 transfer between accounts needs your answer/);
    assert.match(await page.textContent("#a-transfers tbody"), /^VAS100Broker A2024-05-01Broker BFY2024/);
    await page.locator("#a-transfers").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, "tax-transfer.png") });
    await page.goto(server.base + "/accounts");
    await page.waitForSelector(row);

    await Promise.all([page.waitForNavigation(), page.click(row + " button[data-answer='disposal']")]);
    await page.waitForSelector(row);
    assert.match(await page.textContent(row), /You said it was a disposal\./);
    assert.equal(await page.getAttribute(row + " button[data-answer='disposal']", "aria-pressed"), "true");

    // Another answer replaces the first, and forgetting it returns the transfer to the assumption.
    await Promise.all([page.waitForNavigation(), page.click(row + " button[data-answer='moved']")]);
    await page.waitForSelector(row);
    assert.match(await page.textContent(row), /You said it moved between your accounts\./);
    await Promise.all([page.waitForNavigation(), page.click(row + " button:has-text('forget my answer')")]);
    await page.waitForSelector(row);
    assert.match(await page.textContent(row), /Not answered: treated as moved\./);
  });
});
