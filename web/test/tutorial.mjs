// The tutorial on the page: every Run button gives its transcript's output,
// and a read-only file of the library becomes the user's own by a copy.
// node tutorial.mjs SITE_DIR [--runs]
import { PROMPT, WAIT, checklist, command, lines, promptMark, runOnSite, settled, shown, tutorialReady } from './harness.mjs';

// With --runs only the Run buttons are tried, as for the shipped tutorial
// on the shipped tree.
const [site, only] = process.argv.slice(2);
const [checks, check] = checklist();

// Each button's command and the lines its transcript shows after it.
const transcripts = (page) => page.$$eval('#tutorial pre code', (codes) => codes.flatMap((code) => {
  const lines = [''];
  const at = [];
  for (const node of code.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      const parts = node.textContent.split('\n');
      lines[lines.length - 1] += parts[0];
      lines.push(...parts.slice(1));
    } else if (node.classList.contains('run')) {
      at.push(lines.length - 1);
    }
  }
  return at.map((k) => {
    const want = [];
    for (let j = k + 1; j < lines.length && !lines[j].startsWith('kfp>'); j++) want.push(lines[j]);
    return { command: lines[k].slice(5), want: want.join('\n').trimEnd() };
  });
}));

check("every Run button gives its transcript's output", async (page) => {
  await tutorialReady(page);
  const runs = await transcripts(page);
  if (!runs.length) throw new Error('the tutorial has no Run buttons');
  const buttons = await page.$$('#tutorial .run');
  const wrong = [];
  for (const [k, { command, want }] of runs.entries()) {
    const mark = await promptMark(page);
    const start = (await lines(page)).lastIndexOf(PROMPT);
    await buttons[k].click();
    await settled(page, mark);
    const text = (await lines(page)).slice(start).split('\n');
    const echo = text.lastIndexOf('kfp> ' + command);
    const got = text.slice(echo + 1, text.length - 1).join('\n').trimEnd();
    if (echo < 0 || got !== want) wrong.push(`${command}\nwanted:\n${want}\ngot:\n${got}`);
  }
  if (wrong.length) throw new Error(`${wrong.length} of ${runs.length} Run buttons differ:\n${wrong.join('\n\n')}`);
  const exits = await page.$$eval('#tutorial .run', (bs) => bs.filter((b) => /exit/.test(b.ariaLabel)).length);
  if (exits) throw new Error('"exit" has a Run button');
});

if (only !== '--runs') check('a library file opens read-only, and "Copy to my module" makes it editable', async (page) => {
  const mark = await promptMark(page);
  await page.click('#home');
  await settled(page, mark);
  await command(page, 'ed /lib/double', 'ed /lib/double');
  await shown(page, '#editor');
  const state = await page.evaluate(() => [$('editor-text').readOnly, $('editor-save').hidden, $('editor-copy').hidden]);
  if (state.join() !== 'true,true,false') throw new Error(`read-only, Save hidden, Copy hidden: ${state}`);
  await page.click('#editor-copy');
  await page.waitForFunction(() => !$('editor').hidden && $('editor-path').textContent === '/user/double'
    && !$('editor-text').readOnly, { ...WAIT, polling: 100 });
  await page.$eval('#editor-text', (t) => (t.value = 'DEF double AS [/sys/id, /sys/id];\n'));
  // Ctrl-S saves the panel.
  await page.focus('#editor-text');
  await page.keyboard.down('Control');
  await page.keyboard.press('s');
  await page.keyboard.up('Control');
  await shown(page, '#editor', false);
  await command(page, 'show 3 : double', '<3,3>');
  await command(page, 'show 3 : /lib/double', '\n6\n');
  // Escape closes it.
  await command(page, 'ed double', 'ed double');
  await shown(page, '#editor');
  await page.keyboard.press('Escape');
  await shown(page, '#editor', false);
});

await runOnSite(site, checks, ({ page }) => [page]);
