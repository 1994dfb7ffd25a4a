// The Settings page with every block at the two layouts and in both
// palettes: nothing leaves its card or the window. The screenshots land in
// TORVANE_SCREENSHOTS for a look by eye.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { VERSION, openSettings, useSettings } from './harness.mjs';

const env = useSettings();
const origin = 'https://space.example';
const everything = {
  ...VERSION,
  read_shortcuts: {
    value: {
      rules: [
        { from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true },
        { from: 'Ctrl+Alt+Win+Shift+F11', to: 'Ctrl+Alt+Win+Shift+F12', enabled: false },
      ],
      error: 'Ctrl+Alt+B 已被占用或被系统保留，请更换原快捷键',
    },
  },
  read_proxy: { value: { enabled: true, address: 'http://127.0.0.1:7890', recovery: true } },
  read_update_source: {
    value: {
      fenwold: true,
      installer: null,
      official: 'https://releases.torvane.example',
      officialKey: 'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3',
      settings: {
        mode: 'custom',
        server: 'https://mirror.example',
        pubkey: 'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3',
      },
    },
  },
  update_progress: {
    value: { stage: 'download', version: '2.5.0', received: 7_340_032, total: 52_428_800, message: '' },
  },
};

/** Elements of the card that reach past it, or past the window. */
const outside = (page, card = 'article.appearance') =>
  page.locator(card).evaluate((card) => {
    const box = card.getBoundingClientRect();
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth) out.push('the page scrolls sideways');
    for (const el of card.querySelectorAll('button, input, textarea, kbd, label, progress, a, b, p, span')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5)
        out.push(`${el.tagName} ${el.textContent.slice(0, 20)}`);
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible')
        out.push(`clipped ${el.tagName} ${el.textContent.slice(0, 20)}`);
    }
    return out;
  });

for (const width of [1120, 851]) {
  for (const colorScheme of ['light', 'dark']) {
    test(`every block at ${width} px, ${colorScheme}`, async () => {
      const page = await openSettings(env, everything, {
        width,
        height: 900,
        colorScheme,
        storage: {
          'torvane.spaces.v1': JSON.stringify({
            spaces: [{ origin, name: 'a', pair: false }],
            last: origin,
            resume: true,
          }),
        },
      });
      await page.locator('.update-source').waitFor();
      await page.locator('.app-updates progress').waitFor();
      await page.locator('.update-source').getByLabel('更新服务器地址').fill('https://other-mirror.example');
      assert.deepEqual(await outside(page), []);
      const dir = process.env.TORVANE_SCREENSHOTS;
      if (dir) {
        fs.mkdirSync(dir, { recursive: true });
        await page.screenshot({ path: path.join(dir, `settings-${width}-${colorScheme}.png`), fullPage: true });
        await page.locator('.shortcuts').getByRole('button', { name: '编辑映射' }).nth(1).click();
        await page.locator('dialog .chord-editor').waitFor();
        await page.screenshot({ path: path.join(dir, `chord-editor-${width}-${colorScheme}.png`) });
      }
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
}

// The device form's field names stay on one line beside their fields, and
// nothing leaves the card, at the narrowest width with the rail.
test('the device page at 851 px', async () => {
  const page = await openSettings(env, { device_running: { value: false } }, { pageName: '我的设备', width: 851 });
  await page.locator('.market').waitFor();
  const fields = await page.locator('.market label').evaluateAll((labels) =>
    labels.map((label) => {
      const name = label.querySelector('span');
      const text = document.createRange();
      text.selectNodeContents(name);
      const lines = new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size;
      const n = name.getBoundingClientRect(),
        field = label.querySelector('input').getBoundingClientRect();
      return {
        name: name.textContent,
        lines,
        beside: field.left >= n.right && field.top < n.bottom && field.bottom > n.top,
      };
    }),
  );
  assert.deepEqual(
    fields,
    ['服务地址', '设备密钥', '自动下载目录'].map((name) => ({ name, lines: 1, beside: true })),
  );
  assert.deepEqual(await outside(page, 'article.market'), []);
  assert.deepEqual(page.errors, []);
  const dir = process.env.TORVANE_SCREENSHOTS;
  if (dir) await page.screenshot({ path: path.join(dir, 'my-device-851.png'), fullPage: true });
  await page.context().close();
});
