import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  checkButtonLabel,
  formatUpdateSize,
  installerAddress,
  updateStatusText,
} from '../../../web/src/settings/updates';

test('sizes: whole KB below one MiB (halves up), two decimals of MB from there', () => {
  const cases = [
    [0, '0 KB'],
    [511, '0 KB'],
    [512, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.00 MB'],
    [1_572_864, '1.50 MB'],
    [5_242_880, '5.00 MB'],
    [123_456_789, '117.74 MB'],
  ];
  for (const [n, text] of cases) assert.equal(formatUpdateSize(n), text, String(n));
});

test('status text by stage', () => {
  const p = (stage, more = {}) => ({ stage, version: '2.5.0', received: 0, total: null, message: '', ...more });
  const cases = [
    [p('checking', { message: 'ignored' }), '正在查询最新版本…'],
    [p('download', { received: 524_288, total: 2_097_152 }), '正在下载 2.5.0 · 512 KB / 2.00 MB · 25%'],
    [p('download', { received: 2_097_151, total: 2_097_152 }), '正在下载 2.5.0 · 2.00 MB / 2.00 MB · 99%'],
    [p('download', { received: 3_000 }), '正在下载 2.5.0 · 3 KB'],
    [p('download', { received: 3_000, total: 0 }), '正在下载 2.5.0 · 3 KB'],
    [p('ready', { message: '已下载并通过验签，请在左下角确认' }), '已下载并通过验签，请在左下角确认'],
    [p('failed', { message: '下载中断或超时，请检查网络和代理后重试' }), '下载中断或超时，请检查网络和代理后重试'],
    [p(''), ''],
    // Odd records stay within what can be true.
    [p('download', { received: 5_000_000, total: 1_000_000 }), '正在下载 2.5.0 · 977 KB / 977 KB · 100%'],
    [p('download', { received: -1, total: 2048 }), '正在下载 2.5.0 · 0 KB / 2 KB · 0%'],
    [p('download', { received: 1e300, total: -5 }), '正在下载 2.5.0 · 8589934592.00 MB'],
    [p('download', { received: Infinity, total: NaN }), '正在下载 2.5.0 · 0 KB'],
  ];
  for (const [record, text] of cases) assert.equal(updateStatusText(record), text, JSON.stringify(record));
});

test('check button labels and the installer address', () => {
  const labels = [
    ['download', false, '下载中…'],
    ['download', true, '下载中…'],
    ['verifying', false, '验签中…'],
    ['checking', false, '检查中…'],
    ['current', true, '检查中…'],
    ['failed', false, '重试'],
    ['ready', false, '检查更新'],
    ['', false, '检查更新'],
  ];
  for (const [stage, checking, label] of labels)
    assert.equal(checkButtonLabel(stage, checking), label, `${stage} ${checking}`);

  const built = 'https://releases.example/updates/windows/fenwold/Torvane-setup.exe';
  const profile = (mode, installer) => ({
    fenwold: true,
    installer,
    official: 'https://o.example',
    officialKey: 'k',
    settings: { mode },
  });
  assert.equal(installerAddress(null, built), built);
  assert.equal(
    installerAddress(profile('official', 'https://o.example/setup.exe'), built),
    'https://o.example/setup.exe',
  );
  assert.equal(installerAddress(profile('official', null), built), null);
  assert.equal(installerAddress(profile('custom', 'https://c.example/setup.exe'), built), null);
  assert.equal(installerAddress(profile('disabled', null), built), null);
});
