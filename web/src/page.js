// The page: the terminal, the worker that runs kfp, the editor panel, the
// files' zip, shared links, the examples, the tutorial's Run buttons, and
// the keyboard, screen reader and narrow screen arrangements.
'use strict';

const PROMPT = 'kfp> ';
const $ = (id) => document.getElementById(id);

const term = new Terminal({
  convertEol: true,
  cursorBlink: true,
  fontFamily: 'ui-monospace, monospace',
  fontSize: 15,
  theme: themeColours(),
  // Long output stays readable from its start; a row costs a few bytes a column.
  scrollback: 50000,
  // The line being edited wraps with the width, and the line editor follows it.
  reflowCursorLine: true,
});
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open($('terminal'));
fit.fit();
window.addEventListener('resize', () => {
  fit.fit();
  editor.resized();
});

// Ctrl-C over a selection and Ctrl-V are the browser's copy and paste,
// which the terminal takes part in; Ctrl-C with nothing selected breaks.
term.attachCustomKeyEventHandler((e) => {
  if (e.type !== 'keydown' || !e.ctrlKey || e.altKey || e.metaKey) return true;
  const key = e.key.toLowerCase();
  return !((key === 'c' && term.hasSelection()) || key === 'v');
});

function themeColours() {
  const style = getComputedStyle(document.documentElement);
  const bg = style.getPropertyValue('--term-bg').trim();
  const fg = style.getPropertyValue('--term-fg').trim();
  return { background: bg, foreground: fg, cursor: fg, selectionBackground: '#8888' };
}
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  term.options.theme = themeColours();
});

const editor = new LineEditor(term);
let worker = null;
let busy = true; // a command or the start-up is running
let afterReady = []; // what waits for the prompt
let stopFlag = null; // the interpreter's break flag, when the page can reach it
let mailbox = null; // where the page answers a waiting worker
let answering = false; // the line read is an answer to the interpreter

// The module the session starts in: null for the user's own, else a
// scratch module made of the files given (path below the root -> text).
let session = { module: null, files: {} };

// The first worker was started by the page's head, so that the interpreter
// loads beside the page's scripts; what it said meanwhile is taken now.
function startWorker(quiet) {
  busy = true;
  stopFlag = null;
  mailbox = null;
  answering = false;
  if (editing) closeEditor();
  breaksDone();
  const early = window.kfpEarly;
  window.kfpEarly = null;
  worker = early ? early.worker : new Worker('worker.js');
  worker.onmessage = (e) => handlers[e.data.type](e.data);
  workerReady = false;
  worker.onerror = (e) => workerReady || startFailed(e.message || 'worker.js could not be loaded');
  if (early) {
    early.messages.forEach((e) => worker.onmessage(e));
    if (early.error) worker.onerror(early.error);
  }
  worker.postMessage({ type: 'init', quiet, module: session.module, files: session.files });
}

// A worker that never reached the prompt: the reason stays where the
// loading line was.
let workerReady = false;
function startFailed(reason) {
  worker.terminate();
  busy = true;
  const note = $('loading');
  note.hidden = false;
  note.classList.add('failed');
  note.textContent = `kfp could not start: ${reason}.`;
}

// The text after the last line end written: what a line being read follows.
let lastLine = '';
const OUTPUT_PIECE = 4096;
const decoder = new TextDecoder();

