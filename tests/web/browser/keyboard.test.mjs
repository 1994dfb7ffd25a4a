// The page with the keyboard and a screen reader: the drawer holds the focus
// while it is open, every dialog hands it back to what opened it, and each
// control of a row names its row.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, signIn, useSpace } from './support.mjs';

const env = useSpace();

/** The focused element, told by its accessible label or else its text. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') ?? `${el.tagName.toLowerCase()}: ${el.textContent.trim()}`;
  });

test('at 850 px Tab goes round the open drawer, and closing it returns to the menu button', async () => {
  const page = await openPage(env, '/', { width: 850 });
  await signIn(page);
  const menu = page.getByRole('button', { name: '打开导航' });
  const inDrawer = () => page.evaluate(() => !!document.activeElement?.closest('aside.open'));
  const open = async () => {
    await menu.focus();
    await page.keyboard.press('Enter');
    await page.locator('aside.open').waitFor();
  };

  await open();
  assert.ok(await inDrawer(), `focus on ${await focused(page)}`);
  const entries = await page.locator('aside button').count();
  const seen = new Set();
  for (let i = 0; i < entries + 2; i += 1) {
    await page.keyboard.press('Tab');
    assert.ok(await inDrawer(), `Tab ${i + 1} left the drawer for ${await focused(page)}`);
    seen.add(await focused(page));
  }
  assert.equal(seen.size, entries, 'every entry is reached');
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Shift+Tab');
    assert.ok(await inDrawer(), `Shift+Tab ${i + 1} left the drawer for ${await focused(page)}`);
  }

  // Escape, the shade and an entry all close it, and the focus comes back.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('aside.open').count(), 0);
  assert.equal(await focused(page), '打开导航');
  await open();
  await page.getByRole('button', { name: '收起导航' }).click();
  assert.equal(await focused(page), '打开导航');
  await open();
  await page.locator('aside').getByRole('button', { name: '下载任务' }).press('Enter');
  assert.equal(await page.locator('h1').innerText(), '下载任务');
  assert.equal(await focused(page), '打开导航');

  // The palette opened from the drawer returns to the menu button too: its
  // own opener is hidden with the drawer.
  await open();
  await page.locator('aside').getByRole('button', { name: '快速前往' }).press('Enter');
  await page.getByRole('dialog', { name: '快速前往' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), '打开导航');

  // Widened to the rail while open, the drawer goes and the content is in reach again.
  await open();
  await page.setViewportSize({ width: 851, height: 760 });
  await page.locator('aside.open').waitFor({ state: 'detached' });
  assert.equal(await page.locator('section[inert]').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('each dialog has a name and gives the focus back to what opened it', async () => {
  const spaces = {
    spaces: [
      { origin: 'https://a.example', name: '甲', pair: false },
      { origin: 'https://b.example', name: '乙', pair: false },
    ],
    last: '',
    resume: true,
  };
  const page = await openPage(env, '/?local=1', {
    init: { script: (value) => localStorage.setItem('torvane.spaces.v1', value), arg: JSON.stringify(spaces) },
  });
  await page.locator('main').waitFor();

  const cases = [
    ['分享 乙', '分享空间', 'Escape'],
    ['移除 甲', '移除空间', 'Escape'],
    ['button: 扫码加入', '导入空间', 'close'],
    ['快速前往', '快速前往', 'Escape'],
  ];
  for (const [opener, title, how] of cases) {
    await page.getByRole('button', { name: opener.replace('button: ', ''), exact: true }).press('Enter');
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.waitFor();
    if (how === 'Escape') await page.keyboard.press('Escape');
    else await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await focused(page), opener, `after ${title}`);
  }

  // Ctrl+K from nowhere, and a removal that takes its row away, end on the title.
  await page.locator('h1').click();
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Control+k');
  await page.getByRole('dialog', { name: '快速前往' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'h1: 本地空间');
  await page.getByRole('button', { name: '移除 甲', exact: true }).press('Enter');
  await page.getByRole('button', { name: '确认移除' }).press('Enter');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await focused(page), 'h1: 本地空间');
  assert.deepEqual(page.errors, []);
});

test('the file list names its file in every action and progress bar; the preview is named and hands back', async () => {
  const files = ['a/clip.mp4', 'b/clip.mp4', 'photo.png', 'notes.txt'];
  await env.space.run('api.state', {
    state: {
      auto: '',
      warning: '',
      cloud: Object.fromEntries(['big.iso', 'more.iso', 'gone.bin', ...files].map((p) => [p, { Path: p, Size: 10 }])),
      local: files.map((p) => ({ Path: p, Size: 10 })),
      tasks: {
        'big.iso': { Path: 'big.iso', Size: 10, Status: '下载中', Done: 4 },
        'more.iso': { Path: 'more.iso', Size: 10, Status: '等待中', Done: 0 },
        'gone.bin': { Path: 'gone.bin', Size: 10, Status: '失败', Done: 0 },
      },
    },
  });
  try {
    const page = await openPage(env, '/');
    await signIn(page);
    const names = async () => {
      const tree = await page.locator('.file-list').ariaSnapshot();
      return [...tree.matchAll(/- (button|link|progressbar) "([^"]*)"/g)].map((m) => `${m[1]} ${m[2]}`);
    };
    const expectNamed = async (count) => {
      const list = await names();
      assert.equal(list.length, count, list.join('\n'));
      assert.equal(new Set(list).size, list.length, `names repeat:\n${list.join('\n')}`);
      for (const name of list) assert.match(name, /\S+ \S+\.(mp4|png|txt|iso|bin)$/, name);
    };

    await page.locator('aside').getByRole('button', { name: '本地文件' }).click();
    await page.locator('.file-list .row').first().waitFor();
    await expectNamed(3 + 4); // three previews, four save links
    await page.locator('aside').getByRole('button', { name: 'PikPak' }).click();
    await page.locator('.file-list .row').first().waitFor();
    await expectNamed(3 + 3 + 4); // three downloads, and the local files' actions
    await page.locator('aside').getByRole('button', { name: '下载任务' }).click();
    await page.locator('.file-list .row').first().waitFor();
    await expectNamed(3 + 2); // three task buttons, two progress bars

    await page.locator('aside').getByRole('button', { name: '本地文件' }).click();
    const preview = page.getByRole('button', { name: '预览 b/clip.mp4' });
    await preview.press('Enter');
    await page.getByRole('dialog', { name: '预览 b/clip.mp4' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), '预览 b/clip.mp4');
    assert.deepEqual(page.errors, []);
  } finally {
    await env.space.run('api.state', { state: null });
  }
});
