import assert from 'node:assert/strict';
import { test } from 'node:test';
import { validateOrigin, validateSpaceName } from '../../../web/src/spaces/rules';
import {
  defaultDeviceServer,
  lastSpaceOrigin,
  loadSpaceList,
  parseSpaceList,
  saveSpaceList,
  serializeSpaceList,
  upsertSpace,
} from '../../../web/src/spaces/list';
import { desktopFlags } from '../../../web/src/frame/flags';
import { messageOf } from '../../../web/src/frame/message';
import { presetOrigin } from '../../../web/src/spaces/preset';
import { NAMES, ORIGINS } from './cases.mjs';

const outcome = (fn) => {
  try {
    return fn();
  } catch (e) {
    return { error: e.message, type: e.constructor.name };
  }
};

test('validateOrigin: root HTTPS addresses only, stored as the lower-case origin', () => {
  for (const [address, want] of ORIGINS) {
    const got = outcome(() => validateOrigin(address));
    if (want.parser) {
      // The parser's own refusal, not one of the page's sentences.
      assert.equal(got.type, 'TypeError', address);
    } else if (want.error) {
      assert.equal(got.error, want.error, address);
    } else {
      assert.equal(got, want, address);
    }
  }
});

test('validateSpaceName: 48 code units of plain text, else the host', () => {
  for (const [name, origin, want] of NAMES) {
    const got = outcome(() => validateSpaceName(name, origin));
    assert.deepEqual(typeof want === 'string' ? got : { error: got.error }, want, JSON.stringify(name));
  }
});

const space = (n, extra = {}) => ({ origin: `https://s${n}.example`, name: `s${n}`, pair: false, ...extra });
const listOf = (count, last = '') => ({
  spaces: Array.from({ length: count }, (_, i) => space(i)),
  last,
  resume: true,
});

test('upsertSpace puts the space on top, replaces its origin, refuses a 33rd', () => {
  const list = listOf(3, 'https://s1.example');
  const moved = upsertSpace(list, space(2, { name: 'renamed', pair: true }));
  assert.deepEqual(
    moved.spaces.map((s) => s.name),
    ['renamed', 's0', 's1'],
  );
  assert.equal(moved.last, 'https://s1.example');
  assert.equal(upsertSpace(listOf(32), space(5)).spaces.length, 32);
  const full = listOf(32);
  assert.throws(() => upsertSpace(full, space(99)), { message: '最多保存 32 个空间' });
  assert.equal(full.spaces.length, 32);
});

test('parseSpaceList keeps valid distinct entries among the first 32', () => {
  const entries = [
    { origin: 'HTTPS://A.example/', name: ' A ', pair: true },
    { origin: 'https://a.example', name: 'duplicate' },
    { origin: 'https://b.example' },
    { origin: 'https://c.example', name: 7 },
    { origin: 42, name: 'x' },
    null,
    'https://d.example',
    { origin: 'http://e.example', name: 'e' },
    { origin: 'https://f.example', name: 'f', pair: 'true' },
    { origin: 'https://g.example', name: 'g\tg' },
    ...Array.from({ length: 22 }, (_, i) => ({ origin: `https://n${i}.example`, name: `n${i}` })),
    // The 33rd entry and later are never looked at.
    { origin: 'https://late.example', name: 'late' },
    ...Array.from({ length: 7 }, (_, i) => ({ origin: `https://m${i}.example`, name: `m${i}` })),
  ];
  assert.equal(entries.length, 40);
  const list = parseSpaceList(
    JSON.stringify({ spaces: entries, last: 'https://a.example', resume: 0 }),
    'https://legacy.example',
  );
  assert.deepEqual(list.spaces.slice(0, 2), [
    { origin: 'https://a.example', name: 'A', pair: true },
    { origin: 'https://f.example', name: 'f', pair: false },
  ]);
  assert.equal(list.spaces.length, 24);
  assert.ok(!list.spaces.some((s) => s.origin === 'https://late.example'));
  assert.equal(list.last, 'https://a.example');
  assert.equal(list.resume, true);
});

test('parseSpaceList: last, resume, broken text and the older key', () => {
  const one = { origin: 'https://a.example', name: 'a', pair: false };
  const parse = (value, legacy = null) => parseSpaceList(value === null ? null : JSON.stringify(value), legacy);
  const defaults = { spaces: [], last: '', resume: true };
  // `last` must name an entry taken, exactly as stored.
  assert.equal(parse({ spaces: [one], last: 'https://A.example' }).last, '');
  assert.equal(parse({ spaces: [one], last: 'https://b.example' }).last, '');
  assert.equal(parse({ spaces: [one], resume: false }).resume, false);
  assert.equal(parse({ spaces: [one], resume: 'false' }).resume, true);
  for (const broken of ['{', '"text"', 'null', '[]', '{"spaces":{}}', '{}']) {
    assert.deepEqual(parseSpaceList(broken, 'https://legacy.example'), defaults, broken);
  }
  // The older key counts only while the current one is absent or empty.
  const legacy = {
    spaces: [{ origin: 'https://old.example:8443', name: 'old.example:8443', pair: false }],
    last: '',
    resume: true,
  };
  assert.deepEqual(parseSpaceList(null, ' https://OLD.example:8443/ '), legacy);
  assert.deepEqual(parseSpaceList('', 'https://old.example:8443'), legacy);
  assert.deepEqual(parseSpaceList(null, 'https://old.example/path'), defaults);
  assert.deepEqual(parseSpaceList(null, null), defaults);
  assert.deepEqual(parseSpaceList(null, ''), defaults);
});