const handlers = {
  // Long output goes to the terminal in pieces, which it draws a few at a
  // time, so that the page stays responsive while it prints.
  out(msg) {
    for (let k = 0; k < msg.bytes.length; k += OUTPUT_PIECE) term.write(msg.bytes.subarray(k, k + OUTPUT_PIECE));
    const said = decoder.decode(msg.bytes, { stream: true });
    speak(said);
    const text = lastLine + said;
    lastLine = text.slice(text.lastIndexOf('\n') + 1);
  },
  shared(msg) {
    stopFlag = new Int32Array(msg.memory, msg.flag, 1);
    mailbox = msg.mailbox;
  },
  // The worker waits for a line of standard input: the edit question's answer.
  input() {
    answering = true;
    editor.read(lastLine, false);
  },
  ready(msg) {
    $('loading').hidden = true;
    workerReady = true;
    busy = false;
    spoke();
    $('where').hidden = !session.module;
    $('where-module').textContent = `In ${msg.module}: its files are not kept.`;
    breaksDone();
    editor.names = msg.names;
    term.write(PROMPT);
    editor.read(PROMPT);
    const waiting = afterReady;
    afterReady = [];
    waiting.forEach((fn) => fn());
  },
  // Out of stack or memory: the worker's last words are on the terminal.
  // One that never started would fail again.
  dead(msg) {
    if (!msg.started) return startFailed(msg.reason);
    worker.terminate();
    term.write('kfp was restarted; your files are kept.\r\n\r\n');
    startWorker(true);
  },
  edit: (msg) => openEditor(msg),
  saved: () => closeEditor(),
  unsaved: (msg) => ($('editor-path').textContent += ` (not saved: ${msg.reason})`),
  files: (msg) => (msg.home ? shareLink(msg.files) : saveZip(msg.files)),
  restored: () => restart(true, 'Your files were restored from the zip.'),
};

// Without the break flag the worker has no way to notice a break while it
// runs, so a break ends it and a new one starts on the same stored files.
function restart(quiet, line) {
  worker.terminate();
  editor.suspend();
  if (line) term.write(line + '\r\n\r\n');
  startWorker(quiet);
}

// With the flag, breaks count as in the console: the first abandons the
// evaluation, the second also its traces; a third restarts the worker. The
// interpreter clears the flag when a line starts, so until the prompt
// returns the page keeps putting its count of breaks back.
let breaks = 0;
let keeper = null;

function keepBreaks() {
  if (Atomics.load(stopFlag, 0) < breaks) Atomics.store(stopFlag, 0, breaks);
}

function breakEvaluation() {
  if (!busy || !worker) return;
  if (stopFlag && ++breaks <= 2) {
    keepBreaks();
    keeper = keeper || setInterval(keepBreaks, 50);
    return;
  }
  restart(true, '^C\r\nStopped: kfp was restarted; your files are kept.');
}

function breaksDone() {
  clearInterval(keeper);
  keeper = null;
  breaks = 0;
}

editor.onBreak = breakEvaluation;
$('stop').onclick = () => {
  breakEvaluation();
  term.focus();
};

// "exit" ends the session as in the console; the page begins a new one.
const EXIT = /^exit(?![A-Za-z])/;
// Hands bytes (null: none) to the worker that waits in the mailbox.
function reply(bytes) {
  const head = new Int32Array(mailbox, 0, 2);
  const room = mailbox.byteLength - 8;
  if (bytes) new Uint8Array(mailbox, 8).set(bytes.subarray(0, room));
  head[1] = bytes ? Math.min(bytes.length, room) : -1;
  Atomics.store(head, 0, 1);
  Atomics.notify(head, 0);
}

editor.onLine = (line) => {
  if (answering) {
    answering = false;
    return reply(new TextEncoder().encode(line + '\n'));
  }
  busy = true;
  if (EXIT.test(line)) return restart(false);
  worker.postMessage({ type: 'line', text: line });
};

// Types a command at the prompt, waiting for it if a command still runs.
function typeCommand(text) {
  const go = () => {
    editor.edit('', 0);
    editor.type(text + '\r');
    term.focus();
  };
  if (busy) afterReady.push(go);
  else go();
}

// ---- the editor panel ------------------------------------------------------
let editing = null;
let waiting = false; // the worker waits for Save or Cancel

