// A plugin name of 24 letters without a break: the page never grows wider
// than the window, down to 320 px, and the top bar keeps its controls on
// screen beside the title.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshot } from '../browser/support.mjs';
import { openLocal, usePlugins } from './center.mjs';
import { makePublisher, manifest, sign } from './packages.mjs';

const env = usePlugins();
const NAME = 'W'.repeat(24);

/** Through the quick-go palette, which every width offers. */
async function goTo(page, name) {
  await page.keyboard.press('Control+K');
  await page.getByPlaceholder('搜索页面').fill(name);
  await page.locator('.palette button', { hasText: name }).click();
  await page.locator('dialog').waitFor({ state: 'detached' });
}

/** The page's width, and the top bar's parts in their order from the left. */
function topBar(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('.bar');
    const parts = [...bar.children]
      .filter((el) => getComputedStyle(el).display !== 'none')
      .map((el) => {
        const r = el.getBoundingClientRect();
        // The lines the part's text takes: one distinct top per line.
        const tops = new Set();
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
        }
        const lines = tops.size;
        return {
          name: el.tagName === 'H1' ? 'title' : (el.getAttribute('aria-label') ?? 'status'),
          left: r.left,
          right: r.right,
          lines,
          clipped: el.scrollWidth > el.clientWidth + 1,
        };
      });
    return { pageWidth: document.documentElement.scrollWidth, viewport: innerWidth, parts };
  });
}

test('a long one-word plugin name keeps the page within the window and the top bar in order', async () => {
  const note = manifest('note', { name: NAME });
  const page = await openLocal(env, {
    seed: {
      off: [],
      plugins: [{ current: { source: sign(makePublisher(), note) }, grants: ['storage'], enabled: true, data: '' }],
    },
  });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const width of [1280, 390, 320]) {
      await page.setViewportSize({ width, height: 720 });
      for (const [title, shot] of [
        [NAME, 'plugin-page'],
        ['插件中心', 'plugin-center'],
      ]) {
        await goTo(page, title);
        await page.locator('h1', { hasText: title }).waitFor();
        const at = `${shot} at ${width} px, ${scheme}`;
        const { pageWidth, viewport, parts } = await topBar(page);
        assert.equal(pageWidth, viewport, `${at}: no sideways scrolling`);
        assert.deepEqual(
          parts.map((p) => p.name),
          [...(width <= 850 ? ['打开导航'] : []), 'title', 'status', '切换外观'],
          at,
        );
        for (const [i, part] of parts.entries()) {
          assert.ok(
            part.left >= 0 && part.right <= viewport,
            `${at}: ${part.name} on screen (${part.left}–${part.right})`,
          );
          if (i > 0) assert.ok(part.left >= parts[i - 1].right, `${at}: ${part.name} clear of ${parts[i - 1].name}`);
          assert.equal(part.clipped, false, `${at}: ${part.name} shown whole`);
        }
        const status = parts.find((p) => p.name === 'status');
        assert.equal(status.lines, 1, `${at}: the status on one line`);
        await screenshot(page, `${shot}-long-name-${width}-${scheme}`);
      }
    }
  }
  assert.deepEqual(page.errors, []);
});
