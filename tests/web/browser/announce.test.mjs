// What a screen-reader user learns and where a keyboard user stands: the
// message line is a live region that was there before its text, and a
// navigation the user caused puts the focus on the new page's title.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focused } from '../spaces/harness.mjs';
import {
  deviceState,
  nav,
  openSpace,
  pass,
  spacePerTest,
  until,
  untilAnswers,
  untilMain,
  untilText,
} from './space-support.mjs';
import { ACCOUNT, openPage, useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest((s) => {
  space = s;
});

const STATE = deviceState({ cloud: [{ Path: 'docs/report.pdf', Size: 1536 }] });

/** Notes the page's live regions as they stand now, before any message. */
const noteRegions = (page) =>
  page.evaluate(() => {
    window.__regions = [
      ...document.querySelectorAll('[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"]'),
    ];
  });

/** How the message line's text is announced: by a region noted before it appeared, and how politely. */
const announcement = (page, text) =>
  page.evaluate((want) => {
    const notice = document.querySelector('.notice');
    if (!notice || !notice.textContent.includes(want)) return `no message line with ${want}`;
    const region = (window.__regions ?? []).find((r) => r.isConnected && r.contains(notice));
    if (!region) return 'silent';
    const live = region.getAttribute('aria-live') ?? (region.getAttribute('role') === 'alert' ? 'assertive' : 'polite');
    return `${live}: ${region.textContent.trim()}`;
  }, text);

async function signedInWith(state) {
  await space.run('api.state', { state });
  const page = await openSpace(env.browser, space, { signedIn: true });
  await untilMain(page);
  await untilAnswers(page, '/api/state', 1);
  await noteRegions(page);
  return page;
}

test('the message line is a polite live region for failures and notices', async () => {
  const cases = [
    {
      text: '文件不存在、已下载或队列已满',
      cause: async (page) => {
        await space.run('api.script', {
          route: 'download',
          once: [{ status: 409, text: '文件不存在、已下载或队列已满\n' }],
        });
        await nav(page, 'PikPak');
        await page.getByRole('button', { name: '下载到电脑' }).click();
      },
    },
    {
      text: '已请求刷新，稍后自动更新列表',
      cause: async (page) => {
        await space.run('api.script', { route: 'refresh', once: [{ status: 200 }] });
        await nav(page, 'PikPak');
        await page.getByRole('button', { name: '刷新' }).click();
      },
    },
    {
      text: '看板暂时无法刷新',
      cause: async (page) => {
        await space.run('api.script', { route: 'records', answer: { status: 200, json: [1, 2] } });
        await pass(page, 4000);
      },
    },
  ];
  for (const c of cases) {
    const page = await signedInWith(STATE);
    await c.cause(page);
    await untilText(page, c.text);
    assert.equal(await announcement(page, c.text), `polite: ${c.text}`, c.text);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("a navigation the user caused puts the focus on the new page's title", async () => {
  await space.run('session.records', {
    rows: [{ id: 'r1', dataset: '账单', created: '2026-02-20T09:00:00Z', data: {} }],
  });
  const cases = [
    {
      what: 'signing in with Enter',
      open: () => openSpace(env.browser, space),
      act: async (page) => {
        await until(page, async () => (await page.getByPlaceholder('用户名').count()) > 0, { what: 'Login screen' });
        await page.getByPlaceholder('用户名').fill(ACCOUNT.username);
        await page.getByPlaceholder('密码').fill(ACCOUNT.password);
        await page.getByPlaceholder('密码').press('Enter');
        await untilMain(page);
      },
      title: '空间概览',
    },
    {
      what: 'a download that opens the tasks page',
      open: () => signedInWith(STATE),
      act: async (page) => {
        await space.run('api.script', { route: 'download', once: [{ status: 200 }] });
        await nav(page, 'PikPak');
        await page.getByRole('button', { name: '下载到电脑' }).press('Enter');
      },
      title: '下载任务',
    },
    {
      what: 'a metric of the Home page',
      open: () => signedInWith(STATE),
      act: (page) => page.locator('.metrics button').filter({ hasText: '近期记录' }).press('Enter'),
      title: '数据看板',
    },
  ];
  for (const c of cases) {
    const page = await c.open();
    await c.act(page);
    await until(page, async () => (await page.locator('h1').innerText()) === c.title, { what: c.title });
    await until(page, async () => (await focused(page)) !== 'body', {
      what: `focus after ${c.what}`,
      limitMs: 0,
    }).catch(() => {});
    assert.equal(await focused(page), `h1: ${c.title}`, c.what);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

// Local mode: the storage refuses the plugin store.
function refuseStore() {
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (this === localStorage && k.startsWith('torvane.v1.')) throw new DOMException('full', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
}

test('local mode: a tile of the local tools focuses the title; a refused save is announced', async () => {
  const page = await openPage(env, '/?local=1', { init: { script: refuseStore } });
  await page.locator('.catalog').waitFor();
  await noteRegions(page);
  await page.locator('.catalog').getByRole('button', { name: '插件中心' }).press('Enter');
  await page.locator('h1', { hasText: '插件中心' }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body).catch(() => {});
  assert.equal(await focused(page), 'h1: 插件中心');

  await page.getByRole('button', { name: '停用 · 文件同步' }).click();
  await page.locator('.notice').waitFor();
  assert.equal(await announcement(page, '本机存储空间不足，未保存更改'), 'polite: 本机存储空间不足，未保存更改');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