// A file that cannot be written (the shipped tree's) is shown read-only,
// and "Copy to my module" makes it the user's own to change.
function openEditor({ path, shown, text, waiting: wait, readOnly }) {
  editing = path;
  waiting = Boolean(wait);
  $('editor-path').textContent = shown;
  $('editor-note').textContent = readOnly ? ' (read-only)' : '';
  $('editor-label').textContent = `Text of ${shown}`;
  $('editor-text').value = text;
  $('editor-text').readOnly = Boolean(readOnly);
  $('editor-save').hidden = Boolean(readOnly);
  report(null);
  shade();
  $('editor-copy').hidden = !readOnly;
  $('editor').hidden = false;
  $('editor-text').focus();
}

$('editor-copy').onclick = () => {
  const path = editing;
  if (waiting) reply(null);
  closeEditor();
  const copy = () => worker.postMessage({ type: 'copy', path });
  if (busy) afterReady.push(copy);
  else copy();
};

// Escape closes the panel and Ctrl-S saves, as in an editor.
$('editor').addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    $('editor-cancel').click();
  } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
    e.preventDefault();
    if (!$('editor-save').hidden) $('editor').requestSubmit();
  }
});

function closeEditor() {
  editing = null;
  $('editor').hidden = true;
  term.focus();
}

// A definition is checked as it is saved: a fault keeps the panel open
// with kfp's report and its caret, and the line marked; Save again with the
// same text saves it as it is, as the console's editor would.
let checker = null;
const checks = new Map();
function checkFile(path, text) {
  const file = path.slice(path.lastIndexOf('/') + 1);
  if (file === '%IMPORT') return Promise.resolve({ ok: true });
  // A name longer than a file name holds is cut in the file's name.
  const named = (text.match(/^\s*DEF\s+([^\s,[\](){}|;:]+)/) || [])[1];
  const name = named && named.startsWith(file) && file.length === 8 ? named : file;
  if (!checker) {
    checker = new Worker('check.js');
    checker.onmessage = (e) => {
      checks.get(e.data.id)(e.data);
      checks.delete(e.data.id);
    };
    checker.onerror = () => checks.forEach((done) => done({ ok: true }));
  }
  const id = checks.size + Math.random();
  return new Promise((done) => {
    checks.set(id, done);
    checker.postMessage({ id, name, file, text });
  });
}

let faulty = null; // the text last found at fault
function report(text) {
  $('editor-report').hidden = !text;
  $('editor-save').textContent = text ? 'Save anyway' : 'Save';
  faulty = text ? $('editor-text').value : null;
  if (!text) return shade();
  const rows = text.replace(/\n+$/, '').split('\n');
  const line = Number((rows[0].match(/ on line (\d+):/) || [])[1]);
  $('editor-message').textContent = (line ? `Line ${line}: ` : '') + rows[rows.length - 1];
  $('editor-caret').textContent = rows.slice(1, -1).join('\n');
  shade(line);
}

$('editor').onsubmit = async (e) => {
  e.preventDefault();
  const text = $('editor-text').value;
  if (text !== faulty) {
    const result = await checkFile(editing, text);
    if (!result.ok) return report(result.report);
  }
  report(null);
  if (!waiting) return worker.postMessage({ type: 'save', path: editing, text });
  reply(new TextEncoder().encode(text));
  closeEditor();
};

// The highlighted copy under the text, from the editors' grammar.
let highlighter = null;
fetch('kfp.tmLanguage.json').then((r) => r.json()).then((grammar) => {
  highlighter = new Highlighter(grammar);
  shade();
}).catch(() => {});

function shade(faultLine) {
  const text = $('editor-text').value;
  let html = highlighter ? highlighter.html(text) : text.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
  if (faultLine) {
    const rows = html.split('\n');
    if (rows[faultLine - 1] !== undefined) rows[faultLine - 1] = `<span class="hl-error">${rows[faultLine - 1]}</span>`;
    html = rows.join('\n');
  }
  $('editor-shade').innerHTML = html + '\n';
}
$('editor-text').addEventListener('input', () => {
  if (faulty !== null && $('editor-text').value !== faulty) report(null);
  else shade();
});
$('editor-text').addEventListener('scroll', () => {
  $('editor-shade').scrollTop = $('editor-text').scrollTop;
  $('editor-shade').scrollLeft = $('editor-text').scrollLeft;
});
$('editor-cancel').onclick = () => {
  if (waiting) reply(null);
  closeEditor();
};

