// How the site loads: compressed files, hashed names cached for good, a
// favicon, and reloads without a network. Prints the bytes that went over
// the wire. node loading.mjs SITE_DIR
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PROMPT, checklist, command, promptMark, runOnSite, serve, waitFor } from './harness.mjs';

const [site] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const [checks, check] = checklist();
const HASHED = /\.[0-9a-f]{10}\./;

// Loads (or reloads) the page and gathers what each answer was; with
// bypass, past the service worker, as the browser's own cache answers.
async function load(page, go, bypass = false) {
  const answers = [];
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  if (bypass) await cdp.send('Network.setBypassServiceWorker', { bypass });
  const sizes = new Map();
  cdp.on('Network.loadingFinished', (e) => sizes.set(e.requestId, e.encodedDataLength));
  const onResponse = (r) => answers.push(r);
  page.on('response', onResponse);
  await go();
  await waitFor(page, PROMPT);
  page.off('response', onResponse);
  const wire = [...sizes.values()].reduce((a, b) => a + b, 0);
  await cdp.detach();
  return { answers, wire };
}

const name = (r) => new URL(r.url()).pathname.slice(1) || 'index.html';

check('the files come compressed, and a favicon is there', async (context, url) => {
  const page = await context.newPage();
  const { answers, wire } = await load(page, () => page.goto(url));
  console.log(`the first load took ${Math.round(wire / 1024)} KB over the wire`);
  const failing = answers.filter((r) => r.status() >= 400).map(name);
  if (failing.length) throw new Error(`these failed: ${failing}`);
  const plain = answers.filter((r) => /\.(js|wasm|css|html)$|\/$/.test(r.url()) &&
    !['br', 'gzip'].includes(r.headers()['content-encoding'])).map(name);
  if (plain.length) throw new Error(`these came uncompressed: ${plain}`);
  const icon = await page.$eval('link[rel=icon]', (l) => l.href);
  const answer = await page.evaluate((u) => fetch(u).then((r) => [r.status, r.headers.get('content-type')]), icon);
  if (answer[0] !== 200 || !/^image\//.test(answer[1])) throw new Error(`the favicon answers ${answer}`);
  await page.close();
});

// What the server is asked for at a reload: once the service worker has
// made its copies (before, its own fetches would be counted), and with both
// loads past it, so that the browser's own cache answers. The browser asks
// for the pages again, and they have not changed.
check('a reload asks again only for the pages, answered "not modified": every other file is cached by its hashed name', async (context) => {
  const { server, url, answers: asked } = await serve(site, '--log');
  const page = await context.newPage();
  try {
    const first = await load(page, () => page.goto(url), true);
    const unhashed = first.answers.map(name).filter((n) => !HASHED.test(n) && !/\.html$|^sw\.js$/.test(n));
    if (unhashed.length) throw new Error(`these have no hashed name: ${unhashed}`);
    const lifetimes = first.answers.filter((r) => HASHED.test(r.url()))
      .filter((r) => !/max-age=31536000/.test(r.headers()['cache-control'] || '')).map(name);
    if (lifetimes.length) throw new Error(`these are not cached for a year: ${lifetimes}`);
    await page.evaluate(() => navigator.serviceWorker.ready);
    const mark = asked.length;
    await load(page, () => page.reload(), true);
    const again = asked.slice(mark);
    console.log(`the reload asked for: ${again.join(', ')}`);
    const wrong = again.filter((a) => { const [, where, status] = a.split(' '); return HASHED.test(where) || status !== '304'; });
    if (wrong.length) throw new Error(`the reload asked for ${wrong}`);
    if (!again.some((a) => a === 'GET / 304')) throw new Error(`the page was not checked again: ${again}`);
  } finally {
    await page.close();
    server.kill();
  }
});

check('once loaded, the page reloads and runs without a network', async (context, url) => {
  const page = await context.newPage();
  await load(page, () => page.goto(url));
  await page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller,
    { polling: 100, timeout: 60000 });
  await page.setOfflineMode(true);
  try {
    await load(page, () => page.reload());
    await command(page, 'show <1,2> : reverse', '<2,1>');
  } finally {
    await page.setOfflineMode(false);
    await page.close();
  }
});

// The site's files are published again with a changed worker while a page
// of the old version is open; that page starts its old worker again.
check('a page opened before an update still starts its worker after it', async (context) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'kfp-site-'));
  const publish = () => execFileSync('node', [path.join(here, '..', 'tools', 'publish.mjs'),
    path.join(dir, 'files'), path.join(dir, 'site')]);
  cpSync(site + '.files', path.join(dir, 'files'), { recursive: true });
  publish();
  const { server, url } = await serve(path.join(dir, 'site'));
  const page = await context.newPage();
  try {
    await load(page, () => page.goto(url));
    await page.waitForFunction(() => navigator.serviceWorker.controller, { polling: 100, timeout: 60000 });
    appendFileSync(path.join(dir, 'files', 'worker.js'), '\n// a later version\n');
    publish();
    await page.evaluate(() => new Promise((resolve) => {
      navigator.serviceWorker.addEventListener('controllerchange', resolve);
      navigator.serviceWorker.getRegistration().then((r) => r.update());
    }));
    // The browser's own cache may have let the old files go by then.
    const cdp = await page.createCDPSession();
    await cdp.send('Network.clearBrowserCache');
    await cdp.detach();
    const mark = await promptMark(page);
    await command(page, 'exit', 'Kestrin FP');
    await waitFor(page, PROMPT, mark + 10);
    await command(page, 'show <1,2> : reverse', '<2,1>');
  } finally {
    await page.close();
    server.kill();
    rmSync(dir, { recursive: true });
  }
});

await runOnSite(site, checks, ({ context, url }) => [context, url], { noPage: true });
