// Highlighting for the editor panel, read from the editors' own grammar
// (the TextMate grammar of editors/vscode, copied into the site): its match
// and begin/end rules, captures, includes and nesting, one line at a time,
// with the rules left open at a line's end carried to the next.
'use strict';

class Highlighter {
  constructor(grammar) {
    this.grammar = grammar;
    this.compiled = new Map();
  }

  // A rule's patterns with their includes followed.
  patterns(list) {
    const out = [];
    for (const p of list || []) {
      if (p.include === '$self') out.push(...this.patterns(this.grammar.patterns));
      else if (p.include) {
        const rule = this.grammar.repository[p.include.slice(1)];
        if (rule) out.push(...(rule.patterns && !rule.begin && !rule.match ? this.patterns(rule.patterns) : [rule]));
      } else out.push(p);
    }
    return out;
  }

  regex(source) {
    if (!this.compiled.has(source)) this.compiled.set(source, new RegExp(source, 'dg'));
    return this.compiled.get(source);
  }

  // The earliest match of any of the patterns at or after pos.
  first(list, line, pos) {
    let best = null;
    for (const rule of list) {
      const re = this.regex(rule.match || rule.begin);
      re.lastIndex = pos;
      const m = re.exec(line);
      if (m && (!best || m.index < best.m.index)) best = { rule, m };
    }
    return best;
  }

  // The scope classes of a text: one span per run of the same scope.
  html(text) {
    const stack = []; // open begin rules: { rule, end, patterns }
    const out = [];
    const put = (s, scopes) => {
      if (!s) return;
      const scope = [...scopes].reverse().find((n) => n && !n.startsWith('meta.'));
      const safe = s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
      out.push(scope ? `<span class="hl-${scope.split('.')[0]}">${safe}</span>` : safe);
    };
    const names = () => stack.map((s) => s.rule.name);
    const captured = (m, captures, scopes) => {
      if (!captures) return put(m[0], scopes);
      if (captures[0]) scopes = [...scopes, captures[0].name];
      let at = m.index;
      for (let g = 1; g < m.length; g++) {
        if (!m.indices[g] || !captures[g]) continue;
        const [from, to] = m.indices[g];
        if (from < at) continue;
        put(m.input.slice(at, from), scopes);
        put(m.input.slice(from, to), [...scopes, captures[g].name]);
        at = to;
      }
      put(m.input.slice(at, m.index + m[0].length), scopes);
    };
    for (const [k, line] of text.split('\n').entries()) {
      if (k) out.push('\n');
      let pos = 0;
      // Rules that match nothing could go round for ever: a line gets a
      // bounded number of steps.
      for (let steps = 4 * line.length + 16; ; steps--) {
        const top = stack[stack.length - 1];
        const found = this.first(top ? top.patterns : this.patterns(this.grammar.patterns), line, pos);
        let end = null;
        if (top) {
          const re = this.regex(top.rule.end);
          re.lastIndex = pos;
          end = re.exec(line);
        }
        const endFirst = Boolean(end) && (!found || end.index < found.m.index ||
          (end.index === found.m.index && !top.rule.applyEndPatternLast));
        const m = endFirst ? end : found && found.m;
        if (!m || steps <= 0 || (pos >= line.length && !endFirst)) {
          put(line.slice(pos), names());
          break;
        }
        put(line.slice(pos, m.index), names());
        if (endFirst) {
          captured(m, top.rule.endCaptures, names());
          stack.pop();
        } else if (found.rule.match) {
          captured(m, found.rule.captures, [...names(), found.rule.name]);
        } else {
          stack.push({ rule: found.rule, patterns: this.patterns(found.rule.patterns) });
          captured(m, found.rule.beginCaptures, names());
        }
        pos = m.index + m[0].length;
      }
    }
    return out.join('');
  }
}