// ---- the user's files as a zip ---------------------------------------------
$('download').onclick = () => worker.postMessage({ type: 'files' });

function saveZip(files) {
  const blob = new Blob([fflate.zipSync(files)], { type: 'application/zip' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'kfp-files.zip';
  link.click();
  URL.revokeObjectURL(link.href);
}

$('upload-button').onclick = () => $('upload').click();
$('upload').onchange = async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  let files;
  try {
    files = fflate.unzipSync(new Uint8Array(await file.arrayBuffer()));
  } catch (err) {
    term.write(`\r\nkfp: ${file.name}: not a zip file\r\n`);
    return;
  }
  // Only plain names of the module's own directory are taken.
  const kept = {};
  for (const [name, bytes] of Object.entries(files))
    if (/^[^/\\]+$/.test(name) && name !== '.' && name !== '..') kept[name] = bytes;
  e.target.value = '';
  const post = () => worker.postMessage({ type: 'restore', files: kept });
  if (busy) {
    afterReady.push(post);
    restart(true, '^C');
  } else {
    post();
  }
};

// ---- sharing by link ----------------------------------------------------------
// The link's fragment carries the start module's files and the line being
// typed, deflated: no server keeps anything. Opening it starts in a scratch
// module, /shared, and leaves the user's own files as they are.
const SHARE = '#share=';
const toBase64url = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''))
  .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const fromBase64url = (text) => Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));

