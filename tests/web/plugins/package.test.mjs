// Package, manifest and module rules, under Node's WebCrypto and WebAssembly.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkManifest, checkWasm, decodeBase64Field, verifyPackage } from '../../../web/src/plugins/package';
import { HEAD, makePublisher, manifest, moduleBytes, moduleText, sign } from './packages.mjs';

const alice = makePublisher();
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

test('manifests: one of each view passes unchanged, every broken rule fails with its text', () => {
  for (const view of ['note', 'counter', 'records', 'device', 'calculator']) {
    const m = manifest(view);
    assert.equal(checkManifest(m), m);
  }
  const bad = '不兼容的插件清单';
  const cases = [
    [null, bad],
    [[], bad],
    ['text', bad],
    [manifest('note', { extra: 1 }), bad],
    [manifest('note', { apiVersion: '1' }), bad],
    [manifest('note', { apiVersion: 2 }), bad],
    [manifest('note', { id: 'notes' }), bad],
    [manifest('note', { id: 'org.Example.notes' }), bad],
    [manifest('note', { id: 'org.1example.notes' }), bad],
    [manifest('note', { id: 'org..notes' }), bad],
    [manifest('note', { id: `org.${'a'.repeat(77)}` }), bad],
    [manifest('note', { name: 'n'.repeat(25) }), bad],
    [manifest('note', { name: '   ' }), bad],
    [manifest('note', { name: 'a\u202eb' }), bad],
    [manifest('note', { name: 'tab\there' }), bad],
    [manifest('note', { description: 'd'.repeat(141) }), bad],
    [manifest('note', { version: '1.0' }), bad],
    [manifest('note', { version: '01.0.0' }), bad],
    [manifest('note', { version: '10000000.0.0' }), bad],
    [manifest('note', { version: '1.0.0 ' }), bad],
    [manifest('note', { view: 'chart' }), bad],
    [manifest('note', { view: 'toString' }), bad],
    [manifest('note', { permissions: ['storage', 'storage'] }), '权限与插件视图不匹配'],
    [manifest('note', { permissions: [] }), '权限与插件视图不匹配'],
    [manifest('note', { permissions: 'storage' }), '权限与插件视图不匹配'],
    [manifest('device', { permissions: ['records.summary'] }), '权限与插件视图不匹配'],
    [manifest('calculator', { permissions: ['storage'] }), '权限与插件视图不匹配'],
    [manifest('counter', { wasm: null }), '此视图不支持计算模块'],
    [manifest('note', { wasm: moduleText([32, 0]) }), '此视图不支持计算模块'],
    [manifest('calculator', { wasm: undefined }), '不支持的计算模块'],
    [manifest('calculator', { wasm: null }), '不支持的计算模块'],
    [manifest('calculator', { wasm: '' }), '不支持的计算模块'],
    [manifest('calculator', { wasm: moduleText([32, 0, 32, 1, 109]) }), '不支持的计算模块'],
    [manifest('calculator', { wasm: 7 }), '无效插件包'],
    [manifest('calculator', { wasm: 'A'.repeat(65540) }), '无效插件包'],
  ];
  for (const [m, text] of cases)
    assert.throws(() => checkManifest(m), { message: text }, JSON.stringify(m)?.slice(0, 120));
  // The limits themselves pass.
  const edge = manifest('note', { id: `org.${'a'.repeat(76)}`, name: 'n'.repeat(24), version: '9999999.0.10' });
  assert.equal(checkManifest(edge), edge);
});

