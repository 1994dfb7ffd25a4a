// axe-core over every screen of the page, in both palettes, wide and
// narrow: the Login screen (empty and with its alert), each page of remote
// and of local mode (the settings blocks answered by a scripted shell), the
// open drawer and the dialogs. The one finding left as it stands is the
// light palette's `--blue` chip ("下载中", 4.49 : 1).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { VERSION, openSettings } from '../settings/harness.mjs';
import { ACCOUNT, openPage, signIn, useSpace } from './support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const BLUE_CHIP = '.task-state[data-status="下载中"]';

const env = useSpace(async (space) => {
  await space.run('api.events.keepalive', { ms: 0 });
  const file = (Path, Size) => ({ Path, Size });
  await space.run('api.state', {
    state: {
      auto: 'inbox',
      warning: '',
      cloud: {
        'films/a-long-holiday.mp4': file('films/a-long-holiday.mp4', 52_428_800),
        'docs/report.pdf': file('docs/report.pdf', 1536),
      },
      local: [file('photos/sea.png', 68), file('docs/done.pdf', 2048)],
      tasks: {
        'films/a-long-holiday.mp4': {
          ...file('films/a-long-holiday.mp4', 52_428_800),
          Status: '下载中',
          Done: 7_340_032,
        },
        'docs/report.pdf': { ...file('docs/report.pdf', 1536), Status: '等待中', Done: 0 },
        'docs/done.pdf': { ...file('docs/done.pdf', 2048), Status: '完成', Done: 2048 },
        'docs/lost.pdf': { ...file('docs/lost.pdf', 99), Status: '失败', Done: 0 },
      },
    },
  });
  await space.run('api.records', {
    rows: [
      { id: 1, dataset: 'weather', created: '2026-03-01T08:00:00Z', data: { city: 'Oslo', temp: -3, tags: ['cold'] } },
    ],
  });
  await space.run('api.files', {
    files: {
      'photos/sea.png': {
        base64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
      },
    },
  });
});

/** axe's findings on what the page shows now, as "screen: rule target" lines; the blue chip apart. */
async function audit(page, screen, findings) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const lines = await page.evaluate(async (chip) => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.flatMap((v) =>
      v.nodes.map((n) => {
        const el = document.querySelector(n.target.at(-1));
        return v.id === 'color-contrast' && el?.closest(chip) ? 'blue chip' : `${v.id} ${n.target.join(' > ')}`;
      }),
    );
  }, BLUE_CHIP);
  findings.push(...lines.map((line) => `${screen}: ${line}`));
}

const narrow = (width) => width <= 850;

/** Goes to a page the way a person would: the rail, or the drawer behind the menu button. */
async function go(page, width, name) {
  if (narrow(width)) await page.getByRole('button', { name: '打开导航' }).click();
  await page.locator('aside').getByRole('button', { name, exact: true }).click();
  await page.locator('aside.open').waitFor({ state: 'detached' });
}

const expectedBlue = (colorScheme, screens) => (colorScheme === 'light' ? screens.map((s) => `${s}: blue chip`) : []);

