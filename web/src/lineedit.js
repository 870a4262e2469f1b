// The terminal's line editor: editing keys, a history kept in the browser's
// storage, Ctrl-R search and Tab completion of command words and names.
'use strict';

const HISTORY_KEY = 'kfp-history';
const HISTORY_MAX = 500;
const WORDS = ['show', 'trace', 'depth', 'ed', 'del', 'dir', 'exit', 'on', 'off'];

// A browser that keeps no site data throws at the storage: the history then
// lasts as long as the page.
function loadHistory() {
  try {
    const kept = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
    return Array.isArray(kept) ? kept.filter((line) => typeof line === 'string') : [];
  } catch (e) {
    return [];
  }
}

function saveHistory(lines) {
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(lines));
  } catch (e) {}
}

class LineEditor {
  constructor(term) {
    this.term = term;
    this.history = loadHistory();
    this.names = [];
    this.active = false;
    this.ahead = ''; // typed while no line is read: the next line's start
    this.onLine = () => {};
    this.onBreak = () => {};
    this.onEscape = () => {};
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
    this.row = Math.floor(prompt.length / this.term.cols); // the cursor's row below the prompt's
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
    this.leave();
  }

  // Puts the text at the end of the line being read, as if it were typed.
  type(text) {
    for (const ch of text) this.input(ch);
  }

  input(data) {
    if (data === '\x03') return this.breakKey();
    if (data === '\x1b' && !this.search) return this.onEscape();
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
    // Typed or pasted text: a line end ends the line, and what follows it
    // waits for the next one. A run of characters goes in at once.
    let k = 0;
    while (k < data.length) {
      const ch = data[k];
      if (ch === '\r' || ch === '\n') {
        k += ch === '\r' && data[k + 1] === '\n' ? 2 : 1;
        this.enter();
        if (!this.active) return void (this.ahead = data.slice(k) + this.ahead);
        continue;
      }
      let end = k;
      while (end < data.length && data[end] !== '\r' && data[end] !== '\n') end++;
      const run = data.slice(k, end).replace(/[\x00-\x1f\x7f]/g, '');
      if (run) this.edit(this.text.slice(0, this.pos) + run + this.text.slice(this.pos), this.pos + run.length);
      k = end;
    }
  }

  breakKey() {
    if (this.active) {
      this.move(this.text.length);
      this.term.write('^C');
      this.leave();
      this.term.write(this.prompt);
      this.text = '';
      this.pos = 0;
      this.row = Math.floor(this.prompt.length / this.term.cols);
      this.search = null;
    } else {
      this.ahead = '';
      this.onBreak();
    }
  }

  enter() {
    this.active = false;
    this.leave();
    const line = this.text;
    if (this.keep && line.trim() && this.history[this.history.length - 1] !== line) {
      this.history.push(line);
      this.history = this.history.slice(-HISTORY_MAX);
      saveHistory(this.history);
    }
    this.onLine(line);
  }

  // Redraws the line with the new text and cursor.
  edit(text, pos) {
    this.text = text;
    this.pos = Math.max(0, Math.min(pos, text.length));
    this.redraw(this.prompt, text, this.pos);
  }

  // The line may wrap over several rows: the cursor goes up to the
  // prompt's row, everything below is cleared and written again, and the
  // cursor goes back up to its place. A character takes one column.
  redraw(prompt, text, pos) {
    const cols = this.term.cols;
    const end = prompt.length + text.length;
    const at = prompt.length + pos;
    let out = (this.row > 0 ? `\x1b[${this.row}A` : '') + '\r\x1b[J' + prompt + text;
    // A full last row leaves the cursor at its end until the next
    // character: it is put on the next row now, so that rows count right.
    if (end > 0 && end % cols === 0) out += '\r\n';
    const up = Math.floor(end / cols) - Math.floor(at / cols);
    out += (up > 0 ? `\x1b[${up}A` : '') + '\r' + (at % cols ? `\x1b[${at % cols}C` : '');
    this.row = Math.floor(at / cols);
    this.term.write(out);
  }

  // Puts the cursor after the line and starts a new row below it.
  leave() {
    const end = this.prompt.length + this.text.length;
    const cols = this.term.cols;
    const down = Math.floor(end / cols) - this.row;
    this.term.write((down > 0 ? `\x1b[${down}B` : '') + '\r\n');
    this.row = 0;
  }

  // The terminal has reflowed the line to a new width: the cursor's row
  // within it follows.
  resized() {
    if (this.active) this.row = Math.floor((this.shownPrompt().length + this.pos) / this.term.cols);
  }

  shownPrompt() {
    return this.search === null ? this.prompt : this.searchPrompt();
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

  searchPrompt() {
    return `(reverse-i-search)'${this.search.query}': `;
  }

  findBack(from) {
    for (let k = from; k >= 0; k--) if (this.history[k].includes(this.search.query)) return k;
    return -1;
  }

  showSearch() {
    const k = this.search.at;
    const found = k < this.history.length ? this.history[k] : '';
    this.redraw(this.searchPrompt(), found, found.length);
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
    this.leave();
    this.term.write(found.join('  ') + '\r\n' + this.prompt);
    this.row = Math.floor(this.prompt.length / this.term.cols);
    this.edit(this.text, this.pos);
  }
}
