// Cards and rows on narrow windows (and wide ones): the metrics card with an
// odd number of metrics, the saved spaces' rows, the file lists' search card,
// and the sizes and key pairs of the Settings page. Screenshots of each at
// 1280, 390 and 320 px in both palettes land in TORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VERSION, openSettings } from '../settings/harness.mjs';
import { openPage, screenshot as saveScreenshot, signIn, useSpace } from './support.mjs';

const screenshot = (page, name) => saveScreenshot(page, name, { fullPage: true });

const WIDTHS = [1280, 390, 320];

const PALETTES = ['light', 'dark'];
const env = useSpace(async (space) => {
  await space.run('api.events.keepalive', { ms: 0 });
  const file = (Path, Size) => ({ Path, Size });
  await space.run('api.state', {
    state: {
      auto: '',
      warning: '',
      local: [file('photos/sea.png', 68)],
      cloud: {
        'films/a-long-holiday.mp4': file('films/a-long-holiday.mp4', 52_428_800),
        'docs/report.pdf': file('docs/report.pdf', 1536),
      },
      tasks: {},
    },
  });
});

const remote = (off, options) =>
  openPage(env, '/', {
    ...options,
    init: { script: (v) => localStorage.setItem('torvane.v1.remote', v), arg: JSON.stringify({ off, plugins: [] }) },
  });

/** The metrics card: its width, and each metric's box and top line relative to it. */
const metrics = (page) =>
  page.locator('.metrics').evaluate((card) => {
    const c = card.getBoundingClientRect();
    return {
      width: Math.round(c.width),
      cells: [...card.children].map((b) => {
        const r = b.getBoundingClientRect();
        return { left: Math.round(r.left - c.left), width: Math.round(r.width), top: Math.round(r.top - c.top) };
      }),
    };
  });

test('metrics: up to 640 px two columns whose rows are divided across the whole card; an odd last metric takes the whole row', async () => {
  const cases = [
    // off, metrics shown
    [['数据看板'], 3],
    [['数据看板', '本地文件', '下载任务'], 1],
    [[], 4],
  ];
  for (const [off, count] of cases) {
    for (const width of WIDTHS) {
      for (const colorScheme of PALETTES) {
        const page = await remote(off, { width, height: 700, colorScheme });
        await signIn(page);
        await page.locator('.metrics b').filter({ hasText: /\d/ }).first().waitFor();
        const { width: card, cells } = await metrics(page);
        assert.equal(cells.length, count);
        if (width <= 640) {
          // Inside its row, each metric is half the card or, alone there, all of it.
          const rows = {};
          for (const c of cells) (rows[c.top] ??= []).push(c);
          for (const row of Object.values(rows)) {
            const covered = row.reduce((sum, c) => sum + c.width, 0);
            assert.ok(Math.abs(covered - card) <= 2, `${off} at ${width}: a row covers ${covered} of ${card} px`);
          }
          assert.equal(Object.keys(rows).length, Math.ceil(count / 2));
        }
        await screenshot(page, `metrics-${count}-${width}-${colorScheme}`);
        await page.context().close();
      }
    }
  }
});

