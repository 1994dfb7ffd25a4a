// The quick-go palette and the keyboard rules of the main frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makePublisher, manifest, sign } from '../plugins/packages.mjs';
import { openPage, signIn, useSpace } from './support.mjs';

const env = useSpace();

const dialog = (page) => page.locator('dialog[open]');
const entries = (page) =>
  dialog(page)
    .locator('.palette [role="option"]')
    .evaluateAll((els) => els.map((el) => (el.classList.contains('active') ? `>${el.textContent}` : el.textContent)));
const title = (page) => page.locator('h1').innerText();
async function openPalette(page) {
  await page.keyboard.press('Control+k');
  await page.locator('dialog[open] input:focus').waitFor();
}

test('Ctrl+K and Meta+K work only on the main frame and toggle the palette', async () => {
  const page = await openPage(env, '/');
  await page.getByPlaceholder('用户名').waitFor();
  await page.keyboard.press('Control+k');
  await page.keyboard.press('Meta+k');
  assert.equal(await dialog(page).count(), 0);

  await signIn(page);
  await openPalette(page);
  assert.equal(await page.evaluate(() => document.activeElement?.placeholder), '搜索页面');
  assert.deepEqual(await entries(page), [
    '>首页',
    'PikPak',
    '本地文件',
    '下载任务',
    '数据看板',
    '文件同步',
    '我的设备',
    '插件中心',
    '设置',
  ]);
  await page.keyboard.press('Control+k');
  assert.equal(await dialog(page).count(), 0);
  await page.keyboard.press('Meta+K');
  await dialog(page).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await dialog(page).count(), 0);

  // The quick-go button opens it too; the close button and the backdrop close it.
  await page.getByRole('button', { name: '快速前往' }).click();
  await dialog(page).getByRole('button', { name: '关闭' }).click();
  assert.equal(await dialog(page).count(), 0);
  await page.getByRole('button', { name: '快速前往' }).click();
  await page.mouse.click(5, 5);
  assert.equal(await dialog(page).count(), 0);
  assert.deepEqual(page.errors, []);
});

test('filtering ignores letter case; arrows wrap; Enter goes to the highlighted page', async () => {
  const page = await openPage(env, '/');
  await signIn(page);
  await openPalette(page);
  await page.keyboard.type('PIK');
  assert.deepEqual(await entries(page), ['>PikPak']);
  await page.keyboard.press('Enter');
  assert.equal(await dialog(page).count(), 0);
  assert.equal(await title(page), 'PikPak');

  await openPalette(page);
  await page.keyboard.press('ArrowUp');
  assert.equal((await entries(page)).at(-1), '>设置');
  await page.keyboard.press('ArrowDown');
  assert.equal((await entries(page))[0], '>首页');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal((await entries(page))[2], '>本地文件');
  // Typing starts the highlight again from the first match.
  await page.keyboard.type('文件');
  assert.deepEqual(await entries(page), ['>本地文件', '文件同步']);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal(await title(page), '文件同步');

  await openPalette(page);
  await dialog(page).getByRole('option', { name: '数据看板' }).click();
  assert.equal(await title(page), '数据看板');

  // The closed palette hands the focus back to the sidebar button pressed
  // last: the Enter that chose a page must not press that button as well.
  await page.getByRole('button', { name: '下载任务' }).click();
  await openPalette(page);
  await page.keyboard.type('pik');
  await page.keyboard.press('Enter');
  assert.equal(await title(page), 'PikPak');
  await page.keyboard.press('Enter');
  assert.equal(await title(page), '下载任务');
});

test('no match: the palette says so and Enter does nothing; keys during composition are ignored', async () => {
  const page = await openPage(env, '/');
  await signIn(page);
  await openPalette(page);
  await page.keyboard.type('zzz');
  assert.deepEqual(await entries(page), []);
  await dialog(page).getByText('没有匹配的页面').waitFor();
  await page.keyboard.press('Enter');
  assert.equal(await dialog(page).count(), 1);

  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.locator('dialog input').evaluate((input) => {
    for (const key of ['ArrowDown', 'ArrowDown', 'Enter']) {
      input.dispatchEvent(new KeyboardEvent('keydown', { key, isComposing: true, bubbles: true, cancelable: true }));
    }
  });
  assert.equal(await dialog(page).count(), 1);
  assert.equal((await entries(page))[0], '>首页');
  assert.equal(await title(page), '空间概览');
});

