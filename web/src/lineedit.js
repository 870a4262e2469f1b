// The terminal's line editor: editing keys, a history kept in the browser's
// storage, Ctrl-R search and Tab completion of command words and names.
'use strict';

const HISTORY_KEY = 'kfp-history';
const HISTORY_MAX = 500;
const WORDS = ['show', 'trace', 'depth', 'ed', 'del', 'dir', 'exit', 'on', 'off'];

class LineEditor {
  constructor(term) {
    this.term = term;
    this.history = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
    this.names = [];
    this.active = false;
    this.ahead = ''; // typed while no line is read: the next line's start
    this.onLine = () => {};
    this.onBreak = () => {};
    term.onData((data) => this.input(data));
  }

  // Starts reading a line after the prompt that the output has just shown;
  // keep says whether the line goes into the history.
  read(prompt, keep = true) {
    this.prompt = prompt;
    this.keep = keep;
    this.text = '';
    this.pos = 0;
    this.back = this.history.length; // the history entry shown, or the end
    this.search = null;
    this.active = true;
    const ahead = this.ahead;
    this.ahead = '';
    this.input(ahead);
  }

  // Stops reading: the line typed so far is kept for the next read, and
  // the output goes on below it.
  suspend() {
    if (!this.active) return;
    this.active = false;
    this.ahead = this.text + this.ahead;
    this.term.write('\r\n');
  }

  // Puts the text at the end of the line being read, as if it were typed.
  type(text) {
    for (const ch of text) this.input(ch);
  }

  input(data) {
    if (data === '\x03') return this.breakKey();
    if (!this.active) return void (this.ahead += data);
    if (this.search !== null) return this.searchKey(data);
    const keys = {
      '\r': () => this.enter(),
      '\x7f': () => this.pos > 0 && this.edit(this.text.slice(0, this.pos - 1) + this.text.slice(this.pos), this.pos - 1),
      '\x1b[3~': () => this.edit(this.text.slice(0, this.pos) + this.text.slice(this.pos + 1), this.pos),
      '\x1b[D': () => this.move(this.pos - 1),
      '\x1b[C': () => this.move(this.pos + 1),
      '\x1b[H': () => this.move(0),
      '\x01': () => this.move(0),
      '\x1b[F': () => this.move(this.text.length),
      '\x05': () => this.move(this.text.length),
      '\x0b': () => this.edit(this.text.slice(0, this.pos), this.pos),
      '\x15': () => this.edit(this.text.slice(this.pos), 0),
      '\x1b[A': () => this.recall(this.back - 1),
      '\x1b[B': () => this.recall(this.back + 1),
      '\x12': () => this.startSearch(),
      '\t': () => this.complete(),
    };
    if (keys[data]) return keys[data]();
    if (data.startsWith('\x1b')) return;
    // Typed or pasted text; a pasted line end ends the line.
    for (const ch of data) {
      if (ch === '\r' || ch === '\n') this.enter();
      else if (ch >= ' ' && this.active) this.edit(this.text.slice(0, this.pos) + ch + this.text.slice(this.pos), this.pos + 1);
    }
  }

  breakKey() {
    if (this.active) {
      this.term.write('^C\r\n' + this.prompt);
      this.text = '';
      this.pos = 0;
      this.search = null;
    } else {
      this.ahead = '';
      this.onBreak();
    }
  }

  enter() {
    this.move(this.text.length);
    this.term.write('\r\n');
    this.active = false;
    const line = this.text;
    if (this.keep && line.trim() && this.history[this.history.length - 1] !== line) {
      this.history.push(line);
      this.history = this.history.slice(-HISTORY_MAX);
      localStorage.setItem(HISTORY_KEY, JSON.stringify(this.history));
    }
    this.onLine(line);
  }

  // Redraws the line with the new text and cursor.
  edit(text, pos) {
    this.text = text;
    this.pos = Math.max(0, Math.min(pos, text.length));
    this.redraw(this.prompt, text, this.pos);
  }

  redraw(prompt, text, pos) {
    this.term.write('\r\x1b[K' + prompt + text + (text.length > pos ? `\x1b[${text.length - pos}D` : ''));
  }

  move(pos) {
    this.edit(this.text, pos);
  }

  recall(k) {
    if (k < 0 || k > this.history.length) return;
    this.back = k;
    const text = k === this.history.length ? '' : this.history[k];
    this.edit(text, text.length);
  }

  // Ctrl-R: the latest history line holding what is typed; Ctrl-R again
  // looks further back, Enter takes the line, Escape or Ctrl-G leaves it.
  startSearch() {
    this.search = { query: '', at: this.history.length };
    this.showSearch();
  }

  findBack(from) {
    for (let k = from; k >= 0; k--) if (this.history[k].includes(this.search.query)) return k;
    return -1;
  }

  showSearch() {
    const k = this.search.at;
    const found = k < this.history.length ? this.history[k] : '';
    this.redraw(`(reverse-i-search)'${this.search.query}': `, found, found.length);
  }

  searchKey(data) {
    const s = this.search;
    const found = s.at < this.history.length ? this.history[s.at] : '';
    if (data === '\x12') {
      const k = this.findBack(s.at - 1);
      if (k >= 0) s.at = k;
    } else if (data === '\x7f') {
      s.query = s.query.slice(0, -1);
    } else if (data === '\x1b' || data === '\x07') {
      this.search = null;
      return this.edit(this.text, this.pos);
    } else if (data === '\r' || data.startsWith('\x1b')) {
      this.search = null;
      this.edit(found, found.length);
      if (data === '\r') this.enter();
      return;
    } else if (data >= ' ') {
      s.query += data;
      const k = this.findBack(Math.min(s.at, this.history.length - 1));
      if (k >= 0) s.at = k;
    }
    this.showSearch();
  }

  // Tab: the word before the cursor is completed to the longest text that
  // all candidates share; with several, they are listed below the line.
  complete() {
    const head = this.text.slice(0, this.pos);
    const word = head.match(/[A-Za-z0-9_%]*$/)[0];
    const pool = head.trim() === word ? WORDS : WORDS.concat(this.names);
    const found = [...new Set(pool.filter((w) => w.startsWith(word)))].sort();
    if (!found.length) return;
    let common = found[0];
    for (const w of found) while (!w.startsWith(common)) common = common.slice(0, -1);
    const add = common.slice(word.length) + (found.length === 1 ? ' ' : '');
    if (add) return this.edit(head + add + this.text.slice(this.pos), this.pos + add.length);
    this.term.write('\r\n' + found.join('  ') + '\r\n');
    this.edit(this.text, this.pos);
  }
}
