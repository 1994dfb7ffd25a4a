// installer/make-release: the two packages, their signatures and latest.json.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { address, makeKey, makeRelease, programFiles, release, run, scratch } from './support.mjs';

describe('make-release', () => {
  const dir = scratch('release');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  let key;
  before(() => {
    key = makeKey(dir);
  });

  it('signs both packages for their version and writes the manifest', () => {
    const made = release(path.join(dir, 'r'), key, '1.3.0');
    const bytes = fs.readFileSync(made.package);
    assert.ok(bytes.equals(fs.readFileSync(made.installer)), 'both names hold the same package');

    for (const file of [made.package, made.installer]) {
      const verified = run('minisign', ['-V', '-p', key.public, '-m', file, '-x', `${file}.minisig`]);
      assert.equal(verified.status, 0, verified.stderr);
      const trusted = fs.readFileSync(`${file}.minisig`, 'utf8').split('\n')[2];
      assert.match(trusted, /^trusted comment: /);
      const fields = trusted.slice('trusted comment: '.length).split(/[ \t]+/);
      assert.deepEqual(
        fields.filter((f) => f.startsWith('version:')),
        ['version:1.3.0'],
        trusted,
      );
    }

    const manifest = JSON.parse(fs.readFileSync(path.join(made.out, 'latest.json'), 'utf8'));
    const signature = manifest.platforms?.['windows-x86_64']?.signature;
    assert.deepEqual(manifest, {
      version: '1.3.0',
      platforms: { 'windows-x86_64': { url: `${address}Torvane_1.3.0_x64-setup.exe`, signature } },
    });
    assert.ok(
      Buffer.from(signature, 'base64').equals(fs.readFileSync(`${made.package}.minisig`)),
      'the manifest carries the package signature file in Base64',
    );
  });

  it('refuses what it cannot make a release of, and writes nothing', () => {
    const files = programFiles(path.join(dir, 'files'), '1.3.0');
    const empty = fs.mkdtempSync(path.join(dir, 'empty-'));
    const cases = [
      ['two-part version', { version: '1.3' }, /version/],
      ['version with a prefix', { version: 'v1.3.0' }, /version/],
      ['version with a leading zero', { version: '1.03.0' }, /version/],
      ['plain http address', { address: 'http://releases.example/updates/windows/fenwold/' }, /address/],
      ['address with a quote', { address: 'https://releases.example/a"b/' }, /address/],
      [
        'placeholder server',
        { address: 'https://releases.torvane.invalid/updates/windows/fenwold/' },
        /names no server/,
      ],
      ['no key', { key: path.join(dir, 'missing.key') }, /signing key/],
      ['folder without the programs', { files: empty }, /no program/],
    ];
    for (const [name, change, message] of cases) {
      const o = { version: '1.3.0', key: key.secret, address, files, ...change };
      const out = path.join(dir, `out-${name.replaceAll(' ', '-')}`);
      const made = run(makeRelease, [
        '--version',
        o.version,
        '--key',
        o.key,
        '--address',
        o.address,
        '--out',
        out,
        o.files,
      ]);
      assert.notEqual(made.status, 0, name);
      assert.match(made.stderr, message, name);
      assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], [], name);
    }
  });
});
