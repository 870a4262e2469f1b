// Makes the site from the built files: node publish.mjs FILES_DIR SITE_DIR.
// Every file but the pages people link to and the service worker gets its
// content's hash in its name, so that it can be cached for good; the names
// are changed where the other files quote them. The service worker gets the
// list of files to keep for offline use. Each file is then also written
// compressed with gzip and brotli, for the server to send when the browser
// takes them. Prints the sizes.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [from, to] = process.argv.slice(2);
const STABLE = new Set(['index.html', 'tutorial.html', 'reference.html', 'sw.js']);
const TEXT = /\.(html|js|css|json|svg)$/;
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// A name counts where it is quoted whole, as a script, a link or the
// glue's file names quote it; prose that mentions a file is left alone.
const quoted = (name) => new RegExp(`(?<=["'\`(])${escapeRe(name)}(?=["'\`)?#])`, 'g');

const names = readdirSync(from).sort();
const content = new Map(names.map((n) => [n, readFileSync(path.join(from, n))]));
const hashed = new Map(); // name -> name with hash

const mentioned = new Map(names.map((name) => {
  const text = TEXT.test(name) ? content.get(name).toString('utf8') : '';
  return [name, names.filter((other) => text && other !== name && !STABLE.has(other) && quoted(other).test(text))];
}));
const mentions = (name) => mentioned.get(name);

function rewrite(name) {
  let bytes = content.get(name);
  if (!TEXT.test(name)) return bytes;
  let text = bytes.toString('utf8');
  for (const other of mentions(name)) text = text.replace(quoted(other), hashed.get(other));
  return Buffer.from(text);
}

// Files are named in the order that puts every file after those it
// mentions; the stable ones come last.
const pending = names.filter((n) => !STABLE.has(n));
while (pending.length) {
  const k = pending.findIndex((n) => mentions(n).every((m) => hashed.has(m)));
  if (k < 0) throw new Error(`these files mention each other: ${pending.join(', ')}`);
  const [name] = pending.splice(k, 1);
  const bytes = rewrite(name);
  const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 10);
  const dot = name.indexOf('.');
  hashed.set(name, `${name.slice(0, dot)}.${hash}${name.slice(dot)}`);
  content.set(name, bytes);
}
const site = new Map([...hashed].map(([name, newName]) => [newName, content.get(name)]));
const files = ['./', ...[...STABLE].filter((n) => n !== 'sw.js' && content.has(n)), ...hashed.values()];
for (const name of STABLE) {
  if (!content.has(name)) continue;
  let bytes = rewrite(name);
  if (name === 'sw.js') bytes = Buffer.from(bytes.toString('utf8').replace('/* FILES */[]', JSON.stringify(files)));
  site.set(name, bytes);
}

// Each file is written whole under a new name and then renamed, and the
// files of an older site go last, so that a site being served stays whole.
mkdirSync(to, { recursive: true });
const written = new Set();
const put = (name, bytes) => {
  writeFileSync(path.join(to, name + '.new'), bytes);
  renameSync(path.join(to, name + '.new'), path.join(to, name));
  written.add(name);
};
let plain = 0, gzip = 0, brotli = 0;
for (const [name, bytes] of site) {
  const gz = zlib.gzipSync(bytes, { level: 9 });
  const br = zlib.brotliCompressSync(bytes, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  put(name + '.gz', gz);
  put(name + '.br', br);
  put(name, bytes);
  plain += bytes.length;
  gzip += gz.length;
  brotli += br.length;
}
for (const name of readdirSync(to)) if (!written.has(name)) rmSync(path.join(to, name), { force: true });
const kb = (n) => `${Math.round(n / 1024)} KB`;
console.log(`site: ${site.size} files, ${kb(plain)}; gzip ${kb(gzip)}, brotli ${kb(brotli)}`);
