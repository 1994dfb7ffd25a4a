// The import dialog's camera, fed by Chromium's fake capture device playing
// a clip of a QR code.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, useSpaces } from '../spaces/harness.mjs';
import { qrPixels, y4m } from './images.mjs';

const LINK = 'torvane://join?server=https%3A%2F%2Fcamera.example&name=%E7%9B%B8%E6%9C%BA';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'camera-'));
const clip = path.join(dir, 'invite.y4m');
fs.writeFileSync(clip, y4m(640, 480, qrPixels(LINK, 640, 480, 8)));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const env = useSpaces({
  browserArgs: [
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-video-capture=${clip}`,
    '--use-fake-ui-for-media-stream',
  ],
});

test('the camera reads the invitation, fills the form and goes off', async () => {
  const page = await openPage(env);
  await page.evaluate(() => {
    // Counts stopped tracks, so the test sees the camera really released.
    const stop = MediaStreamTrack.prototype.stop;
    window.__stopped = 0;
    MediaStreamTrack.prototype.stop = function () {
      window.__stopped++;
      return stop.call(this);
    };
  });
  await page.getByRole('button', { name: '扫码加入' }).click();
  await page.getByRole('button', { name: '打开相机' }).click();
  await page.getByRole('heading', { name: '导入空间' }).waitFor({ state: 'detached' });
  assert.equal(await page.getByLabel('服务地址').inputValue(), 'https://camera.example');
  assert.equal(await page.getByLabel('空间名称').inputValue(), '相机');
  assert.equal(await page.getByText('请先核对邀请来源和服务器域名，确认后再连接。').count(), 1);
  assert.equal(await page.evaluate(() => window.__stopped), 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a frame that cannot be read switches the camera off with the reason', async () => {
  const page = await openPage(env);
  await page.route('**/qr-read-*', (route) => route.abort());
  await page.getByRole('button', { name: '扫码加入' }).click();
  await page.getByRole('button', { name: '打开相机' }).click();
  await page.locator('dialog [role="alert"]').filter({ hasText: '无法读取相机画面' }).waitFor();
  assert.equal(await page.locator('dialog video').count(), 0);
  assert.equal(await page.getByRole('button', { name: '打开相机' }).count(), 1);
  await page.context().close();
});

test('switched off, the camera ignores a decode still in flight', async () => {
  const page = await openPage(env);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  let asked;
  const reader = new Promise((resolve) => {
    asked = resolve;
  });
  await page.route('**/qr-read-*', async (route) => {
    asked(route.request().url());
    await held;
    await route.continue();
  });
  await page.getByRole('button', { name: '扫码加入' }).click();
  await page.getByRole('button', { name: '打开相机' }).click();
  await page.locator('dialog video').waitFor();
  const chunk = await reader;
  await page.getByRole('button', { name: '关闭相机' }).click();
  assert.equal(await page.locator('dialog video').count(), 0);
  release();
  // A second import of the reader settles after the held one, and a task
  // queued then runs after the decode and whatever render it caused.
  await page.evaluate(async (url) => {
    await import(url);
    await new Promise((resolve) => setTimeout(resolve));
  }, chunk);
  assert.equal(await page.getByRole('heading', { name: '导入空间' }).count(), 1);
  assert.equal(await page.locator('dialog [role="alert"]').count(), 0);
  assert.equal(await page.locator('.space-form').getByText('请先核对邀请来源').count(), 0);
  await page.context().close();
});
