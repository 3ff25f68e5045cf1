// The owner's data on the Accounts page: the list of what is held with what deleting each costs,
// everything saved into Downloads, one file and then everything deleted through the page's own
// confirmation, and the empty state afterwards.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

let server, home;
before(async () => {
  home = mkdtempSync(join(tmpdir(), "brelvik-home-"));
  mkdirSync(join(home, "Downloads"));
  server = await startServer({ withAccount: true, env: { HOME: home } });
});
after(async () => {
  await server.stop();
  rmSync(home, { recursive: true, force: true });
});

const listed = (page) => page.$$eval("#ownedfiles tbody tr td:first-child", (tds) => tds.map((td) => td.textContent));

test("everything held is listed, saved into Downloads, and deleted through the page's own question", async () => {
  await onBuiltPage(server.base, "/accounts", "Accounts", async (page) => {
    await page.waitForSelector("#ownedfiles table");
    const files = await listed(page);
    assert.equal(files[0], "etoro-account-statement.xlsx", files.join());
    assert.ok(!files.includes("fx_aud_usd.csv"));
    assert.match(await page.textContent("#ownedfiles tbody"), /This is the file to delete if you want the software to hold nothing/);

    // Download everything: the strip says where the archive went.
    await page.click("[data-download=data]");
    await page.waitForSelector("#dlpanel .dl-row.good", { timeout: 60000 });
    assert.match(await page.textContent("#dlpanel"), /^Saved — Brelvik-your-data\.zip \d+ (KB|MB) in .*Downloads/);
    assert.deepEqual(readdirSync(join(home, "Downloads")), ["Brelvik-your-data.zip"]);
    await page.click("#dlpanel button:text('Close')");
    assert.equal(await page.isVisible("#dlpanel"), false);

    // Keeping it closes the question and leaves nothing over the page.
    const statement = "button[data-delete='etoro-account-statement.xlsx']";
    await page.click(statement);
    assert.equal(await page.textContent("#confirmbox h3"), "Delete etoro-account-statement.xlsx?");
    assert.match(await page.textContent("#confirmbox p"), /Everything on every page except the World section/);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Delete");
    await page.click("#confirmbox button:text('Keep it')");
    assert.equal(await page.$("#confirmbox"), null);
    await page.click(statement);
    await page.keyboard.press("Escape");
    assert.equal(await page.$("#confirmbox"), null);
    assert.ok((await listed(page)).includes("etoro-account-statement.xlsx"));

    await page.click("#wipeall");
    await page.locator("#a-yours").screenshot({ path: join(SCREENSHOTS, "owner-data-confirm.png") });
    await page.click("#confirmbox button:text('Delete')");
    await page.waitForSelector("#delstatus.good");
    assert.match(await page.textContent("#delstatus"), /^Removed \d+ files\. Shared reference data/);
    await page.waitForFunction(() => /Nothing is held about you/.test(document.getElementById("ownedfiles").textContent));
    assert.ok(existsSync(join(server.root, "data", "fx_aud_usd.csv")), "shared rates kept");
    await page.locator("#a-yours").screenshot({ path: join(SCREENSHOTS, "owner-data-deleted.png") });
  });
  // Every page goes back to its empty state.
  await onBuiltPage(server.base, "/portfolio", "Your Portfolio", async (page) => {
    assert.match(await page.textContent("body"), /Nothing to show yet/);
  });
});