for (const colorScheme of ['light', 'dark']) {
  for (const width of [1280, 390]) {
    test(`remote mode, ${colorScheme}, ${width} px`, async () => {
      const findings = [];
      const page = await openPage(env, '/', { width, height: 800, colorScheme });
      await page.getByRole('button', { name: '登录' }).waitFor();
      await audit(page, 'login', findings);
      await page.getByPlaceholder('用户名').fill(ACCOUNT.username);
      await page.getByPlaceholder('密码').fill('wrong');
      await page.getByRole('button', { name: '登录' }).click();
      await page.getByRole('alert').filter({ hasText: /\S/ }).waitFor();
      await audit(page, 'login alert', findings);
      await signIn(page);

      await page.locator('.metrics').waitFor();
      await page.locator(BLUE_CHIP).waitFor();
      await audit(page, '首页', findings);
      for (const [name, ready] of [
        ['PikPak', '.file-list .row'],
        ['本地文件', '.file-list .row'],
        ['下载任务', '.file-list progress'],
        ['数据看板', '.grid article'],
        ['文件同步', 'article'],
        ['我的设备', 'article .info'],
        ['插件中心', '.market'],
        ['设置', '.logout'],
      ]) {
        await go(page, width, name);
        await page.locator(ready).first().waitFor();
        await audit(page, name, findings);
      }

      await go(page, width, '本地文件');
      await page.getByRole('button', { name: '预览 photos/sea.png' }).click();
      await page.locator('dialog img').waitFor();
      await audit(page, 'preview', findings);
      await page.keyboard.press('Escape');
      await page.locator('dialog').waitFor({ state: 'detached' });

      if (narrow(width)) {
        await page.getByRole('button', { name: '打开导航' }).click();
        await page.locator('aside.open').waitFor();
        await audit(page, 'drawer', findings);
        await page.keyboard.press('Escape');
        await page.locator('aside.open').waitFor({ state: 'detached' });
      }
      await page.keyboard.press('Control+k');
      await page.locator('dialog .palette').waitFor();
      await audit(page, 'palette', findings);

      assert.deepEqual(findings, expectedBlue(colorScheme, ['首页']));
      await page.context().close();
    });

    test(`local mode in the program, ${colorScheme}, ${width} px`, async () => {
      const findings = [];
      const spaces = [
        { origin: 'https://a.example', name: '家里的空间', pair: true },
        { origin: 'https://files.example.org:8443', name: 'Work', pair: false },
      ];
      const answers = {
        ...VERSION,
        device_running: { value: false },
        read_shortcuts: {
          value: {
            rules: [
              { from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true },
              { from: 'Ctrl+Alt+Win+Shift+F11', to: 'Ctrl+Alt+Win+Shift+F12', enabled: false },
            ],
            error: '',
          },
        },
        read_proxy: { value: { enabled: true, address: 'http://127.0.0.1:7890', recovery: true } },
        read_update_source: {
          value: {
            fenwold: true,
            installer: null,
            official: 'https://releases.example',
            officialKey: 'RWOFFICIAL',
            settings: { mode: 'custom', server: 'https://mirror.example', pubkey: 'RWMINE' },
          },
        },
        update_progress: {
          value: { stage: 'download', version: '2.5.0', received: 7_340_032, total: 52_428_800, message: '' },
        },
      };
      const page = await openSettings(env, answers, {
        pageName: '首页',
        height: 800,
        colorScheme,
        storage: { 'torvane.spaces.v1': JSON.stringify({ spaces, last: spaces[0].origin, resume: false }) },
      });
      await page.setViewportSize({ width, height: 800 });
      await page.locator('.space-row').first().waitFor();
      await audit(page, '本地空间', findings);
      await page.getByRole('button', { name: '分享 家里的空间' }).click();
      await page.locator('dialog .invite img').waitFor();
      await audit(page, 'share dialog', findings);
      await page.keyboard.press('Escape');
      await page.locator('dialog').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '移除 Work' }).click();
      await page.getByRole('button', { name: '确认移除' }).waitFor();
      await audit(page, 'remove dialog', findings);
      await page.keyboard.press('Escape');
      await page.locator('dialog').waitFor({ state: 'detached' });

      await go(page, width, '我的设备');
      await page.getByLabel('设备密钥').waitFor();
      await audit(page, '我的设备', findings);
      await go(page, width, '设置');
      await page.locator('.app-updates progress').waitFor();
      await page.locator('.shortcuts').waitFor();
      await page.getByLabel('更新服务器地址').fill('https://other-mirror.example');
      await audit(page, '设置', findings);
      await page.locator('.shortcuts').getByRole('button', { name: '编辑映射' }).first().click();
      await page.locator('dialog .chord-editor').waitFor();
      await audit(page, 'chord editor', findings);

      assert.deepEqual(findings, []);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
}

test("the drawer's quick-go button: its name holds what it shows as its label; the key hint is shown apart from it", async () => {
  const page = await openPage(env, '/?local=1', { width: 390 });
  await page.getByRole('button', { name: '打开导航' }).click();
  const find = page.locator('aside.open .find');
  await find.waitFor();
  const { label, hint } = await find.evaluate((button) => {
    // The label is the button's text, which tools for speech input and
    // checkers read; the hint is drawn beside it and hidden from assistive technology.
    const kbd = button.querySelector('kbd');
    return {
      label: button.textContent.trim(),
      hint:
        kbd.getClientRects().length > 0 && kbd.closest('[aria-hidden="true"]')
          ? getComputedStyle(kbd, '::before').content
          : null,
    };
  });
  assert.equal(label, '快速前往');
  assert.equal(hint, '"⌘ K"');
  await page.getByRole('button', { name: '快速前往', exact: true }).waitFor();
  assert.match(await find.ariaSnapshot(), /^- button "快速前往"/);
  assert.equal(await find.getAttribute('aria-keyshortcuts'), 'Control+K Meta+K');
  assert.equal(await find.getAttribute('title'), '快速前往 (Ctrl / ⌘ + K)');
  await page.context().close();
});
