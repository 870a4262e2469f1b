// The interpreter's worker: kfp's WebAssembly build, one command line per
// message, with the user's module kept in IndexedDB (store.js). It starts
// loading the interpreter at once, while the page loads its own scripts,
// and starts it when the page's settings and the stored files are there.
// Everything is kept inside a function: the emscripten glue that is loaded
// into this worker's global scope defines names of its own (run, out, ...).
(() => {
  'use strict';

  const ROOT = '/kfp';
  const USER = ROOT + '/user'; // the start module, kept across reloads
  let output = [];             // bytes of stdout and stderr not yet sent, in order
  let settings = null;         // the page's: quiet (a restart), module and files (a scratch module)
  let runtime = false;         // the interpreter is loaded
  let storage = null;          // { keeper } or { reason }: how the user's files are kept
  let home = USER;             // the start module's directory

  const say = (text) => output.push(...new TextEncoder().encode(text));

  function flush() {
    if (output.length) postMessage({ type: 'out', bytes: Uint8Array.from(output) });
    output = [];
  }

  // The user's files go to the store after each change; a failure is told
  // once, and the session goes on.
  let unkept = false;
  function persist(then) {
    const keeper = storage && storage.keeper;
    (keeper ? keeper.push() : Promise.resolve()).catch((e) => {
      if (!unkept) say(`kfp: your files could not be kept: ${e && e.message}\n`);
      unkept = true;
    }).then(() => then && then());
  }

  // Another page's changes are read before each command.
  function refresh(then) {
    const keeper = storage && storage.keeper;
    (keeper ? keeper.pull() : Promise.resolve()).catch(() => {}).then(then);
  }

  // The names Tab completes: the definition files of the start module and
  // the names its import file brings in.
  function names() {
    const own = FS.readdir(home).filter((n) => !n.startsWith('.') && n !== '%IMPORT');
    let imports = '';
    try {
      imports = FS.readFile(home + '/%IMPORT', { encoding: 'utf8' });
    } catch (e) {}
    const imported = [...imports.matchAll(/IMPORT([^;]*)/g)].flatMap((m) =>
      m[1].split(',').map((n) => n.trim()).filter((n) => /^[A-Za-z][A-Za-z0-9]*$/.test(n)));
    return own.concat(imported);
  }

  function ready() {
    started = true;
    flush();
    postMessage({ type: 'ready', names: names(), module: home.slice(ROOT.length) });
  }

  // An interpreter that has run out of stack or memory cannot go on; the page
  // starts a new worker. The guard has printed its line; the engine's own
  // limit is reported the same way.
  let started = false;

  function fatal(e) {
    if (e instanceof RangeError) output.push(...new TextEncoder().encode('Stack overflow\n'));
    else if (!(e instanceof ExitStatus)) output.push(...new TextEncoder().encode(`kfp: ${e}\n`));
    flush();
    postMessage({ type: 'dead', started, reason: String(e && e.message) });
    close();
  }

  function guarded(fn) {
    try {
      fn();
    } catch (e) {
      fatal(e);
      return false;
    }
    return true;
  }

  // On a cross-origin isolated page the worker can wait for the page, so the
  // answer to the edit question and the editor panel hold up the command as
  // the console's terminal and editor do. The mailbox holds a state word, a
  // length (-1: nothing) and the bytes.
  const MAILBOX = 1 << 20;
  let mailbox = null;
  let typed = null; // bytes of the typed answer not yet read

  function ask(message) {
    flush();
    const head = new Int32Array(mailbox, 0, 2);
    Atomics.store(head, 0, 0);
    postMessage(message);
    Atomics.wait(head, 0, 0);
    return head[1] < 0 ? null : new Uint8Array(mailbox, 8, head[1]).slice();
  }

  // Standard input is the edit question's answer; without the mailbox it is
  // at its end, which the question takes for "n". A read ends with its line
  // (null after the last byte), so the next read asks for the next line.
  function readByte() {
    if (!mailbox) return null;
    if (typed === null) {
      const line = ask({ type: 'input' });
      if (line === null) return null;
      typed = Array.from(line);
    }
    if (!typed.length) return (typed = null);
    return typed.shift();
  }

  // The shipped tree cannot be changed: only the user's module and the
  // start module can.
  function protect(path) {
    for (const name of FS.readdir(path)) {
      if (name === '.' || name === '..' || [USER, home].includes(path + '/' + name)) continue;
      const child = path + '/' + name;
      if (FS.isDir(FS.stat(child).mode)) protect(child);
      else FS.chmod(child, 0o444);
    }
    FS.chmod(path, 0o555);
  }

  // A scratch module (the tutorial's, an example, a shared link) is made
  // from the page's files, paths below the root, and lives as long as the
  // worker.
  function makeFiles(files) {
    for (const [name, text] of Object.entries(files)) {
      const path = ROOT + '/' + name.replace(/^\/+/, '');
      FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
      FS.writeFile(path, text);
    }
  }

  // A file may be changed where its directory may be written to.
  function writable(path) {
    const dir = path.slice(0, path.lastIndexOf('/'));
    try {
      return Boolean(FS.stat(FS.analyzePath(path).exists ? path : dir).mode & 0o200);
    } catch (e) {
      return false;
    }
  }

  function start() {
    if (!runtime || !settings || !storage) return;
    const quiet = settings.quiet;
    FS.mkdirTree(USER);
    if (settings.module) {
      home = ROOT + settings.module;
      FS.mkdirTree(home);
      makeFiles(settings.files || {});
    }
    protect(ROOT);
    if (storage.reason && !quiet) say(`kfp: your files will not be kept after this page closes: ${storage.reason}.\n`);
    refresh(() => {
      if (!FS.analyzePath(USER + '/%IMPORT').exists)
        FS.writeFile(USER + '/%IMPORT', FS.readFile('/start/%IMPORT'));
      FS.chdir(home);
      let ok = false;
      guarded(() => (ok = Module.ccall('kfp_start', 'boolean', [], [])));
      if (ok && quiet) output = [];
      if (ok && self.crossOriginIsolated) {
        mailbox = new SharedArrayBuffer(MAILBOX);
        postMessage({ type: 'shared', memory: wasmMemory.buffer, flag: Module._kfp_stop_flag(), mailbox });
      }
      if (ok) persist(ready);
      else fatal(new Error('cannot start'));
    });
  }

  const handlers = {
    // A cross-origin isolated page can reach the interpreter's memory, and
    // so breaks an evaluation as the console's break key does.
    init(msg) {
      settings = msg;
      start();
    },
    line(msg) {
      refresh(() => {
        if (guarded(() => Module.ccall('kfp_line', null, ['string'], [msg.text]))) persist(ready);
      });
    },
    save(msg) {
      try {
        FS.writeFile(msg.path, msg.text);
      } catch (e) {
        return postMessage({ type: 'unsaved', path: msg.path, reason: String(e) });
      }
      if (msg.path === USER + '/%IMPORT') guarded(() => Module.ccall('kfp_reimport', null, [], []));
      flush();
      persist(() => postMessage({ type: 'saved', path: msg.path }));
    },
    // The user's files, or (for a link) the start module's.
    files(msg) {
      const files = {};
      const dir = msg.home ? home : USER;
      for (const name of FS.readdir(dir)) {
        const path = dir + '/' + name;
        if (FS.isFile(FS.stat(path).mode)) files[name] = FS.readFile(path);
      }
      postMessage({ type: 'files', files, home: msg.home });
    },
    // "Copy to my module": a read-only file becomes the user's own, and the
    // panel opens on the copy.
    copy(msg) {
      const path = USER + msg.path.slice(msg.path.lastIndexOf('/'));
      FS.writeFile(path, FS.readFile(msg.path));
      persist(() => postMessage({ type: 'edit', path, shown: path.slice(ROOT.length),
        text: FS.readFile(path, { encoding: 'utf8' }), readOnly: false }));
    },
    restore(msg) {
      for (const name of FS.readdir(USER)) {
        const path = USER + '/' + name;
        if (FS.isFile(FS.stat(path).mode)) FS.unlink(path);
      }
      for (const [name, bytes] of Object.entries(msg.files)) FS.writeFile(USER + '/' + name, bytes);
      persist(() => postMessage({ type: 'restored' }));
    },
  };

  self.onmessage = (e) => handlers[e.data.type](e.data);

  self.Module = {
    noInitialRun: true,
    preRun: [
      () => {
        ENV.KFPROOT = ROOT;
        ENV.KFPMEM = '256M';
        const put = (byte) => byte !== null && output.push(byte);
        FS.init(readByte, put, put);
      },
    ],
    onRuntimeInitialized() {
      runtime = true;
      start();
    },
    // ed and the edit question open the page's editor panel on the file;
    // with the mailbox the command waits for Save or Cancel.
    onEdit(path) {
      const text = FS.analyzePath(path).exists ? FS.readFile(path, { encoding: 'utf8' }) : '';
      const shown = path.slice(ROOT.length);
      const readOnly = !writable(path);
      if (!mailbox) {
        flush();
        return postMessage({ type: 'edit', path, shown, text, readOnly });
      }
      const saved = ask({ type: 'edit', path, shown, text, readOnly, waiting: true });
      try {
        if (saved !== null) FS.writeFile(path, saved);
      } catch (e) {
        output.push(...new TextEncoder().encode(`${shown}: not saved\n`));
      }
    },
    onAbort: (what) => fatal(new Error(what)),
  };

  // The interpreter the page can use loads at once; the store opens meanwhile.
  try {
    importScripts('store.js');
    openKeeper(USER).then((result) => {
      storage = result;
      start();
    });
    importScripts(self.crossOriginIsolated ? 'kfp-shared.js' : 'kfp.js');
  } catch (e) {
    fatal(new Error(`the interpreter could not be loaded (${e.message})`));
  }
})();
