// Start-up, storage and loading in headless Chromium: two pages at once,
// browsers that keep nothing, a missing worker, parallel loading.
// node startup.mjs SITE_DIR
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { PROMPT, WAIT, checklist, command, openPage, runOnSite, saveInPanel, tutorialReady,
  waitFor } from './harness.mjs';

const [site] = process.argv.slice(2);
const [checks, check] = checklist();

check('two pages open at once, each saving files, lose none', async (browser, url) => {
  const context = await browser.createBrowserContext();
  try {
    const a = await openPage(context, url);
    const b = await openPage(context, url);
    await saveInPanel(b, 'twice', 'DEF twice AS [id, id];\n');
    await command(a, 'show 1 : id', '\n1\n');
    await saveInPanel(a, 'thrice', 'DEF thrice AS [id, id, id];\n');
    await command(b, 'show 2 : id', '\n2\n');
    await b.reload();
    await waitFor(b, PROMPT);
    await command(b, 'dir', '%IMPORT\nthrice\ntwice\n');
    await command(a, 'dir', '%IMPORT\nthrice\ntwice\n');
    await command(a, 'show 3 : twice', '<3,3>');
  } finally {
    await context.close();
  }
});

// Holds back the requests for files whose names match, handing each to the
// handler, which answers it with fulfil(status, body) or go().
async function intercept(page, pattern, handler) {
  const cdp = await page.createCDPSession();
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern: pattern }] });
  cdp.on('Fetch.requestPaused', (e) => handler(new URL(e.request.url).pathname, {
    fulfil: (status, body) => cdp.send('Fetch.fulfillRequest', {
      requestId: e.requestId,
      responseCode: status,
      responseHeaders: [
        { name: 'Content-Type', value: 'text/javascript' },
        { name: 'Cross-Origin-Embedder-Policy', value: 'require-corp' },
        { name: 'Cross-Origin-Opener-Policy', value: 'same-origin' }],
      body: Buffer.from(body).toString('base64'),
    }),
    go: () => cdp.send('Fetch.continueRequest', { requestId: e.requestId }),
  }));
}

// A page whose worker script starts with the given code, which takes
// storage away from it.
async function brokenPage(context, url, prelude, { blockSiteData = false, missing = false } = {}) {
  const page = await context.newPage();
  await intercept(page, '*/worker*.js', (name, answer) => missing
    ? answer.fulfil(404, 'not found')
    : answer.fulfil(200, prelude + '\n' + readFileSync(path.join(site, name), 'utf8')));
  if (blockSiteData)
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('Access is denied for this document.', 'SecurityError');
        },
      });
    });
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  return page;
}

const NOT_KEPT = 'kfp: your files will not be kept after this page closes';
const storageCases = [
  ['with site data blocked', `Object.defineProperty(self, 'indexedDB', { get() {
     throw new DOMException('Access is denied', 'SecurityError'); } });`, { blockSiteData: true }],
  ['without IndexedDB', "Object.defineProperty(self, 'indexedDB', { value: undefined });", {}],
  ['when IndexedDB refuses to open', `indexedDB.open = () => {
     const request = {};
     setTimeout(() => request.onerror && request.onerror());
     return request; };`, {}],
];
for (const [when, prelude, options] of storageCases)
  check(`${when}, kfp starts, says files will not be kept, and runs`, async (browser, url) => {
    const context = await browser.createBrowserContext();
    try {
      const page = await brokenPage(context, url, prelude, options);
      await waitFor(page, NOT_KEPT);
      await waitFor(page, PROMPT);
      await command(page, 'show <1,2> : reverse', '<2,1>');
      await tutorialReady(page);
      const tutorial = await page.$eval('#tutorial', (t) => t.textContent);
      if (!tutorial.includes('reverse')) throw new Error('the tutorial is blank');
    } finally {
      await context.close();
    }
  });

check('a missing worker.js ends the loading with a clear message', async (browser, url) => {
  const context = await browser.createBrowserContext();
  try {
    const page = await brokenPage(context, url, '', { missing: true });
    await page.waitForFunction(() => document.getElementById('loading').textContent.startsWith('kfp could not start:'), WAIT);
  } finally {
    await context.close();
  }
});

// The worker, the interpreter and its code are fetched while the
// terminal's script is still on its way: that script is held back until
// the interpreter's code has been asked for (or a minute has passed).
check('the interpreter loads beside the page, not after it', async (browser, url) => {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    let wasmAsked;
    const asked = new Promise((resolve) => (wasmAsked = resolve));
    let heldFor = null;
    await intercept(page, '*.wasm', (name, answer) => {
      wasmAsked();
      answer.go();
    });
    await intercept(page, '*/xterm*.js', async (name, answer) => {
      const early = await Promise.race([asked.then(() => true),
        new Promise((r) => setTimeout(() => r(false), 60000))]);
      heldFor = early ? 'released' : 'timeout';
      answer.go();
    });
    await page.goto(url);
    await waitFor(page, PROMPT);
    if (heldFor !== 'released') throw new Error('the interpreter was fetched only after the page had loaded');
  } finally {
    await context.close();
  }
});

await runOnSite(site, checks, ({ browser, url }) => [browser, url], { noPage: true });
