// Names from the space server that are long or written to mislead: the page
// keeps its width and its columns, and shows a file name as it really ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  deviceState,
  openSpace,
  spacePerTest,
  untilAnswers,
  untilCount,
  untilMain,
  untilText,
} from './space-support.mjs';
import { screenshot, useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest((s) => {
  space = s;
});

// No break opportunity anywhere, and one long enough to wrap many times.
const UNBROKEN = `${'x'.repeat(400)}.mkv`;
const DEEP = `${'长路径/'.repeat(60)}clip.mp4`;
const STATE = deviceState({
  cloud: [
    { Path: UNBROKEN, Size: 1 },
    { Path: DEEP, Size: 2 },
  ],
  local: [{ Path: UNBROKEN, Size: 1 }],
  tasks: [
    { Path: UNBROKEN, Size: 10, Status: '下载中', Done: 5 },
    { Path: DEEP, Size: 2, Status: '完成', Done: 2 },
  ],
});
const ROWS = [
  { id: 'r1', dataset: 'd'.repeat(300), created: 'y'.repeat(200), data: { ['k'.repeat(200)]: 'v'.repeat(500) } },
  { id: 'r2', dataset: '账单', created: 0, data: {} },
];

async function openOverview(width, state = STATE) {
  await space.run('api.state', { state });
  await space.run('session.records', { rows: ROWS });
  const page = await openSpace(env.browser, space, { signedIn: true, width, height: 800 });
  await untilMain(page);
  await untilAnswers(page, '/api/state', 1);
  await untilText(page, '最新导入');
  return page;
}

/** How the page and the overview's cards are laid out. */
function overviewLayout(page) {
  return page.evaluate(() => {
    const content = document.querySelector('.content');
    const style = getComputedStyle(content);
    const contentRight = content.getBoundingClientRect().right - parseFloat(style.paddingRight);
    const cards = [...document.querySelectorAll('.summary article')].map((card) => {
      // One line box per line of the heading's words.
      const words = [...card.querySelector('h2').childNodes].find(
        (n) => n.nodeType === Node.TEXT_NODE && n.data.trim(),
      );
      const range = document.createRange();
      range.selectNodeContents(words);
      const lineBoxes = range.getClientRects().length;
      return { width: card.getBoundingClientRect().width, right: card.getBoundingClientRect().right, lineBoxes };
    });
    const names = [...document.querySelectorAll('.summary .line')].map((line) => {
      const name = line.querySelector('span').getBoundingClientRect();
      const last = line.lastElementChild.getBoundingClientRect();
      return {
        clipped: line.querySelector('span').scrollWidth > name.width + 0.5,
        // The name keeps the larger part of its line, and what follows it stays in the card.
        fair: name.width >= line.getBoundingClientRect().width * 0.4,
        inside: last.right <= line.closest('article').getBoundingClientRect().right,
      };
    });
    return { pageWidth: document.documentElement.scrollWidth, viewport: innerWidth, contentRight, cards, names };
  });
}

test('a long task path keeps the overview in its width and its cards at 1.3 : 1, down to a phone', async () => {
  for (const width of [1280, 851, 390]) {
    const page = await openOverview(width);
    const layout = await overviewLayout(page);
    const at = `at ${width} px`;
    assert.equal(layout.pageWidth, layout.viewport, `${at}: no sideways scrolling`);
    assert.equal(layout.cards.length, 2, at);
    for (const card of layout.cards) {
      assert.ok(card.right <= layout.contentRight + 0.5, `${at}: card ends inside the content (${card.right})`);
      assert.equal(card.lineBoxes, 1, `${at}: card heading on one line`);
    }
    if (width > 640) {
      const [tasks, records] = layout.cards;
      assert.ok(Math.abs(tasks.width / records.width - 1.3) < 0.02, `${at}: ${tasks.width} : ${records.width}`);
    } else {
      assert.equal(layout.cards[0].width, layout.cards[1].width, `${at}: one column`);
    }
    // The long names end in "…" inside their lines.
    assert.ok(layout.names.length >= 4, at);
    for (const name of layout.names) assert.deepEqual(name, { clipped: name.clipped, fair: true, inside: true }, at);
    assert.ok(layout.names[0].clipped, `${at}: the unbroken path is cut`);
    if (width !== 851) await screenshot(page, `long-names-overview-${width}`);
    assert.deepEqual(page.errors, []);
  }
});

// Each character's left edge, read in document order: what the eye reads
// from left to right is the characters sorted by it.
function seen(locator) {
  return locator.evaluate((el) => {
    const chars = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getBoundingClientRect();
        if (rect.width > 0) chars.push([node.data[i], rect.left]);
      }
    }
    return chars
      .sort((a, b) => a[1] - b[1])
      .map(([c]) => c)
      .join('');
  });
}

test('a right-to-left override neither disguises an extension nor reorders the text around it', async () => {
  const RLO = '\u202E';
  const disguised = `${RLO}gpj.exe`;
  const page = await openOverview(
    1280,
    deviceState({
      auto: `${RLO}inbox`,
      cloud: [{ Path: disguised, Size: 1 }],
      tasks: [{ Path: disguised, Size: 1, Status: '完成', Done: 1 }],
    }),
  );
  const line = page.locator('.summary .line > span').first();
  assert.equal(await seen(line), '\uFFFDgpj.exe');

  await page.locator('.metrics button').filter({ hasText: '网盘文件' }).click();
  await page.locator('.file-list .row').first().waitFor();
  assert.equal(await seen(page.locator('.file-list b')), '\uFFFDgpj.exe');
  // The folder name sits inside its sentence, which reads on after it.
  assert.equal(await seen(page.locator('.content > p')), '每 5 分钟自动下载 /\uFFFDinbox 下的新文件');
  // What the page asks for is the real name.
  await page.locator('.file-list .row button').click();
  await untilCount(page, `POST /api/download?path=${encodeURIComponent(disguised)}`, 1);
});
