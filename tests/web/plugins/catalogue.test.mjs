// The built-in catalogue as the page build signs it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { verifyPackage } from '../../../web/src/plugins/package';
import { ensureKey, signCatalogue } from '../../../web/tools/plugin-catalogue.mjs';

test('the five packages verify under a key made for the build, in table order', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'catalogue-'));
  try {
    const keyFile = path.join(dir, 'key.pem');
    ensureKey(keyFile);
    assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
    const first = fs.readFileSync(keyFile, 'utf8');
    ensureKey(keyFile);
    assert.equal(fs.readFileSync(keyFile, 'utf8'), first, 'an existing key is kept');

    const packages = signCatalogue(keyFile);
    for (const p of packages) {
      assert.equal(p.publisher.length, 124);
      assert.equal(p.signature.length, 88);
      assert.equal(p.publisher, packages[0].publisher);
    }
    const verified = await Promise.all(packages.map(verifyPackage));
    assert.deepEqual(
      verified.map((v) => [v.manifest.id, v.manifest.name, v.manifest.view, v.manifest.permissions]),
      [
        ['org.torvane.notes', '随手记', 'note', ['storage']],
        ['org.torvane.counter', '计数器', 'counter', ['storage']],
        ['org.torvane.multiply', '乘法计算器', 'calculator', []],
        ['org.torvane.device', '设备概况', 'device', ['device.summary']],
        ['org.torvane.digest', '导入统计', 'records', ['records.summary']],
      ],
    );
    for (const v of verified) assert.equal(v.manifest.version, '1.0.0');
    // Compact JSON, keys in the manifest's order.
    assert.equal(
      Buffer.from(packages[1].payload, 'base64').toString(),
      '{"apiVersion":1,"id":"org.torvane.counter","name":"计数器","description":"用加减按钮记录今天的完成次数。",' +
        '"version":"1.0.0","view":"counter","permissions":["storage"]}',
    );
    const module = Buffer.from(verified[2].manifest.wasm, 'base64');
    assert.equal(module.length, 41);
    const { run } = new WebAssembly.Instance(new WebAssembly.Module(module)).exports;
    assert.deepEqual([run(2, 3), run(65536, 65536), run(-7, 6)], [6, 0, -42]);

    fs.writeFileSync(
      path.join(dir, 'rsa.pem'),
      (await import('node:crypto'))
        .generateKeyPairSync('rsa', { modulusLength: 1024 })
        .privateKey.export({ type: 'pkcs8', format: 'pem' }),
    );
    assert.throws(() => signCatalogue(path.join(dir, 'rsa.pem')), /not a P-256 private key/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
