// The terminal's line editing, paste, copy and long output in headless
// Chromium. node editing.mjs SITE_DIR
import { CLIPBOARD, chord, checklist, promptMark, runOnSite, screen, settled, waitFor }
  from './harness.mjs';

const [site] = process.argv.slice(2);
const [checks, check] = checklist();

// What the screen shows after the mark, for comparing whole exchanges.
const after = async (page, mark) => (await screen(page)).slice(mark);

check('a paste of three lines runs three commands, each once', async (page) => {
  const mark = await promptMark(page);
  await page.evaluate(() => term.paste('show 1 : id\nshow 2 : id\r\nshow 3 : id\n'));
  await waitFor(page, 'show 3 : id\n3\n', mark);
  await settled(page, mark);
  const shown = (await after(page, mark)).trimEnd();
  const want = 'kfp> show 1 : id\n1\n\nkfp> show 2 : id\n2\n\nkfp> show 3 : id\n3\n\nkfp>';
  if (shown !== want) throw new Error(`the paste gave\n${shown}`);
});

// The logical line that starts at a row: the row and those wrapped onto it.
const lineAt = (page, row) => page.evaluate((row) => {
  const buf = term.buffer.active;
  let text = buf.getLine(row).translateToString(true);
  let rows = 1;
  while (row + rows < buf.length && buf.getLine(row + rows).isWrapped)
    text += buf.getLine(row + rows++).translateToString(true);
  const cursor = [buf.cursorX, buf.baseY + buf.cursorY - row];
  return { text, rows, cursor, last: buf.length };
}, row);

check('a 200-character line in 40 columns wraps over the rows below and edits in place', async (page) => {
  await page.evaluate(() => term.resize(40, 24));
  try {
    const mark = await promptMark(page);
    const row = await page.evaluate(() => term.buffer.active.baseY + term.buffer.active.cursorY);
    const items = '1,'.repeat(91) + '11';
    const line = `show <${items}> : length`;
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type(line.slice(5));
    await page.keyboard.press('Home');
    await page.keyboard.type('show ');
    let shown = await lineAt(page, row);
    if (shown.text !== 'kfp> ' + line || shown.rows !== 6)
      throw new Error(`the line shows over ${shown.rows} rows as\n${shown.text}`);
    if (shown.cursor.join() !== '10,0') throw new Error(`after "show " the cursor is at ${shown.cursor}`);
    await page.keyboard.press('End');
    shown = await lineAt(page, row);
    if (shown.cursor.join() !== '5,5') throw new Error(`End puts the cursor at ${shown.cursor}`);
    await page.keyboard.press('Home');
    for (let k = 0; k < 40; k++) await page.keyboard.press('ArrowRight');
    shown = await lineAt(page, row);
    if (shown.cursor.join() !== '5,1') throw new Error(`Home and 40 steps right end at ${shown.cursor}`);
    // A character typed on the second row goes in there; Backspace takes it out.
    await page.keyboard.type('9');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('ArrowLeft');
    shown = await lineAt(page, row);
    if (shown.text !== 'kfp> ' + line || shown.cursor.join() !== '4,1')
      throw new Error(`after typing and Backspace the line is\n${shown.text}\nat ${shown.cursor}`);
    await page.keyboard.press('Enter');
    await waitFor(page, '\n92\n', mark);
    const rows = (await screen(page)).slice(mark).split('\n');
    if (rows[6] !== '92') throw new Error(`the command took the rows\n${rows.join('\n')}`);
  } finally {
    await page.evaluate(() => fit.fit());
  }
});

check('Ctrl-C over a selection copies it, and Ctrl-V pastes', async (page) => {
  const mark = await promptMark(page);
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type('show 5 : iota\r');
  await waitFor(page, '<1,2,3,4,5>', mark);
  await settled(page, mark);
  await page.evaluate(() => {
    const buf = term.buffer.active;
    for (let k = buf.length - 1; k >= 0; k--) {
      const x = buf.getLine(k).translateToString(true).indexOf('<1,2,3,4,5>');
      if (x >= 0) return term.select(x, k, 11);
    }
  });
  await chord(page, 'Control', 'c');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (copied !== '<1,2,3,4,5>') throw new Error(`the clipboard holds ${JSON.stringify(copied)}`);
  if ((await after(page, mark)).includes('^C')) throw new Error('Ctrl-C over a selection broke the line');
  await page.evaluate(() => navigator.clipboard.writeText('show <3,4> : +'));
  const mark2 = await promptMark(page);
  await chord(page, 'Control', 'v');
  await page.keyboard.press('Enter');
  await waitFor(page, 'kfp> show <3,4> : +\n7\n', mark2);
});

check('long output keeps its first lines, and is written in pieces', async (page) => {
  await page.evaluate(() => {
    window.largestWrite = 0;
    const write = term.write.bind(term);
    term.write = (data, done) => {
      window.largestWrite = Math.max(window.largestWrite, data.length);
      return write(data, done);
    };
  });
  const mark = await promptMark(page);
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type('show 3000 : iota | EACH [id, id] END\r');
  await waitFor(page, '<3000,3000>\n>\n', mark);
  const shown = await after(page, mark);
  if (!shown.startsWith('kfp> show 3000 : iota | EACH [id, id] END\n<\n   <1,1>\n   <2,2>\n'))
    throw new Error(`the output's start is lost:\n${shown.slice(0, 200)}`);
  await page.keyboard.type('show 100000 : iota\r');
  await waitFor(page, '   100000\n>\n', mark);
  const largest = await page.evaluate(() => window.largestWrite);
  if (largest > 65536) throw new Error(`one write to the terminal held ${largest} bytes`);
});

await runOnSite(site, checks, ({ page }) => [page], { permissions: CLIPBOARD });