class MemoryStorage {
  constructor(items = {}, { failWrites = false } = {}) {
    this.items = new Map(Object.entries(items));
    this.failWrites = failWrites;
  }
  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }
  setItem(key, value) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.items.set(key, String(value));
  }
  removeItem(key) {
    this.items.delete(key);
  }
}
const denied = () => {
  throw new Error('SecurityError');
};

test('storage: compact ordered text, the older key removed on save, failures', () => {
  const storage = new MemoryStorage({ 'workspace.url': 'https://old.example' });
  const list = loadSpaceList(() => storage);
  assert.deepEqual(
    list.spaces.map((s) => s.origin),
    ['https://old.example'],
  );
  const next = {
    resume: false,
    last: 'https://b.example',
    spaces: [{ pair: true, name: 'B', origin: 'https://b.example' }, ...list.spaces],
  };
  saveSpaceList(next, () => storage);
  assert.equal(
    storage.getItem('torvane.spaces.v1'),
    '{"spaces":[{"origin":"https://b.example","name":"B","pair":true},' +
      '{"origin":"https://old.example","name":"old.example","pair":false}],"last":"https://b.example","resume":false}',
  );
  assert.equal(storage.getItem('workspace.url'), null);
  assert.equal(serializeSpaceList(loadSpaceList(() => storage)), storage.getItem('torvane.spaces.v1'));

  const full = new MemoryStorage({ 'workspace.url': 'https://old.example' }, { failWrites: true });
  assert.throws(() => saveSpaceList(next, () => full), /QuotaExceededError/);
  assert.equal(full.getItem('workspace.url'), 'https://old.example');
  assert.deepEqual(loadSpaceList(denied), { spaces: [], last: '', resume: true });
});

test('defaultDeviceServer and lastSpaceOrigin', () => {
  const stored = (value, legacy) => () =>
    new MemoryStorage({
      ...(value ? { 'torvane.spaces.v1': JSON.stringify(value) } : {}),
      ...(legacy ? { 'workspace.url': legacy } : {}),
    });
  const a = { origin: 'https://a.example', name: 'a' };
  const b = { origin: 'https://b.example', name: 'b' };
  const preset = 'https://preset.example';
  assert.equal(defaultDeviceServer(preset, stored({ spaces: [a, b], last: 'https://b.example' })), 'https://b.example');
  assert.equal(defaultDeviceServer(preset, stored({ spaces: [a, b] })), 'https://a.example');
  assert.equal(defaultDeviceServer(preset, stored(null, 'https://old.example')), 'https://old.example');
  assert.equal(defaultDeviceServer(preset, stored(null)), preset);
  assert.equal(defaultDeviceServer('', stored(null)), '');
  assert.equal(defaultDeviceServer(preset, denied), preset);

  assert.equal(lastSpaceOrigin(stored({ spaces: [a, b], last: 'https://b.example' })), 'https://b.example');
  // The older key is not consulted here.
  assert.equal(lastSpaceOrigin(stored(null, 'https://old.example')), '');
  assert.equal(lastSpaceOrigin(denied), '');
});

test('desktop flags from the hosting and the user agent', () => {
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)';
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8)';
  const cases = [
    [true, linux, true, true],
    [true, windows, true, true],
    [true, 'mozilla/5.0 (windows nt 10.0)', true, false],
    [true, mac, true, false],
    [true, android, false, false],
    [true, 'Mozilla/5.0 (iPad; CPU OS 17_0)', false, false],
    [true, 'Mozilla/5.0 (x; IPHONE)', false, false],
    [false, linux, false, false],
  ];
  for (const [hosted, ua, desktop, pairing] of cases) {
    assert.deepEqual(desktopFlags(hosted, ua), { desktop, pairing }, `${hosted} ${ua}`);
  }
});

test('message rule and preset', () => {
  assert.equal(messageOf('打开失败'), '打开失败');
  assert.equal(messageOf(new TypeError('Failed to fetch')), 'Failed to fetch');
  assert.equal(messageOf({ kind: 'permission' }), '操作失败，请重试');
  assert.equal(messageOf(undefined), '操作失败，请重试');
  assert.equal(presetOrigin('https://space.torvane.invalid'), '');
  assert.equal(presetOrigin('https://space.example.com'), 'https://space.example.com');
  assert.equal(presetOrigin(''), '');
});
