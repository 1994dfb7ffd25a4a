// Keyboard focus through a connect: a control that turns busy keeps it, a
// field that is disabled hands it to the status line, and when the connect
// ends it goes to what tells the outcome. Never to the page's body.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focused, openPage, pressKey, useSpaces } from './harness.mjs';

const env = useSpaces();
const info = (answer) => env.space.run('workspace.info', answer);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const waitFocus = (page, want) =>
  page.waitForFunction(async (w) => {
    const at = document.activeElement;
    return at && at !== document.body && (at.getAttribute('aria-label') ?? at.textContent.trim()).startsWith(w);
  }, want);

test('a row\'s "打开" stays focused while busy; "留在本地" and a success hand the focus to the row again', async () => {
  const origin = env.space.origin;
  const page = await openPage(env, {
    stored: { spaces: [{ origin, name: 'home', pair: false }], last: '', resume: false },
  });
  await info({ kind: 'hang' });
  await pressKey(button(page, '打开 home'));
  await page.locator('.spaces [role="status"]').waitFor();
  // The probe has to be on its way before it is left; a busy machine can
  // render the status line before the request leaves the browser.
  await env.space.run('waitFor', { event: 'workspace-info', match: { kind: 'hang' } });
  assert.equal(await focused(page), 'button: 打开 home (busy)');
  // A press on the busy control does nothing.
  await page.keyboard.press('Enter');

  await pressKey(button(page, '留在本地'));
  await waitFocus(page, '打开 home');
  assert.equal(await focused(page), 'button: 打开 home');

  await info({ kind: 'ok' });
  await page.keyboard.press('Enter');
  await page.getByText('上次使用', { exact: true }).waitFor();
  assert.equal(await focused(page), 'button: 打开 home');
  // The success came from a second probe, not from a remembered answer.
  await env.space.run('waitFor', { event: 'workspace-info', match: { kind: 'ok' } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Enter in "服务地址" or on "连接": the status line, then the alert, its retry, and the row once connected', async () => {
  const origin = env.space.origin;
  for (const start of ['field', 'button']) {
    const page = await openPage(env);
    await page.getByLabel('服务地址').fill(origin);
    await page.getByLabel('空间名称').fill('s');
    await info({ kind: 'hang' });
    await pressKey(start === 'field' ? page.getByLabel('服务地址') : button(page, '连接'));
    await page.locator('.spaces [role="status"]').waitFor();
    assert.equal(await focused(page), `status: 正在连接${origin}留在本地`, start);

    // Back in the form where it started.
    await pressKey(button(page, '留在本地'));
    await waitFocus(page, '服务地址');
    assert.equal(await focused(page), 'textbox: 服务地址', start);

    await info({ kind: 'status', status: 404 });
    await page.keyboard.press('Enter');
    await page.locator('.spaces [role="alert"]').waitFor();
    await waitFocus(page, '无法识别');
    assert.equal(await focused(page), 'alert: 无法识别 Torvane 服务重试连接', start);

    await info({ kind: 'hang' });
    await pressKey(button(page, '重试连接'));
    await page.locator('.spaces [role="status"]').waitFor();
    await waitFocus(page, '正在连接');
    await pressKey(button(page, '留在本地'));
    await waitFocus(page, '服务地址');

    await info({ kind: 'ok' });
    await page.keyboard.press('Enter');
    await page.locator('.space-form').waitFor({ state: 'detached' });
    await waitFocus(page, '打开 s');
    assert.equal(await focused(page), 'button: 打开 s', start);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