function shareLink(files) {
  const texts = {};
  for (const [name, bytes] of Object.entries(files)) texts[name] = fflate.strFromU8(bytes);
  const line = editor.active ? editor.text : editor.ahead.split(/[\r\n]/)[0];
  const packed = fflate.deflateSync(fflate.strToU8(JSON.stringify({ files: texts, line })), { level: 9 });
  const url = location.href.replace(/#.*$/, '') + SHARE + toBase64url(packed);
  history.replaceState(null, '', url);
  const say = (text) => ($('status').textContent = text);
  navigator.clipboard.writeText(url).then(() => say('The link is copied, and in the address bar.'),
    () => say('The link is in the address bar.'));
}

$('share').onclick = () => worker.postMessage({ type: 'files', home: true });

// The session a link asks for, or null when the address has none.
function sharedSession() {
  if (!location.hash.startsWith(SHARE)) return null;
  try {
    const { files, line } = JSON.parse(fflate.strFromU8(fflate.inflateSync(fromBase64url(location.hash.slice(SHARE.length)))));
    const inModule = {};
    for (const [name, text] of Object.entries(files))
      if (/^[^/\\]+$/.test(name) && typeof text === 'string') inModule['shared/' + name] = text;
    return { session: { module: '/shared', files: inModule }, line: typeof line === 'string' ? line : '' };
  } catch (e) {
    $('status').textContent = 'The link is damaged: kfp starts in your own module.';
    return null;
  }
}

// Puts a line at the prompt, not run, once the prompt is there.
function offerLine(line) {
  const go = () => {
    editor.edit(line, line.length);
    term.focus();
  };
  if (busy) afterReady.push(go);
  else go();
}

// ---- the examples menu ----------------------------------------------------------
for (const [k, example] of EXAMPLES.entries()) $('examples').add(new Option(example.title, String(k)));
$('examples').onchange = (e) => {
  const example = EXAMPLES[Number(e.target.value)];
  e.target.value = '';
  if (!example) return;
  showPanel('console');
  enterSession({ module: example.module, files: example.files });
  offerLine(example.line);
};

// ---- the tutorial ----------------------------------------------------------
// Each "kfp> " line of its examples gets a button that types the command.
// A block "fp PATH" is a file the reader makes: the page makes it, in a
// scratch module, for the commands of the blocks after it. A block
// "kfp cwd=DIR" runs in the module DIR with those files; other blocks run
// in the user's own module. "exit" gets no button: it would end the session.
const sameSession = (a, b) => a.module === b.module && JSON.stringify(a.files) === JSON.stringify(b.files);

// Restarts the interpreter in the session's module when it is elsewhere.
function enterSession(wanted) {
  if (sameSession(wanted, session)) return;
  session = wanted;
  editor.suspend();
  restart(true, `kfp: now in module ${wanted.module || '/user'}${wanted.module ? ' (its files are not kept)' : ''}`);
}

$('home').onclick = () => {
  history.replaceState(null, '', location.href.replace(/#.*$/, ''));
  enterSession({ module: null, files: {} });
  term.focus();
};

function runButton(line, wanted) {
  const button = document.createElement('button');
  button.className = 'run';
  button.type = 'button';
  button.textContent = 'Run';
  button.setAttribute('aria-label', `Run ${line}`);
  button.onclick = () => {
    showPanel('console');
    enterSession(wanted);
    typeCommand(line);
  };
  return button;
}

function addRunButtons(root) {
  const files = {}; // made so far: path below the root -> text
  for (const pre of root.querySelectorAll('pre')) {
    const info = (pre.dataset.info || '').split(/\s+/);
    const code = pre.querySelector('code') || pre;
    if (info[0] === 'fp' && info[1]) {
      files[info[1]] = code.textContent.replace(/\n?$/, '\n');
      const note = document.createElement('p');
      note.className = 'made';
      note.textContent = `The page makes this file as /${info[1]} for the examples below it.`;
      pre.after(note);
      continue;
    }
    if (info[0] && info[0] !== 'kfp') continue;
    const cwd = (info.find((w) => w.startsWith('cwd=')) || '').slice(4);
    const wanted = !cwd ? { module: null, files: {} } : {
      module: '/' + cwd,
      files: Object.fromEntries(Object.entries(files).filter(([p]) => p.startsWith(cwd + '/'))),
    };
    const lines = code.textContent.split('\n');
    code.textContent = '';
    lines.forEach((line, k) => {
      code.append(line);
      const command = line.slice(PROMPT.length);
      if (line.startsWith(PROMPT) && command.trim() && !EXIT.test(command)) code.append(runButton(command, wanted));
      if (k < lines.length - 1) code.append('\n');
    });
  }
}

// Without the rendered tutorial the page still runs.
fetch('tutorial.html')
  .then((r) => (r.ok ? r.text() : ''))
  .catch(() => '')
  .then((html) => {
    $('tutorial').innerHTML = html;
    addRunButtons($('tutorial'));
  });

// ---- keyboard, screen readers and narrow screens ----------------------------
// The terminal has the focus from the start; Escape leaves it for its
// panel, from where Tab and Shift-Tab go on through the page.
editor.onEscape = () => $('console').focus();
document.querySelector('.skip').onclick = (e) => {
  e.preventDefault();
  showPanel('console');
  term.focus();
};

// What a command printed is read out once the prompt is back, without
// the escapes that draw the line.
let spoken = '';
function speak(text) {
  spoken = (spoken + text).slice(-4000);
}
function spoke() {
  $('said').textContent = spoken.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').trim();
  spoken = '';
}

// On a narrow screen one panel shows at a time.
function showPanel(name) {
  document.body.classList.toggle('show-console', name === 'console');
  document.body.classList.toggle('show-tutorial', name === 'tutorial');
  $('tab-console').setAttribute('aria-selected', String(name === 'console'));
  $('tab-tutorial').setAttribute('aria-selected', String(name === 'tutorial'));
  if (name === 'console') {
    fit.fit();
    editor.resized();
  }
}
$('tab-console').onclick = () => {
  showPanel('console');
  term.focus();
};
$('tab-tutorial').onclick = () => {
  showPanel('tutorial');
  $('tutorial').focus();
};
showPanel('console');
term.focus();

const shared = sharedSession();
if (shared) {
  session = shared.session;
  offerLine(shared.line);
}
startWorker(false);

// Reloads work without a network once the service worker keeps the files.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