test("space rows: the name column keeps its room, short origins stay on one line, the rows' buttons line up", async () => {
  const spaces = [
    { origin: 'https://a.example', name: '家里的空间', pair: true },
    { origin: 'https://files.example.org:8443', name: 'Work', pair: false },
  ];
  for (const width of WIDTHS) {
    for (const colorScheme of PALETTES) {
      const page = await openSettings(env, VERSION, {
        pageName: '首页',
        colorScheme,
        storage: { 'torvane.spaces.v1': JSON.stringify({ spaces, last: spaces[0].origin, resume: false }) },
      });
      await page.setViewportSize({ width, height: 800 });
      await page.locator('.space-row').nth(1).waitFor();
      const rows = await page.locator('.space-row').evaluateAll((els) =>
        els.map((row) => {
          const lines = (el) =>
            Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
          return {
            lines: [lines(row.querySelector('strong')), lines(row.querySelector('small'))],
            column: Math.round(row.firstElementChild.getBoundingClientRect().width),
            buttons: Math.round(row.querySelector('.space-actions button').getBoundingClientRect().left),
          };
        }),
      );
      for (const row of rows) {
        // Short names and origins fit on one line each, unless the column is squeezed.
        assert.deepEqual(row.lines, [1, 1], `at ${width}: name and origin in a ${row.column} px column`);
      }
      assert.equal(rows[0].buttons, rows[1].buttons, `at ${width}: both rows' buttons start at one place`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
      await screenshot(page, `spaces-${width}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test('file lists: the search card stands clear of the list card', async () => {
  for (const width of WIDTHS) {
    for (const colorScheme of PALETTES) {
      const page = await remote([], { width, height: 700, colorScheme });
      await signIn(page);
      if (width <= 850) await page.getByRole('button', { name: '打开导航' }).click();
      await page.locator('aside').getByRole('button', { name: 'PikPak' }).click();
      await page.locator('.file-list .row').first().waitFor();
      const gap = await page.evaluate(
        () =>
          document.querySelector('.file-list').getBoundingClientRect().top -
          document.querySelector('.content label').getBoundingClientRect().bottom,
      );
      assert.ok(gap >= 12, `at ${width}: ${gap} px between the search card and the list`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
      await screenshot(page, `file-list-${width}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test('settings: a size never breaks between number and unit, a key pair never after its arrow', async () => {
  const answers = {
    ...VERSION,
    read_shortcuts: {
      value: {
        rules: [
          { from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true },
          { from: 'Ctrl+Alt+Win+Shift+F11', to: 'Ctrl+Alt+Win+Shift+F12', enabled: false },
          { from: 'Ctrl+Shift+F10', to: 'Ctrl+Alt+Win+Shift+F9', enabled: true },
        ],
        error: '',
      },
    },
    read_proxy: { value: { enabled: false, address: '' } },
    update_progress: {
      value: { stage: 'download', version: '2.5.0', received: 7_340_032, total: 52_428_800, message: '' },
    },
  };
  for (const width of WIDTHS) {
    for (const colorScheme of PALETTES) {
      const page = await openSettings(env, answers, { colorScheme });
      await page.setViewportSize({ width, height: 900 });
      await page.locator('.app-updates progress').waitFor();
      await page.locator('.binding').nth(2).waitFor();
      const broken = await page.evaluate(() => {
        const lines = (el) => new Set([...el.getClientRects()].map((r) => Math.round(r.top))).size;
        const out = [];
        const status = document.querySelector('.app-updates [role=status]');
        for (const size of status.textContent.match(/[\d.]+ [KM]B|\d+%/g)) {
          const range = document.createRange();
          const node = [...status.querySelectorAll('*'), status]
            .flatMap((el) => [...el.childNodes])
            .find((n) => n.nodeType === 3 && n.textContent.includes(size));
          if (!node) {
            out.push(`${size} is not one piece of text`);
            continue;
          }
          const at = node.textContent.indexOf(size);
          range.setStart(node, at);
          range.setEnd(node, at + size.length);
          if (lines(range) > 1) out.push(`${size} broken`);
        }
        for (const pair of document.querySelectorAll('.key-pair')) {
          const arrow = pair.querySelector('svg').getBoundingClientRect();
          const target = pair.querySelectorAll('kbd')[1].getBoundingClientRect();
          if (arrow.bottom <= target.top) out.push(`${pair.textContent}: the arrow ends a line`);
        }
        return out;
      });
      assert.deepEqual(broken, [], `at ${width}`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
      await screenshot(page, `settings-sizes-${width}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test("the palette: its close button stands clear of the search field, and a tap at the field's end stays in it", async () => {
  for (const width of [320, 360, 390, 1280]) {
    for (const colorScheme of PALETTES) {
      const page = await openPage(env, '/?local=1', { width, height: 700, colorScheme });
      await page.locator('main').waitFor();
      await page.keyboard.press('Control+k');
      const field = page.locator('.palette label');
      await field.locator('input:focus').waitFor();
      const [f, c] = await Promise.all([field, page.locator('dialog .close')].map((l) => l.boundingBox()));
      const overlap =
        Math.max(0, Math.min(f.x + f.width, c.x + c.width) - Math.max(f.x, c.x)) *
        Math.max(0, Math.min(f.y + f.height, c.y + c.height) - Math.max(f.y, c.y));
      assert.equal(overlap, 0, `at ${width}: the close button covers ${overlap} px² of the field`);
      await page.mouse.click(f.x + f.width - 4, f.y + f.height / 2);
      assert.equal(await page.locator('dialog[open] .palette input:focus').count(), 1, `at ${width}`);
      await saveScreenshot(page, `palette-${width}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test('settings: the update-source modes keep each name on one line', async () => {
  const answers = {
    ...VERSION,
    read_proxy: { value: { enabled: false, address: '' } },
    read_update_source: {
      value: {
        fenwold: true,
        installer: null,
        official: 'https://releases.example',
        officialKey: 'RWOFFICIAL',
        settings: { mode: 'official' },
      },
    },
    update_progress: { value: { stage: 'current', version: '', received: 0, total: null, message: '已是最新版本' } },
  };
  for (const width of WIDTHS) {
    for (const colorScheme of PALETTES) {
      const page = await openSettings(env, answers, { colorScheme });
      await page.setViewportSize({ width, height: 900 });
      const strip = page.locator('.source-modes');
      await strip.waitFor();
      const names = await strip.locator('label').evaluateAll((labels) =>
        labels.map((label) => {
          // The text alone: the radio input lies over the whole label.
          const text = [...label.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
          const range = document.createRange();
          range.setStartBefore(text[0]);
          range.setEndAfter(text.at(-1));
          const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
            .size;
          const r = label.getBoundingClientRect();
          const s = label.parentElement.getBoundingClientRect();
          return `${label.textContent.trim()}${lines > 1 ? ` on ${lines} lines` : ''}${r.right > s.right + 0.5 ? ' past the strip' : ''}`;
        }),
      );
      assert.deepEqual(names, ['官方更新', '自托管', '禁用更新'], `at ${width}`);
      await strip.scrollIntoViewIfNeeded();
      await saveScreenshot(page, `update-source-${width}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test('local mode: the local tools below the spaces are tiles of at least 142 × 46 px, narrower than catalogue cards', async () => {
  for (const width of WIDTHS) {
    const page = await openPage(env, '/?local=1', { width, height: 800 });
    const tiles = page.locator('.spaces ~ .catalog > button');
    await page.locator('.catalog button').first().waitFor();
    const boxes = await page
      .locator('.catalog')
      .first()
      .evaluate((grid) => ({
        grid: grid.getBoundingClientRect().width,
        tiles: [...grid.children].map((t) => ({
          width: t.getBoundingClientRect().width,
          height: t.getBoundingClientRect().height,
        })),
      }));
    assert.equal(await tiles.count(), boxes.tiles.length);
    for (const t of boxes.tiles) {
      assert.ok(t.width >= 142 && t.height >= 46, `at ${width}: a ${t.width} × ${t.height} px tile`);
      // A grid of 244 px cards would give every tile the whole row below 2 × 244 px.
      if (boxes.grid >= 2 * 142 + 16)
        assert.ok(t.width < boxes.grid / 2, `at ${width}: a ${t.width} px tile in a ${boxes.grid} px grid`);
    }
    await page.context().close();
  }
});
