import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  createdText,
  fileUrl,
  formatSize,
  isPairValue,
  keepUnchanged,
  matchingPaths,
  readDeviceState,
  readRecords,
  valueText,
} from '../../../web/src/space/model';
import { inertControls } from '../../../web/src/space/bidi';

test('formatSize', () => {
  const cases = [
    [-1, '未知大小'],
    [-5, '未知大小'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
});

test('fileUrl encodes the path as one query component', () => {
  assert.equal(fileUrl('a b/c&d?.png'), '/api/file?path=a%20b%2Fc%26d%3F.png');
  assert.equal(fileUrl('视频/一.mp4'), '/api/file?path=%E8%A7%86%E9%A2%91%2F%E4%B8%80.mp4');
});

const GOOD = {
  auto: 'inbox',
  cloud: { 'b.txt': { Path: 'b.txt', Size: 2 }, 10: { Path: '10', Size: -1 }, 'a.txt': { Path: 'a.txt', Size: 1 } },
  local: [{ Path: 'x', Size: 0 }],
  tasks: { 'b.txt': { Path: 'b.txt', Size: 2, Status: '下载中', Done: 1 } },
  warning: '',
};

test('a device state keeps the platform member order; any other shape is refused', () => {
  const state = readDeviceState(GOOD);
  assert.deepEqual(
    state.cloud.map((f) => f.Path),
    ['10', 'b.txt', 'a.txt'],
  );
  assert.deepEqual(state.tasks, [{ Path: 'b.txt', Size: 2, Status: '下载中', Done: 1 }]);
  // Members the view needs by name, even inherited ones, come from the body only.
  assert.deepEqual(readDeviceState({ ...GOOD, cloud: JSON.parse('{"__proto__":{"Path":"p","Size":1}}') }).cloud, [
    { Path: 'p', Size: 1 },
  ]);

  const bad = [
    null,
    [],
    'text',
    { ...GOOD, cloud: [] },
    { ...GOOD, cloud: null },
    { ...GOOD, tasks: [] },
    { ...GOOD, local: {} },
    { ...GOOD, auto: null },
    { ...GOOD, warning: 1 },
    { ...GOOD, local: [{ Path: 1, Size: 1 }] },
    { ...GOOD, local: [{ Path: 'x', Size: '1' }] },
    { ...GOOD, cloud: { a: null } },
    { ...GOOD, tasks: { a: { Path: 'a', Size: 1, Status: '完成' } } },
    { ...GOOD, tasks: { a: { Path: 'a', Size: 1, Done: 0 } } },
  ];
  for (const body of bad) assert.equal(readDeviceState(body), null, JSON.stringify(body));
});

test('records must be a list of objects', () => {
  assert.deepEqual(readRecords([{ id: 1, dataset: 'd', created: 0, data: { a: 1 }, extra: true }]), [
    { id: 1, dataset: 'd', created: 0, data: { a: 1 } },
  ]);
  assert.deepEqual(readRecords([]), []);
  for (const body of [null, {}, { rows: [] }, [1], [null], [[]], 'x']) {
    assert.equal(readRecords(body), null, JSON.stringify(body));
  }
});

test('values as text and dates that do not parse', () => {
  const cases = [
    [null, 'null'],
    [{ a: [1, null] }, '{"a":[1,null]}'],
    [[], '[]'],
    ['<b>x</b>', '<b>x</b>'],
    [42, '42'],
    [false, 'false'],
    [undefined, 'undefined'],
  ];
  for (const [value, text] of cases) assert.equal(valueText(value), text);

  const iso = (d) => d.toISOString();
  assert.equal(createdText('2026-02-20T09:00:00Z', iso), '2026-02-20T09:00:00.000Z');
  assert.equal(createdText(0, iso), '1970-01-01T00:00:00.000Z');
  // Only texts and numbers go to the date parser; null or true would pass as 1970.
  for (const [value, text] of [
    ['soon', 'soon'],
    [null, 'null'],
    [true, 'true'],
    [{}, '{}'],
    [NaN, 'NaN'],
  ]) {
    assert.equal(createdText(value, iso), text);
  }
});

test('pairing values are exactly 64 lower-case hex characters', () => {
  const good = 'a'.repeat(32) + '0123456789abcdef'.repeat(2);
  assert.ok(isPairValue(good));
  for (const value of [
    good.toUpperCase(),
    good.slice(1),
    `${good}0`,
    `${good.slice(1)}g`,
    ` ${good.slice(1)}`,
    `${good}\n`,
    null,
    undefined,
    1,
    [good],
  ]) {
    assert.equal(isPairValue(value), false, JSON.stringify(value));
  }
});

test('a path shows its direction controls as marks and keeps every other character', () => {
  const controls = [
    '\u061C',
    '\u200E',
    '\u200F',
    '\u202A',
    '\u202B',
    '\u202C',
    '\u202D',
    '\u202E',
    '\u2066',
    '\u2067',
    '\u2068',
    '\u2069',
  ];
  for (const c of controls) assert.equal(inertControls(`a${c}b.exe`), 'a\uFFFDb.exe', c.codePointAt(0).toString(16));
  for (const text of ['שלום/קובץ.txt', 'مرحبا.png', '照片 2024.jpg', 'a\u200Db', 'x\u2028y']) {
    assert.equal(inertControls(text), text);
  }
});

test('a state read again keeps every list that did not change, and itself when nothing did', () => {
  const before = readDeviceState(GOOD);
  assert.equal(keepUnchanged(before, readDeviceState(GOOD)), before);
  assert.equal(keepUnchanged(null, before), before);
  assert.equal(keepUnchanged(before, null), null);

  // Each change: which lists must be new; the others stay the very same lists.
  const task = GOOD.tasks['b.txt'];
  const cases = [
    [{ tasks: { 'b.txt': { ...task, Done: 2 } } }, ['tasks']],
    [{ tasks: { 'b.txt': { ...task, Status: '完成' } } }, ['tasks']],
    [{ cloud: { ...GOOD.cloud, 'c.txt': { Path: 'c.txt', Size: 3 } } }, ['cloud']],
    [{ local: [{ Path: 'x', Size: 1 }] }, ['local']],
    [{ local: [{ Path: 'y', Size: 0 }] }, ['local']],
    [{ warning: 'w' }, []],
    [{ auto: '' }, []],
  ];
  for (const [change, renewed] of cases) {
    const next = readDeviceState({ ...GOOD, ...change });
    const kept = keepUnchanged(before, next);
    assert.notEqual(kept, before, JSON.stringify(change));
    assert.deepEqual(kept, next, JSON.stringify(change));
    for (const list of ['cloud', 'local', 'tasks']) {
      assert.equal(kept[list] === before[list], !renewed.includes(list), `${JSON.stringify(change)}: ${list}`);
    }
  }
});

test('path search, from scratch and narrowing what the last text found', () => {
  const paths = ['a/report.pdf', 'b/report-2.pdf', 'c/photo.jpg', 'report'];
  assert.deepEqual(matchingPaths(paths, 'report'), [0, 1, 3]);
  assert.deepEqual(matchingPaths(paths, 'report', [1, 3]), [1, 3]);
  assert.deepEqual(matchingPaths(paths, '.pdf', matchingPaths(paths, 'pdf')), [0, 1]);
  assert.deepEqual(matchingPaths(paths, 'nothing'), []);
});
