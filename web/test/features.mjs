// Sharing by link, the examples menu and the editor panel's highlighting
// and check on save. node features.mjs SITE_DIR
import { PROMPT, WAIT, command, launch, lines, openPage, promptMark, runChecks, serve, settled, shown, waitFor }
  from './harness.mjs';

const [site] = process.argv.slice(2);
const checks = [];
const check = (name, fn) => checks.push([name, fn]);

async function save(page, name, text) {
  await command(page, `ed ${name}`, `ed ${name}`);
  await shown(page, '#editor');
  await page.$eval('#editor-text', (t, text) => (t.value = text), text);
  await page.click('#editor-save');
  await shown(page, '#editor', false);
  await page.waitForFunction(() => !busy, { ...WAIT, polling: 100 });
}

check("a shared link carries the module's files and the line typed, into a scratch module", async (page, context) => {
  await save(page, 'twice', 'DEF twice AS [id, id];\n');
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type('show 4 : twice');
  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#share='), { ...WAIT, polling: 100 });
  const link = await page.evaluate(() => location.href);
  const other = await openPage(context, link);
  await waitFor(other, 'kfp> show 4 : twice');
  const mark = await promptMark(other);
  await other.keyboard.press('Enter');
  await waitFor(other, '<4,4>', mark);
  await command(other, 'dir', '%IMPORT\ntwice\n');
  // The scratch module's files are its own: deleting one there leaves the user's.
  await command(other, 'del twice', 'del twice');
  await command(other, 'show 4 : twice', 'twice: no source definition');
  const mark2 = await promptMark(other);
  await other.click('#home');
  await settled(other, mark2);
  await command(other, 'show 4 : twice', '<4,4>');
  if (await other.evaluate(() => location.hash)) throw new Error('the link stays after Back to my files');
  await other.close();
  await page.bringToFront();
  await page.keyboard.press('End');
  await page.keyboard.down('Control');
  await page.keyboard.press('u');
  await page.keyboard.up('Control');
});

check('each example loads its module with a line to run, and the line runs', async (page) => {
  const examples = await page.$$eval('#examples option', (os) => os.filter((o) => o.value).map((o) => o.value));
  if (examples.length < 3) throw new Error(`the menu holds ${examples.length} examples`);
  const wants = ['<<19,22>,<43,50>>', '<1,1,2,3,4,5,6,9>', '\nt\n'];
  for (const [k, value] of examples.entries()) {
    const line = await page.evaluate((k) => EXAMPLES[k].line, Number(value));
    await page.select('#examples', value);
    await waitFor(page, 'kfp> ' + line, await promptMark(page));
    const mark = await promptMark(page);
    await page.keyboard.press('Enter');
    await waitFor(page, wants[k], mark);
    await settled(page, mark);
  }
});

const { server, url } = await serve(site);
const browser = await launch();
let failed = 0;
try {
  const context = await browser.createBrowserContext();
  await context.overridePermissions(url, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  const page = await openPage(context, url);
  failed = await runChecks(checks, page, context);
} finally {
  await browser.close();
  server.kill();
}
process.exit(failed ? 1 : 0);
