// The sidebar as a drawer up to 850 px and as a rail of icons from 851 px.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, signIn, useSpace } from './support.mjs';

const env = useSpace();

const box = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { width: r.width, visible: getComputedStyle(el).display !== 'none' };
  });
// The entries of the page list that draw the rail's separator line.
const separated = (page) =>
  page
    .locator('.nav-pages button')
    .evaluateAll((buttons) =>
      buttons.filter((b) => getComputedStyle(b, '::before').width === '26px').map((b) => b.getAttribute('aria-label')),
    );

test('at 850 px the sidebar is a drawer behind the menu button', async () => {
  const page = await openPage(env, '/', { width: 850 });
  await signIn(page);
  assert.equal((await box(page.locator('aside'))).visible, false);
  assert.equal((await box(page.getByRole('button', { name: '打开导航' }))).visible, true);

  await page.getByRole('button', { name: '打开导航' }).click();
  const drawer = await box(page.locator('aside.open'));
  assert.deepEqual(drawer, { width: 268, visible: true });
  assert.equal(await page.locator('aside.open .brand').innerText(), 'Torvane');
  await screenshot(page, 'drawer');

  await page.getByRole('button', { name: '收起导航' }).click();
  assert.equal(await page.locator('aside.open').count(), 0);
  assert.equal(await page.locator('.shade').count(), 0);

  // Going somewhere from the drawer closes it.
  await page.getByRole('button', { name: '打开导航' }).click();
  await page.locator('aside').getByRole('button', { name: '下载任务' }).click();
  assert.equal(await page.locator('aside.open').count(), 0);
  assert.equal(await page.locator('h1').innerText(), '下载任务');
});

test('at 851 px the sidebar is a 68 px rail with a line before the sixth entry', async () => {
  const page = await openPage(env, '/', { width: 851 });
  await signIn(page);
  assert.deepEqual(await box(page.locator('aside')), { width: 68, visible: true });
  assert.equal((await box(page.locator('.menu'))).visible, false);
  assert.equal(await page.locator('aside nav small').first().isVisible(), false);
  assert.deepEqual(await separated(page), ['文件同步']);
  await screenshot(page, 'rail');

  // Without a sixth entry (local mode, no plugins) no line is drawn.
  const local = await openPage(env, '/?local=1', { width: 851 });
  await local.locator('main').waitFor();
  assert.deepEqual(await separated(local), []);
});