test('calculator modules: only the fixed shape with the six operators and the platform validation pass', () => {
  const run = (bytes) => new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.run;
  const xor = checkWasm(moduleText([32, 0, 32, 1, 115]));
  assert.ok(xor);
  assert.equal(run(xor)(6, 3), 5);
  assert.equal(run(checkWasm(moduleText([32, 0, 32, 1, 108])))(65536, 65536), 0);
  // The longest straight-line module still fits.
  const longest = [32, 0];
  while (longest.length + 3 + 36 <= 100) longest.push(32, 1, 106);
  assert.equal(moduleBytes(longest).length <= 100, true);
  assert.ok(checkWasm(b64(moduleBytes(longest))));

  // One local.get and an operator more makes 101 bytes that the platform
  // would run, but the rule refuses.
  const tooLong = moduleBytes([...longest, 32, 1, 106]);
  assert.equal(tooLong.length, 101);
  assert.ok(WebAssembly.validate(tooLong));

  const renamed = [...HEAD];
  renamed[27] = 120; // "rux"
  const cases = {
    '101 bytes': b64(tooLong),
    'export not named run': b64(moduleBytes([32, 0, 32, 1, 106], { head: renamed })),
    'local.get 2': moduleText([32, 0, 32, 2, 106]),
    'i32.div_s': moduleText([32, 0, 32, 1, 109]),
    'a constant': moduleText([65, 1]),
    'two values left': moduleText([32, 0, 32, 1]),
    'nothing left': moduleText([]),
    'empty stack': moduleText([32, 0, 106]),
    'local.get as the last instruction': moduleText([32, 0, 32]),
    'wrong code size': b64(Uint8Array.from(moduleBytes([32, 0, 32, 1, 108]), (b, i) => (i === 31 ? b + 1 : b))),
    'no end': b64(moduleBytes([32, 0, 32, 1, 108]).slice(0, -1)),
  };
  for (const [name, text] of Object.entries(cases)) assert.equal(checkWasm(text), null, name);
});

test('Base64 fields: the forgiving decoder, and the field limits', () => {
  assert.deepEqual([...decodeBase64Field(' AQI\nD ')], [1, 2, 3]);
  assert.deepEqual([...decodeBase64Field('AQ')], [1]);
  assert.equal(decodeBase64Field('A'.repeat(65536)).length, 49152);
  for (const value of [undefined, null, 5, '', 'A'.repeat(65537)]) {
    assert.throws(() => decodeBase64Field(value), { message: '无效插件包' });
  }
  for (const value of ['A', 'AQ=', '*AAA', 'AB-_']) {
    assert.throws(
      () => decodeBase64Field(value),
      (e) => e.name === 'InvalidCharacterError',
      value,
    );
  }
});

test('packages: signature over the payload bytes in r‖s form, the fingerprint of the re-exported key', async () => {
  const good = sign(alice, manifest('note'));
  const verified = await verifyPackage(good);
  assert.equal(verified.source, good);
  assert.deepEqual(verified.manifest, manifest('note'));
  assert.equal(verified.fingerprint, alice.fingerprint);

  const changed = Buffer.from(good.payload, 'base64');
  changed[changed.length - 3] ^= 1;
  const invalidUtf8 = Buffer.from(JSON.stringify(manifest('note')).replace('Test', 'T\u0001st'));
  invalidUtf8[invalidUtf8.indexOf(1)] = 0xff;
  const other = makePublisher();
  const cases = [
    [sign(alice, manifest('note'), { form: 'der' }), '插件签名无效'],
    [sign(alice, manifest('note'), { form: 'base64-text' }), '插件签名无效'],
    [{ ...good, payload: b64(changed) }, '插件签名无效'],
    [{ ...good, publisher: b64(other.spki) }, '插件签名无效'],
    [null, '插件封装无效'],
    ['text', '插件封装无效'],
    [{ payload: good.payload, publisher: good.publisher }, '插件封装无效'],
    [{ ...good, extra: '' }, '插件封装无效'],
    [{ 'payload,publisher': good.payload, signature: good.signature }, '插件封装无效'],
    [{ ...good, signature: '' }, '无效插件包'],
    [{ ...good, payload: 12 }, '无效插件包'],
    [sign(alice, manifest('note', { version: '1.0' })), '不兼容的插件清单'],
    [sign(alice, manifest('counter', { wasm: null })), '此视图不支持计算模块'],
  ];
  for (const [envelope, text] of cases) {
    await assert.rejects(verifyPackage(envelope), { message: text }, JSON.stringify(envelope)?.slice(0, 80));
  }
  // Failures the platform raises itself: a key it will not import, bytes
  // that are not UTF-8, a text that is not JSON.
  const rsa = (await import('node:crypto'))
    .generateKeyPairSync('rsa', { modulusLength: 1024 })
    .publicKey.export({ type: 'spki', format: 'der' });
  await assert.rejects(verifyPackage({ ...good, publisher: b64(rsa) }), (e) => !/[\u4e00-\u9fff]/.test(e.message));
  await assert.rejects(verifyPackage(sign(alice, new Uint8Array(invalidUtf8))), TypeError);
  await assert.rejects(verifyPackage(sign(alice, new TextEncoder().encode('{"apiVersion":1,'))), SyntaxError);
});
