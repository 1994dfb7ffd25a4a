// A drive of a few thousand files: the device pages draw the rows near the
// window only, yet scrolling, search, the keyboard, screen readers and the
// polling reach every row as if all were drawn. Some paths are long enough
// to wrap, so rows differ in height.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  deviceState,
  nav,
  openSpace,
  sendEvent,
  spacePerTest,
  until,
  untilAnswers,
  untilMain,
} from './space-support.mjs';
import { useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest((s) => {
  space = s;
});

const COUNT = 3000;
const pathOf = (i) =>
  i % 50 === 7
    ? `deep/${'很长的目录名/'.repeat(12)}file-${String(i).padStart(5, '0')}.bin`
    : `file-${String(i).padStart(5, '0')}.bin`;
const drive = (change = {}) =>
  deviceState({
    cloud: Array.from({ length: COUNT }, (_, i) => ({ Path: pathOf(i), Size: 1024 * (i + 1), ...change[i] })),
    tasks: change.tasks ?? [],
  });

async function openCloud(options = {}) {
  await space.run('api.state', { state: drive() });
  const page = await openSpace(env.browser, space, { signedIn: true, ...options });
  await untilMain(page);
  await untilAnswers(page, '/api/state', 1);
  if (options.width <= 850) await page.getByRole('button', { name: '打开导航' }).click();
  await nav(page, 'PikPak');
  await page.locator('.file-list .row').first().waitFor();
  return page;
}

/** The drawn rows: place in the list, the list's size, the path, and whether the row is inside the window. */
function drawn(page) {
  return page.locator('.file-list [role="listitem"]').evaluateAll((rows) =>
    rows.map((row) => {
      const box = row.getBoundingClientRect();
      return {
        at: Number(row.getAttribute('aria-posinset')),
        of: Number(row.getAttribute('aria-setsize')),
        path: row.querySelector('b').textContent,
        seen: box.bottom > 0 && box.top < innerHeight,
      };
    }),
  );
}

/** The row that holds the focus: its place, and whether it is inside the window. */
const focused = (page) =>
  page.evaluate(() => {
    const row = document.activeElement?.closest('[role="listitem"]');
    if (!row) return null;
    const box = row.getBoundingClientRect();
    return { at: Number(row.getAttribute('aria-posinset')), seen: box.top >= 0 && box.bottom <= innerHeight };
  });

const scrollTo = (page, where) =>
  page.evaluate((y) => window.scrollTo(0, y === 'end' ? document.body.scrollHeight : y), where);

test('rows are drawn as the list scrolls, at their places, at wide and narrow widths', async () => {
  for (const width of [1120, 390, 320]) {
    const page = await openCloud({ width });
    const first = await drawn(page);
    assert.ok(first.length < 100, `at ${width}: ${first.length} rows drawn`);
    assert.deepEqual(first[0], { at: 1, of: COUNT, path: pathOf(0), seen: true });
    assert.equal(await page.getByRole('list', { name: '网盘文件' }).count(), 1);

    // Down to the end and back to the middle: the rows in the window are drawn, in order.
    for (const where of ['end', 'middle']) {
      if (where === 'end') await scrollTo(page, 'end');
      else await scrollTo(page, await page.evaluate(() => document.body.scrollHeight / 2));
      await until(page, async () => (await drawn(page)).some((r) => r.seen && (where === 'middle' || r.at === COUNT)), {
        what: `rows at the ${where}`,
        limitMs: 0,
      });
      const rows = await drawn(page);
      assert.ok(rows.length < 100, `at ${width}, ${where}: ${rows.length} rows drawn`);
      for (const [k, r] of rows.entries()) {
        assert.equal(r.path, pathOf(r.at - 1));
        if (k) assert.equal(r.at, rows[k - 1].at + 1, `at ${width}, ${where}: rows in sequence`);
      }
    }
    // At the end the last row closes the list: the room left for rows matches the rows.
    await scrollTo(page, 'end');
    await until(
      page,
      async () => {
        const gap = await page.evaluate(() => {
          const list = document.querySelector('.file-list [role="list"]').getBoundingClientRect();
          const last = document.querySelector('.file-list [aria-posinset="3000"]')?.getBoundingClientRect();
          return last ? Math.abs(list.bottom - last.bottom) : Infinity;
        });
        return gap < 1;
      },
      { what: "the last row at the list's end", limitMs: 0 },
    );
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('search finds rows far down and widens again as letters are removed', async () => {
  const page = await openCloud();
  const search = page.getByRole('textbox', { name: '搜索文件' });
  await search.click();
  // Each step's text and the rows it keeps: typing narrows, deleting widens.
  const steps = [
    ['FILE-029', 100],
    ['FILE-0299', 10],
    ['FILE-02999', 1],
    ['FILE-0299', 10],
    ['FILE-02', 1000],
    ['', COUNT],
  ];
  for (const [text, count] of steps) {
    const current = await search.inputValue();
    if (text.startsWith(current)) await search.pressSequentially(text.slice(current.length));
    else for (let n = current.length - text.length; n > 0; n--) await search.press('Backspace');
    await until(page, async () => (await drawn(page))[0]?.of === count, { what: `"${text}"`, limitMs: 0 });
  }
  await search.fill('file-02999');
  await until(page, async () => (await drawn(page)).length === 1, { what: 'one row', limitMs: 0 });
  assert.deepEqual(await drawn(page), [{ at: 1, of: 1, path: pathOf(2999), seen: true }]);
});

test('the keyboard reaches far rows; a focused row stays while scrolled away', async () => {
  const page = await openCloud();
  await page.getByRole('button', { name: `下载到电脑 ${pathOf(0)}` }).focus();
  // Tab walks past the rows drawn at first.
  const start = (await drawn(page)).length;
  for (let i = 1; i <= start + 5; i++) {
    await page.keyboard.press('Tab');
    await until(page, async () => (await focused(page))?.at === i + 1, { what: `Tab to row ${i + 1}`, limitMs: 0 });
  }
  // The arrows and Home and End move by rows, bringing the row into view.
  for (const [key, at] of [
    ['End', COUNT],
    ['ArrowUp', COUNT - 1],
    ['Home', 1],
    ['ArrowDown', 2],
    ['ArrowUp', 1],
  ]) {
    await page.keyboard.press(key);
    await until(
      page,
      async () => {
        const f = await focused(page);
        return f?.at === at && f.seen;
      },
      { what: `${key} to row ${at}`, limitMs: 0 },
    );
  }
  // Scrolled far away, the focused row is still there and still focused.
  await scrollTo(page, 'end');
  await until(page, async () => (await drawn(page)).some((r) => r.at === COUNT), { what: 'the end', limitMs: 0 });
  assert.deepEqual(await focused(page), { at: 1, seen: false });
  assert.deepEqual(page.errors, []);
});

test('a state read with a changed file updates its row on screen', async () => {
  const page = await openCloud();
  const target = 1500;
  await page.getByRole('textbox', { name: '搜索文件' }).focus();
  // Scrolls towards the row by the drawn rows' heights until it is drawn, then into view.
  await until(
    page,
    () =>
      page.evaluate((at) => {
        const row = document.querySelector(`.file-list [aria-posinset="${at}"]`);
        if (row) {
          row.scrollIntoView({ block: 'center' });
          return true;
        }
        const rows = [...document.querySelectorAll('.file-list [role="listitem"]')];
        const middle = Number(rows[rows.length >> 1].getAttribute('aria-posinset'));
        const height = rows.reduce((sum, r) => sum + r.offsetHeight, 0) / rows.length;
        window.scrollBy(0, (at - middle) * height);
        return false;
      }, target + 1),
    { what: `row ${target + 1}`, limitMs: 0 },
  );
  const row = page.locator(`.file-list [aria-posinset="${target + 1}"]`);
  assert.equal(await row.locator('small').textContent(), '1.5 MB ');

  const path = pathOf(target);
  await space.run('api.state', {
    state: drive({
      [target]: { Size: 3 * 1024 * 1024 },
      tasks: [{ Path: path, Size: 3 * 1024 * 1024, Status: '下载中', Done: 0 }],
    }),
  });
  await sendEvent(page, space, 'state');
  await untilAnswers(page, '/api/state', 2);
  await until(page, async () => (await row.locator('small').textContent()) === '3.0 MB ', {
    what: 'the new size',
    limitMs: 0,
  });
  assert.equal(await row.getByRole('button').textContent(), '下载中');
  assert.ok(await row.getByRole('button').isDisabled());
  assert.ok((await drawn(page)).some((r) => r.at === target + 1 && r.seen));
  assert.deepEqual(page.errors, []);
});
