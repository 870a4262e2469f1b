// Renders a markdown file into an HTML fragment or page at build time:
// node render.mjs IN.md OUT.html [--page TITLE]. A missing input gives a
// short note instead, so that the site builds without it.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { marked } from 'marked';

// A fenced block keeps its whole info string ("kfp cwd=tut", "fp tut/square"),
// which the page reads to run the block's commands where the block says.
const escape = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
marked.use({
  renderer: {
    code({ text, lang }) {
      return `<pre data-info="${escape(lang || '')}"><code>${escape(text)}</code></pre>\n`;
    },
  },
});

const [input, output, flag, title] = process.argv.slice(2);
const body = existsSync(input)
  ? marked.parse(readFileSync(input, 'utf8'))
  : '<h2>kfp</h2><p>Type <code>show &lt;1,2,3&gt; : reverse</code> at the prompt.</p>';
const html = flag === '--page'
  ? `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark"><title>${title}</title>
<link rel="icon" href="favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css"></head>
<body class="doc"><article>${body}</article></body></html>
`
  : body;
writeFileSync(output, html);