test('in the drawer layout, Escape closes the drawer and Ctrl+K swaps it for the palette', async () => {
  const page = await openPage(env, '/?local=1', { width: 600 });
  await page.getByRole('button', { name: '打开导航' }).click();
  assert.ok(await page.locator('aside.open').isVisible());
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('aside.open').count(), 0);

  await page.getByRole('button', { name: '打开导航' }).click();
  await page.keyboard.press('Control+k');
  await dialog(page).waitFor();
  assert.equal(await page.locator('aside.open').count(), 0);
});

test('while a preview is shown Ctrl+K does nothing; the preview plays media and shows pictures', async () => {
  await env.space.run('api.state', {
    state: {
      auto: '',
      warning: '',
      cloud: {},
      tasks: {},
      local: [
        { Path: 'films/Clip.MP4', Size: 4 },
        { Path: 'photos/cat.png', Size: 4 },
      ],
    },
  });
  try {
    const page = await openPage(env, '/');
    await signIn(page);
    await page.locator('aside').getByRole('button', { name: '本地文件' }).click();
    await page.getByRole('button', { name: '预览' }).first().click();
    await dialog(page).getByRole('heading', { name: 'Clip.MP4' }).waitFor();
    assert.equal(await dialog(page).locator('video').getAttribute('src'), '/api/file?path=films%2FClip.MP4');
    await page.keyboard.press('Control+k');
    assert.equal(await page.locator('.palette').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).count(), 0);

    await page.getByRole('button', { name: '预览' }).nth(1).click();
    await dialog(page).getByRole('heading', { name: 'cat.png' }).waitFor();
    assert.equal(await dialog(page).locator('img').getAttribute('alt'), 'photos/cat.png');
    // Once it is closed the keys work again.
    await dialog(page).getByRole('button', { name: '关闭' }).click();
    await openPalette(page);
  } finally {
    await env.space.run('api.state', { state: null });
  }
});

test("a long list: the highlight is the field's active option and stays in view, as does the field", async () => {
  const alice = makePublisher();
  const plugins = Array.from({ length: 40 }, (_, i) => ({
    current: { source: sign(alice, manifest('note', { id: `org.example.n${i}`, name: `笔记 ${i}` })) },
    grants: ['storage'],
    enabled: true,
    data: '',
  }));
  const page = await openPage(env, '/?local=1', {
    width: 1120,
    height: 600,
    init: { script: (v) => localStorage.setItem('torvane.v1.local', v), arg: JSON.stringify({ off: [], plugins }) },
  });
  await page.locator('aside').getByRole('button', { name: '笔记 39' }).waitFor();
  await openPalette(page);
  /** The field's name and what it points at, as a screen reader learns them, and whether that is in view. */
  const highlight = () =>
    page.evaluate(() => {
      const field = document.activeElement;
      const list = document.getElementById(field.getAttribute('aria-controls') ?? '');
      const option = document.getElementById(field.getAttribute('aria-activedescendant') ?? '');
      if (!option) return { name: field.getAttribute('aria-label'), role: field.getAttribute('role'), option: null };
      const box = option.getBoundingClientRect();
      const view = option.closest('dialog').getBoundingClientRect();
      return {
        name: field.getAttribute('aria-label'),
        role: field.getAttribute('role'),
        option: `${list?.getAttribute('role')} > ${option.getAttribute('role')}: ${option.textContent}`,
        selected: [...list.querySelectorAll('[aria-selected="true"]')].map((o) => o.textContent),
        inView: box.top >= view.top && box.bottom <= view.bottom && box.bottom <= innerHeight,
        // The field that holds the focus stays in sight as well.
        fieldInView: field.getBoundingClientRect().top >= view.top,
      };
    });
  const pages = ['首页', '文件同步', '我的设备', '插件中心', '设置', ...plugins.map((_, i) => `笔记 ${i}`)];
  const cases = [
    [0, 0],
    [30, 30],
    [14, 44],
    [1, 0],
    [-1, 44],
  ];
  for (const [presses, index] of cases) {
    for (let i = 0; i < Math.abs(presses); i++) await page.keyboard.press(presses > 0 ? 'ArrowDown' : 'ArrowUp');
    const want = pages[index];
    assert.deepEqual(
      await highlight(),
      {
        name: '搜索页面',
        role: 'combobox',
        option: `listbox > option: ${want}`,
        selected: [want],
        inView: true,
        fieldInView: true,
      },
      `${presses} presses`,
    );
  }
  await page.keyboard.type('笔记 3');
  assert.equal((await highlight()).option, 'listbox > option: 笔记 3');
  await page.keyboard.press('Enter');
  assert.equal(await title(page), '笔记 3');
  assert.deepEqual(page.errors, []);
});
