import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { openPage, useSpaces } from '../spaces/harness.mjs';
import { grayPng, hugePng, padPng, qrPixels, qrPng, readPngQr } from './images.mjs';

const env = useSpaces();
const ORIGIN = 'https://space.example.com:8443';
const NAME = '家庭 & 办公 + = 空间';
const LINK = `torvane://join?${new URLSearchParams([
  ['server', ORIGIN],
  ['name', NAME],
])}`;
const TEN_MIB = 10 * 1024 * 1024;
const IMAGE_REFUSED = '请选择 10 MB 以内的有效图片';

// Images go to the page as files on disk: a buffer would travel as base64
// and be rebuilt byte by byte by script inside the page, which for the
// 10 MiB cases outlasts the action's time limit on a busy machine.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'invite-images-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));
let written = 0;
function onDisk({ name, buffer }) {
  const dir = path.join(folder, String(written++));
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, name), buffer);
  return path.join(dir, name);
}

const loaded = (page, chunk) => page.scripts.some((p) => p.includes(`/${chunk}-`));

test('share dialog: the QR image reads back as the link, copying, and the QR chunks load on first use', async () => {
  const page = await openPage(env, {
    stored: { spaces: [{ origin: ORIGIN, name: NAME, pair: true }], last: '', resume: true },
  });
  assert.ok(page.scripts.length > 0);
  assert.ok(!loaded(page, 'qr-image') && !loaded(page, 'qr-read'), page.scripts.join());

  await page.getByRole('button', { name: `分享 ${NAME}` }).click();
  const dialog = page.locator('dialog .invite');
  await dialog.getByRole('heading', { name: '分享空间' }).waitFor();
  assert.equal(await dialog.getByLabel('邀请链接').inputValue(), LINK);
  const image = dialog.getByRole('img', { name: '空间邀请二维码' });
  const source = await image.getAttribute('src');
  assert.match(source, /^data:image\/png;base64,/);
  assert.deepEqual(readPngQr(Buffer.from(source.split(',')[1], 'base64')), { width: 340, height: 340, text: LINK });
  assert.ok(loaded(page, 'qr-image') && !loaded(page, 'qr-read'), page.scripts.join());
  assert.equal(await dialog.innerText().then((t) => t.includes('仅分享名称和地址，加入后仍需登录。')), true);
  // The field's text is selected when it takes the focus.
  await dialog.getByLabel('邀请链接').focus();
  assert.deepEqual(
    await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]),
    [0, LINK.length],
  );

  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await dialog.getByRole('button', { name: '复制邀请链接' }).click();
  await dialog.getByText('请选择上方链接手动复制').waitFor();
  await page.evaluate(() => {
    delete navigator.clipboard.writeText;
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await dialog.getByRole('button', { name: '复制邀请链接' }).click();
  await dialog.getByText('已复制').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LINK);

  await page.getByRole('button', { name: '关闭' }).click();
  // Opening the import dialog does not load the reader; the first decode does.
  await page.getByRole('button', { name: '扫码加入' }).click();
  await page.getByRole('heading', { name: '导入空间' }).waitFor();
  assert.ok(!loaded(page, 'qr-read'));
  await page.getByLabel('二维码图片').setInputFiles(onDisk({ name: 'invite.png', buffer: qrPng(LINK) }));
  await page.getByText('请先核对邀请来源和服务器域名，确认后再连接。').waitFor();
  assert.ok(loaded(page, 'qr-read'));
  assert.equal(page.scripts.filter((p) => p.includes('/qr-')).length, 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

async function importFile(page, file) {
  if (!(await page.getByRole('heading', { name: '导入空间' }).count())) {
    await page.getByRole('button', { name: '扫码加入' }).click();
  }
  await page.getByLabel('二维码图片').setInputFiles(onDisk(file));
}

async function expectForm(page, origin, name) {
  await page.getByRole('heading', { name: '导入空间' }).waitFor({ state: 'detached' });
  await page.getByText('请先核对邀请来源和服务器域名，确认后再连接。').waitFor();
  assert.equal(await page.getByLabel('服务地址').inputValue(), origin);
  assert.equal(await page.getByLabel('空间名称').inputValue(), name);
  assert.equal(await page.getByLabel('登录后自动配对此电脑').isChecked(), false);
}

async function expectAlert(page, text) {
  const alert = page.locator('dialog .invite [role="alert"]');
  await alert.filter({ hasText: text }).waitFor();
  assert.equal(await alert.textContent(), text);
}

test('import from an image file: the 10 MiB limit exactly, scaled photos, and what is refused', async () => {
  const page = await openPage(env);
  const link = 'torvane://join?server=https%3A%2F%2Fphoto.example&name=%E7%85%A7%E7%89%87';
  const exact = padPng(qrPng(link), TEN_MIB);
  assert.equal(exact.length, TEN_MIB);
  await importFile(page, { name: 'exact.png', mimeType: 'image/png', buffer: exact });
  await expectForm(page, 'https://photo.example', '照片');

  await importFile(page, { name: 'over.png', mimeType: 'image/png', buffer: padPng(qrPng(link), TEN_MIB + 1) });
  await expectAlert(page, IMAGE_REFUSED);
  for (const [file, text] of [
    [{ name: 'fake.png', mimeType: 'image/png', buffer: Buffer.from('not an image at all') }, IMAGE_REFUSED],
    // Small on disk, gigabytes once decoded.
    [{ name: 'huge.png', mimeType: 'image/png', buffer: hugePng(20000) }, IMAGE_REFUSED],
    [{ name: 'blank.png', mimeType: 'image/png', buffer: qrPng(null) }, '未识别到二维码'],
    [{ name: 'hello.png', mimeType: 'image/png', buffer: qrPng('hello') }, '邀请链接格式无效'],
    [
      { name: 'http.png', mimeType: 'image/png', buffer: qrPng('torvane://join?server=http%3A%2F%2Fa.example') },
      '请填写 HTTPS 服务根地址，不含账号、路径或参数',
    ],
  ]) {
    assert.ok(file.buffer.length < TEN_MIB);
    await importFile(page, file);
    await expectAlert(page, text);
  }

  // A large photo is read at 1280 pixels on its longer side.
  const photo = grayPng(4000, 3000, qrPixels(link.replace('photo', 'big'), 4000, 3000, 40));
  await importFile(page, { name: 'photo.png', mimeType: 'image/png', buffer: photo });
  await expectForm(page, 'https://big.example', '照片');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('import from a pasted link', async () => {
  const page = await openPage(env);
  await page.getByRole('button', { name: '扫码加入' }).click();
  const check = page.getByRole('button', { name: '核对邀请' });
  assert.equal(await check.isDisabled(), true);
  await page.getByPlaceholder('torvane://join…').fill(' \u3000 ');
  assert.equal(await check.isDisabled(), true);
  await page
    .getByPlaceholder('torvane://join…')
    .fill('torvane://join?server=https%3A%2F%2Fa.example&server=https%3A%2F%2Fb.example');
  await check.click();
  await expectAlert(page, '邀请参数无效');
  await page.getByLabel('粘贴邀请链接').fill(`\n ${LINK} \u3000`);
  await check.click();
  await expectForm(page, ORIGIN, NAME);
  await page.context().close();
});

test('without a camera the import dialog says so', async () => {
  const page = await openPage(env);
  await page.getByRole('button', { name: '扫码加入' }).click();
  await page.getByRole('button', { name: '打开相机' }).click();
  await expectAlert(page, '摄像头不可用，请选择二维码图片或粘贴邀请链接');
  assert.equal(await page.locator('dialog video').count(), 0);
  await page.context().close();
});
