// Sharing by link, the examples menu and the editor panel's highlighting
// and check on save. node features.mjs SITE_DIR
import { CLIPBOARD, WAIT, checklist, command, openPage, promptMark, runOnSite, saveInPanel, settled, shown,
  waitFor } from './harness.mjs';

const [site] = process.argv.slice(2);
const [checks, check] = checklist();

check("a shared link carries the module's files and the line typed, into a scratch module", async (page, context) => {
  await saveInPanel(page, 'twice', 'DEF twice AS [id, id];\n');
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

check("the panel highlights with the editors' grammar as the text is typed", async (page) => {
  await command(page, 'ed hl', 'ed hl');
  await shown(page, '#editor');
  await page.focus('#editor-text');
  await page.keyboard.type('(* two\nlines *) DEF hl AS [id, #1] | /sys/reverse;');
  // The grammar is fetched after the page starts; the text is shaded again
  // when it comes.
  await page.waitForFunction(() => $('editor-shade').querySelector('.hl-keyword') !== null,
    { ...WAIT, polling: 100 });
  const found = await page.evaluate(() => ({
    same: $('editor-shade').textContent === $('editor-text').value + '\n',
    spans: [...$('editor-shade').querySelectorAll('span')].map((s) => `${s.className}:${s.textContent}`),
  }));
  const wanted = ['hl-comment: two', 'hl-comment:lines ', 'hl-keyword:DEF', 'hl-entity:hl', 'hl-keyword:AS',
    'hl-keyword:#', 'hl-constant:1', 'hl-support:/sys/reverse'];
  const missing = wanted.filter((w) => !found.spans.includes(w));
  if (!found.same || missing.length) throw new Error(`the shade lacks ${missing} (same text: ${found.same}): ${found.spans}`);
  await page.keyboard.press('Escape');
  await shown(page, '#editor', false);
});

check('a definition is checked as it is saved: the caret shows at once, the panel stays', async (page) => {
  await command(page, 'ed bad', 'ed bad');
  await shown(page, '#editor');
  await page.$eval('#editor-text', (t) => (t.value = 'DEF bad AS\n  [id, id;\n'));
  await page.click('#editor-save');
  await shown(page, '#editor-report');
  const told = await page.evaluate(() => [$('editor-message').textContent, $('editor-caret').textContent,
    $('editor').hidden, $('editor-shade').querySelector('.hl-error').textContent]);
  if (!/^Line 2: /.test(told[0]) || !/\n +\^$/.test(told[1]) || told[2] || !told[3].includes('[id, id;'))
    throw new Error(`the panel tells ${JSON.stringify(told)}`);
  await page.$eval('#editor-text', (t) => (t.value = 'DEF bad AS\n  [id, id];\n'));
  await page.click('#editor-save');
  await shown(page, '#editor', false);
  await page.waitForFunction(() => !busy, { ...WAIT, polling: 100 });
  await command(page, 'show 2 : bad', '<2,2>');
});

await runOnSite(site, checks, ({ page, context }) => [page, context], { permissions: CLIPBOARD });
