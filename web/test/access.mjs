// The keyboard, screen readers and the phone: focus, the skip link,
// Escape, names and the live region, an axe-core run, and the layout at
// 390x844 with its screenshots. node access.mjs SITE_DIR SHOT_DIR
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { checklist, command, promptMark, runOnSite, settled, tutorialReady } from './harness.mjs';

const [site, shots] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const AXE = path.join(here, '..', 'node_modules', 'axe-core', 'axe.min.js');
const [checks, check] = checklist();

const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e.id || e.className || e.tagName;
});

check('the terminal has the focus at load, and Escape leaves it', async (page) => {
  const first = await focused(page);
  if (first !== 'xterm-helper-textarea') throw new Error(`the focus is on ${first}`);
  await page.keyboard.press('Escape');
  if ((await focused(page)) !== 'console') throw new Error(`Escape left the focus on ${await focused(page)}`);
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  if ((await focused(page)) === 'xterm-helper-textarea') throw new Error('Shift-Tab went back into the terminal');
});

check('the skip link comes first and leads to the terminal past the header', async (page) => {
  // Tab goes on from the top of the page, as after a fresh load.
  await page.evaluate(() => {
    const top = document.createElement('span');
    top.tabIndex = -1;
    document.body.prepend(top);
    top.focus();
  });
  const stops = [];
  for (let k = 0; k < 8; k++) {
    await page.keyboard.press('Tab');
    stops.push(await focused(page));
  }
  if (stops[0] !== 'skip') throw new Error(`the first Tab stop is ${stops[0]}`);
  if (!stops.includes('upload-button')) throw new Error(`Upload is not among the Tab stops ${stops}`);
  await page.focus('.skip');
  await page.keyboard.press('Enter');
  if ((await focused(page)) !== 'xterm-helper-textarea') throw new Error('the skip link did not reach the terminal');
});

check('Run buttons are named by their commands, and output is read out', async (page) => {
  await tutorialReady(page);
  const names = await page.$$eval('#tutorial .run', (bs) => bs.map((b) => b.ariaLabel));
  if (!names.length || !names.every((n) => /^Run show /.test(n)))
    throw new Error(`the Run buttons are named ${names}`);
  await command(page, 'show <1,2> : reverse', '<2,1>');
  await page.waitForFunction(() => $('said').textContent.includes('<2,1>'), { polling: 100, timeout: 60000 });
});

async function axe(page, where) {
  await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () =>
    (await axe.run()).violations.filter((v) => ['critical', 'serious'].includes(v.impact))
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  if (found.length) throw new Error(`axe-core ${where}:\n${found.join('\n')}`);
}

check('axe-core finds no critical or serious violation, panel closed or open', async (page) => {
  await axe(page, 'with the terminal');
  await command(page, 'ed scratch', 'ed scratch');
  await page.waitForFunction(() => !$('editor').hidden, { polling: 100, timeout: 60000 });
  await axe(page, 'with the editor panel');
  await page.keyboard.press('Escape');
});

check('at 390x844 the terminal and the tutorial each fill the screen, by tabs', async (page, browser, url) => {
  const phone = await browser.newPage();
  await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
  await phone.goto(url);
  await phone.waitForFunction(() => typeof busy !== 'undefined' && !busy, { polling: 100, timeout: 60000 });
  const box = (sel) => phone.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });
  const terminal = await box('#console');
  const cols = await phone.evaluate(() => term.cols);
  if (terminal.height < 500 || terminal.bottom > 844 || terminal.width < 380 || cols < 35)
    throw new Error(`the terminal is ${JSON.stringify(terminal)}, ${cols} columns`);
  mkdirSync(shots, { recursive: true });
  await phone.screenshot({ path: path.join(shots, 'phone-terminal.png') });
  await phone.tap('#tab-tutorial');
  const tutorial = await box('#tutorial');
  if (tutorial.height < 500 || (await box('#console')).height !== 0)
    throw new Error(`the tutorial is ${JSON.stringify(tutorial)}`);
  await phone.screenshot({ path: path.join(shots, 'phone-tutorial.png') });
  const mark = await promptMark(phone);
  await tutorialReady(phone);
  await phone.tap('#tutorial .run');
  await settled(phone, mark);
  if ((await box('#console')).height < 500) throw new Error('a Run button left the terminal hidden');
  await axe(phone, 'on the phone');
});

await runOnSite(site, checks, ({ page, browser, url }) => [page, browser, url]);
