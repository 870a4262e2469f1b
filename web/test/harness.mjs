// What the browser tests share: the site's server, headless Chromium, the
// terminal's text and a runner that reports each check by name.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const WAIT = { timeout: 60000 };
// Rows are read without their trailing blanks, so a prompt waiting for
// input shows as this.
export const PROMPT = 'kfp>';

// Serves the site (serve.py's options first); resolves to the server, its
// address and the lines it prints after it (the answers, with --log).
export function serve(site, ...options) {
  const server = spawn('python3', [path.join(here, '..', 'tools', 'serve.py'), ...options, site, '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  process.on('exit', () => server.kill()); // also when the test itself fails
  const answers = [];
  const lines = createInterface({ input: server.stdout });
  return new Promise((resolve) => {
    lines.once('line', (url) => {
      lines.on('line', (line) => answers.push(line));
      resolve({ server, url, answers });
    });
  });
}

// The sandbox cannot start as root, and only then is it left out.
export function launch() {
  const root = process.getuid && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...(root ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

// The terminal's text, one string, lines joined by newlines, with no
// blank rows below the last line written.
export const screen = (page) => page.evaluate(() => {
  const buf = term.buffer.active;
  const rows = [];
  for (let k = 0; k < buf.length; k++) rows.push(buf.getLine(k).translateToString(true));
  return rows.join('\n').replace(/\n+$/, '');
});

// The terminal's lines as written, each with the rows it wrapped onto.
export const lines = (page) => page.evaluate(() => {
  const buf = term.buffer.active;
  const rows = [];
  for (let k = 0; k < buf.length; k++) {
    const row = buf.getLine(k);
    if (row.isWrapped && rows.length) rows[rows.length - 1] += row.translateToString(true);
    else rows.push(row.translateToString(true));
  }
  return rows.join('\n').replace(/\n+$/, '');
});

// Polls until the test holds; the limit is generous, for a loaded machine.
export async function until(what, test, limit = 60000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits until the terminal shows the text at or after the position mark.
export async function waitFor(page, text, mark = 0) {
  let shown = '';
  try {
    await until(JSON.stringify(text), async () => (shown = await screen(page)).indexOf(text, mark) >= 0);
  } catch (e) {
    throw new Error(`the terminal never showed ${JSON.stringify(text)}:\n${shown}`);
  }
}

// Where the next command's echo will start: the last prompt on the screen.
export const promptMark = async (page) => (await screen(page)).lastIndexOf(PROMPT);

// Pages in the background draw nothing, so the page typed at comes first.
export async function command(page, line, expect) {
  await page.bringToFront();
  const mark = await promptMark(page);
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(line + '\r');
  await waitFor(page, expect, mark);
}

// Waits for the prompt to come back after a command that started at mark.
export async function settled(page, mark) {
  await until('the prompt', async () => {
    const shown = await screen(page);
    return shown.lastIndexOf(PROMPT) > mark && shown.trimEnd().endsWith(PROMPT) &&
      (await page.evaluate(() => !busy));
  });
}

// The tutorial is fetched and rendered after the page has started: its
// Run buttons are there once it is.
export const tutorialReady = (page) => page.waitForSelector('#tutorial .run', WAIT);

// Waits until the element is shown (or hidden); polled, for pages in the
// background draw no frames.
export const shown = (page, selector, visible = true) => page.waitForFunction(
  (selector, visible) => document.querySelector(selector).hidden !== visible,
  { ...WAIT, polling: 100 }, selector, visible);

export async function chord(page, modifier, key) {
  await page.keyboard.down(modifier);
  await page.keyboard.press(key);
  await page.keyboard.up(modifier);
}

// A list of checks and the function that adds one by name.
export function checklist() {
  const checks = [];
  return [checks, (name, fn) => checks.push([name, fn])];
}

export const CLIPBOARD = ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write'];

// Writes a definition through the editor panel, as a user would, and waits
// for the prompt.
export async function saveInPanel(page, name, text) {
  await command(page, `ed ${name}`, `ed ${name}`);
  await shown(page, '#editor');
  await page.$eval('#editor-text', (t, text) => (t.value = text), text);
  await page.click('#editor-save');
  await shown(page, '#editor', false);
  await page.waitForFunction(() => !busy, { ...WAIT, polling: 100 });
}

// Runs each check in order and prints ok or FAILED with its name; the
// result is the number that failed.
export async function runChecks(checks, ...args) {
  let failed = 0;
  for (const [name, fn] of checks) {
    try {
      await fn(...args);
      console.log(`ok: ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAILED: ${name}\n${e.stack || e.message}`);
    }
  }
  return failed;
}

// A page at laptop size on the site, its prompt shown.
export async function openPage(context, url, width = 1280, height = 800) {
  const page = await context.newPage();
  await page.setViewport({ width, height });
  await page.goto(url);
  await waitFor(page, PROMPT);
  return page;
}

// Serves the site, starts Chromium, runs the checks and exits with the
// outcome. Each check gets the arguments that given makes of { browser,
// context, url, page }; the page is opened first unless noPage is set.
export async function runOnSite(site, checks, given, { permissions = [], noPage = false } = {}) {
  const { server, url } = await serve(site);
  const browser = await launch();
  let failed = 1;
  try {
    const context = await browser.createBrowserContext();
    if (permissions.length) await context.overridePermissions(url, permissions);
    const page = noPage ? null : await openPage(context, url);
    failed = await runChecks(checks, ...given({ browser, context, url, page }));
  } finally {
    await browser.close();
    server.kill();
  }
  process.exit(failed ? 1 : 0);
}
