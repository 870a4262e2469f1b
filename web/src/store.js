// The user's module kept in the browser's IndexedDB, one record a file, in
// the database the file system's IDBFS kept before. Pages open at once each
// write only the files they changed and read the others' changes before
// every command, so none undoes another's work.
'use strict';

const STORE_VERSION = 21; // IDBFS's, whose records these are
const STORE_NAME = 'FILE_DATA';
const FILE_MODE = 0o100666;

// Resolves to { keeper } or, when the browser keeps nothing, { reason }.
function openKeeper(dir) {
  return new Promise((resolve) => {
    let request;
    try {
      if (!self.indexedDB) return resolve({ reason: 'this browser gives the page no IndexedDB' });
      request = indexedDB.open(dir, STORE_VERSION);
    } catch (e) {
      return resolve({ reason: `the browser refuses the page its storage (${e.message})` });
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      const files = db.objectStoreNames.contains(STORE_NAME)
        ? request.transaction.objectStore(STORE_NAME) : db.createObjectStore(STORE_NAME);
      if (!files.indexNames.contains('timestamp')) files.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onsuccess = () => resolve({ keeper: new Keeper(request.result, dir) });
    request.onerror = () => resolve({ reason: `IndexedDB could not be opened (${request.error && request.error.message})` });
    request.onblocked = () => resolve({ reason: 'IndexedDB is held by an older version of this page' });
  });
}

const sameBytes = (a, b) => a === b || (a && b && a.length === b.length && a.every((x, k) => x === b[k]));

class Keeper {
  constructor(db, dir) {
    this.db = db;
    this.dir = dir;
    this.known = new Map(); // name -> bytes, as the store held them at the last sync
  }

  request(mode, fn) {
    return new Promise((resolve, reject) => {
      const t = this.db.transaction([STORE_NAME], mode);
      const result = fn(t.objectStore(STORE_NAME));
      t.oncomplete = () => resolve(result);
      t.onerror = t.onabort = () => reject(t.error);
    });
  }

  // The stored files of the directory itself: name -> bytes.
  stored() {
    const files = new Map();
    const prefix = this.dir + '/';
    return this.request('readonly', (store) => {
      store.openCursor().onsuccess = (e) => {
        const cursor = e.target.result;
        if (!cursor) return;
        const key = String(cursor.key);
        const name = key.slice(prefix.length);
        if (key.startsWith(prefix) && !name.includes('/') && cursor.value.contents)
          files.set(name, new Uint8Array(cursor.value.contents));
        cursor.continue();
      };
    }).then(() => files);
  }

  // The plain files of the directory in the worker's file system.
  shown() {
    const files = new Map();
    for (const name of FS.readdir(this.dir)) {
      const path = this.dir + '/' + name;
      if (FS.isFile(FS.stat(path).mode)) files.set(name, FS.readFile(path));
    }
    return files;
  }

  // What another page changed since the last sync comes into the directory.
  async pull() {
    const stored = await this.stored();
    for (const name of new Set([...stored.keys(), ...this.known.keys()])) {
      const bytes = stored.get(name);
      if (sameBytes(bytes, this.known.get(name))) continue;
      const path = this.dir + '/' + name;
      if (bytes) FS.writeFile(path, bytes);
      else if (FS.analyzePath(path).exists) FS.unlink(path);
    }
    this.known = stored;
  }

  // What this page changed since the last sync goes to the store.
  async push() {
    const shown = this.shown();
    const known = this.known;
    await this.request('readwrite', (store) => {
      for (const [name, bytes] of shown)
        if (!sameBytes(bytes, known.get(name)))
          store.put({ timestamp: new Date(), mode: FILE_MODE, contents: bytes }, this.dir + '/' + name);
      for (const name of known.keys()) if (!shown.has(name)) store.delete(this.dir + '/' + name);
    });
    this.known = shown;
  }
}
