// The browser test: the built site in headless Chromium, driven through
// the keyboard as a user would. node browser.mjs SITE_DIR SHOT_DIR
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { zipSync, strToU8 } from 'fflate';
import path from 'node:path';
import { PROMPT, WAIT, command, launch, runChecks, screen, serve, tutorialReady, waitFor } from './harness.mjs';

const [site, shots] = process.argv.slice(2);

const checks = [];
function check(name, fn) {
  checks.push([name, fn]);
}

check('the page loads and the prompt appears', async (page) => {
  await waitFor(page, PROMPT);
});

check('show <1,2,3> : reverse shows <3,2,1>', async (page) => {
  await command(page, 'show <1,2,3> : reverse', '<3,2,1>');
});

check('Tab completes a command word and an imported name', async (page) => {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type('sh\t<1,2> : reve\t\r');
  await waitFor(page, 'kfp> show <1,2> : reverse \n<2,1>');
});

check('the shipped tree is there and cannot be changed', async (page) => {
  await command(page, 'show 21 : /lib/double', '42');
  await command(page, 'del /lib/double', '/lib/double: Permission denied');
  await command(page, 'show 4 : /lib/double', '8');
});

// The endless loop is broken by Ctrl-C: the page under the isolation
// headers breaks it as the console does, the result is ?; a page without
// them restarts the worker.
async function breakLoop(page, shown) {
  await command(page, 'show 1 : WHILE #t DO id END', 'WHILE #t DO id END');
  const mark = (await screen(page)).lastIndexOf(PROMPT);
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  await waitFor(page, shown, mark);
  await command(page, 'show <1,2> : reverse', '<2,1>');
}

// Pending applications wait on the interpreter's own stack in the worker's
// memory, not on the browser's: a plain recursion goes a million levels
// deep, and one without end ends its command, not the session.
check('a recursion 1,000,000 deep returns, and a runaway one ends only its command', async (page) => {
  await command(page, 'DEF len AS IF /math/logic/null THEN #0 ELSE [#1, /sys/tl | len] | /math/arith/+ END;',
    '\nkfp> ');
  await command(page, 'show 1000000 : /sys/iota | len', '\n1000000\n');
  await command(page, 'DEF inf AS [#1, inf] | /math/arith/+;', '\nkfp> ');
  await command(page, 'show 1 : inf', 'Stack overflow\n');
  await command(page, 'show <1,2,3> : len', '\n3\n');
  // The module holds no more than it did for the checks after this one.
  await command(page, 'del len', 'kfp> del len\n');
  await command(page, 'del inf', 'kfp> del inf\n');
});

check('Ctrl-C breaks an endless WHILE and the next command works', (page) =>
  breakLoop(page, 'EXIT>  ? : WHILE #t DO id END\n?\n'));

check('a definition written in the editor panel survives a reload, and dir lists it', async (page) => {
  await command(page, 'ed twice', 'ed twice');
  await page.waitForSelector('#editor:not([hidden])', WAIT);
  await page.$eval('#editor-text', (t) => (t.value = 'DEF twice AS [id, id];\n'));
  await page.click('#editor button[type=submit]');
  await page.waitForSelector('#editor[hidden]', { ...WAIT, hidden: false });
  await page.reload();
  await waitFor(page, PROMPT);
  await command(page, 'show 7 : twice', '<7,7>');
  await command(page, 'dir', '%IMPORT\ntwice\n');
});

check('the edit question opens the panel, and the command goes on with the saved file', async (page) => {
  await command(page, 'ed pair2', 'ed pair2');
  await page.waitForSelector('#editor:not([hidden])', WAIT);
  await page.$eval('#editor-text', (t) => (t.value = 'DEF pair2 AS [id, id;\n'));
  // The panel finds the fault first; Save anyway keeps the text as it is.
  await page.click('#editor button[type=submit]');
  await page.waitForSelector('#editor-report:not([hidden])', WAIT);
  await page.click('#editor button[type=submit]');
  await page.waitForSelector('#editor[hidden]', WAIT);
  await command(page, 'show 3 : pair2', 'Do you wish to edit /user/pair2 ? ');
  await page.keyboard.type('y\r');
  await page.waitForSelector('#editor:not([hidden])', WAIT);
  const text = await page.$eval('#editor-text', (t) => t.value);
  if (text !== 'DEF pair2 AS [id, id;\n') throw new Error(`the panel shows ${JSON.stringify(text)}`);
  await page.$eval('#editor-text', (t) => (t.value = 'DEF pair2 AS [id, id];\n'));
  const mark = (await screen(page)).lastIndexOf('Do you wish');
  await page.click('#editor button[type=submit]');
  await waitFor(page, '<3,3>', mark);
});

check('an uploaded zip replaces the files, and Download gives them back', async (page) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'kfp-web-'));
  const zip = path.join(dir, 'files.zip');
  writeFileSync(zip, zipSync({ triple: strToU8('DEF triple AS [id, id, id];\n') }));
  try {
    const mark = (await screen(page)).length;
    await (await page.$('#upload')).uploadFile(zip);
    await waitFor(page, 'restored', mark);
    await command(page, 'show 2 : triple', '<2,2,2>');
    await command(page, 'show 2 : twice', 'twice: no source definition');
    const names = await page.evaluate(() => new Promise((resolve) => {
      handlers.files = (msg) => resolve(Object.keys(fflate.unzipSync(fflate.zipSync(msg.files))).sort());
      worker.postMessage({ type: 'files' });
    }));
    if (names.join() !== '%IMPORT,triple') throw new Error(`the zip holds ${names}`);
  } finally {
    rmSync(dir, { recursive: true });
  }
});

check("a Run button types the tutorial's command and shows its result", async (page) => {
  await tutorialReady(page);
  const [command, result] = await page.$eval('#tutorial .run', (button) => {
    const lines = button.parentElement.textContent.split('\n');
    const k = lines.findIndex((l) => l.startsWith('kfp> '));
    return [lines[k].slice(5).replace(/Run$/, ''), lines[k + 1]];
  });
  const mark = (await screen(page)).lastIndexOf(PROMPT);
  await page.click('#tutorial .run');
  await waitFor(page, 'kfp> ' + command, mark);
  await waitFor(page, result, mark);
});

const { server, url } = await serve(site);
const browser = await launch();
let failed = 0;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  failed += await runChecks(checks, page);
  mkdirSync(shots, { recursive: true });
  const sizes = [['laptop', 1366, 768, 'light'], ['laptop-dark', 1366, 768, 'dark'],
    ['phone', 390, 844, 'light']];
  for (const [name, width, height, scheme] of sizes) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    // A change to a phone's viewport loads the page again.
    await page.setViewport({ width, height, isMobile: name === 'phone' });
    await waitFor(page, PROMPT);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.join(shots, `${name}.png`) });
  }
  const plain = await serve(site, '--plain');
  try {
    const other = await browser.newPage();
    await other.goto(plain.url);
    await other.focus('.xterm-helper-textarea');
    await waitFor(other, PROMPT);
    await breakLoop(other, 'Stopped');
    console.log('ok: without isolation, Ctrl-C restarts the worker and the next command works');
  } catch (e) {
    failed++;
    console.log(`FAILED: without isolation, Ctrl-C restarts the worker\n${e.message}`);
  } finally {
    plain.server.kill();
  }
} finally {
  await browser.close();
  server.kill();
}
process.exit(failed ? 1 : 0);
