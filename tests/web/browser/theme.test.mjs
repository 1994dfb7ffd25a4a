// The appearance choice against the system's colour preference.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, useSpace } from './support.mjs';

const env = useSpace();

const LIGHT = 'rgb(247, 249, 251)';
const DARK = 'rgb(16, 20, 25)';

const stored = (value) => ({
  script: (v) => {
    if (v === 'unreadable') {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
    } else if (v !== null && !sessionStorage.getItem('seeded')) {
      localStorage.setItem('appearance', v);
      sessionStorage.setItem('seeded', '1');
    }
  },
  arg: value,
});

async function settings(value, colorScheme) {
  const page = await openPage(env, '/?local=1', { colorScheme, init: stored(value) });
  await page.getByRole('button', { name: '切换外观' }).click();
  await page.locator('.choices').waitFor();
  return page;
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const pressed = (page) => page.locator('.choices [aria-pressed="true"]').allInnerTexts();

test('the stored choice against the system preference', async () => {
  const cases = [
    // stored, system preference → background, marked choice
    ['dark', 'light', DARK, ['深色']],
    ['light', 'dark', LIGHT, ['浅色']],
    ['system', 'dark', DARK, ['跟随系统']],
    ['system', 'light', LIGHT, ['跟随系统']],
    [null, 'dark', DARK, ['跟随系统']],
    ['blue', 'dark', DARK, []],
    ['blue', 'light', LIGHT, []],
    ['unreadable', 'dark', DARK, ['跟随系统']],
  ];
  for (const [value, scheme, bg, marked] of cases) {
    const page = await settings(value, scheme);
    const label = `${value} on ${scheme}`;
    assert.equal(await background(page), bg, label);
    assert.deepEqual(await pressed(page), marked, label);
    assert.equal(
      await page.evaluate(() => document.documentElement.dataset.theme),
      value === null || value === 'unreadable' ? 'system' : value,
      label,
    );
    assert.deepEqual(page.errors, [], label);
    await page.context().close();
  }
});

test('choosing a theme applies it at once and keeps it for the next load', async () => {
  const page = await settings(null, 'light');
  assert.equal(await page.locator('.bar .lucide-sun').count(), 1);
  await page.getByRole('button', { name: '深色' }).click();
  assert.equal(await background(page), DARK);
  assert.deepEqual(await pressed(page), ['深色']);
  assert.equal(await page.locator('.bar .lucide-moon').count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('appearance')), 'dark');
  await screenshot(page, 'settings-dark');

  await page.reload();
  await page.locator('main').waitFor();
  assert.equal(await background(page), DARK);
  await screenshot(page, 'main-dark');

  await page.getByRole('button', { name: '切换外观' }).click();
  await page.getByRole('button', { name: '浅色' }).click();
  assert.equal(await background(page), LIGHT);
  await screenshot(page, 'settings-light');
});
