// The package run in scratch homes: passive installs, the switch between
// versions, installs that fail or are cut short, and the link handler.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { home, install, makeKey, release, run, scratch, spawn, started } from './support.mjs';

const link = 'torvane://join?server=https%3A%2F%2Fspace.example&name=%E7%A9%BA%E9%97%B4';

// Opens a link the way a desktop built on GLib does: through the default
// handler of its scheme.
function openLink(h) {
  fs.rmSync(h.record, { force: true });
  const opened = run('gio', ['open', link], { env: h.env });
  assert.equal(opened.status, 0, opened.stderr);
}

function programPath(h, folder) {
  return path.join(h.installRoot, 'versions', folder, 'TorvaneFenwold');
}

describe('installer', () => {
  const dir = scratch('install');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  let key, A, B;
  before(() => {
    key = makeKey(dir);
    A = release(path.join(dir, 'a'), key, '1.2.0');
    B = release(path.join(dir, 'b'), key, '1.3.0');
  });

  it('installs A then B passively, each started with its arguments, links handled by the launcher', async () => {
    const h = home(dir, 'road');
    const argsA = ['--flag', link, '', 'two words', '空间'];
    let r = install(A.package, h, ['passive', ...argsA]);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: argsA });
    assert.equal(h.current(), 'versions/1.2.0');
    assert.equal(fs.realpathSync(h.launcher), programPath(h, '1.2.0'));

    const entry = fs.readFileSync(h.entry, 'utf8');
    assert.match(entry, new RegExp(`^Exec="${h.launcher}" %u$`, 'm'));
    assert.match(entry, /^MimeType=x-scheme-handler\/torvane;$/m);
    const handler = run('xdg-mime', ['query', 'default', 'x-scheme-handler/torvane'], { env: h.env });
    assert.equal(handler.stdout.trim(), 'org.torvane.fenwold.desktop');
    openLink(h);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: [link] });

    r = install(B.installer, h, ['passive', '--again']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.3.0', path: programPath(h, '1.3.0'), args: ['--again'] });
    assert.equal(h.current(), 'versions/1.3.0');
    assert.deepEqual(h.versions(), ['1.2.0', '1.3.0'], 'the replaced version stays');
    openLink(h);
    assert.equal((await started(h)).version, '1.3.0');

    // The version in use is not touched by its own reinstall; the one
    // before it goes.
    r = install(B.package, h, ['passive']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.3.0', path: programPath(h, '1.3.0-2'), args: [] });
    assert.deepEqual(h.versions(), ['1.3.0', '1.3.0-2']);
  });

  it('leaves A starting when an install is killed while it unpacks, and the next install cleans up', async () => {
    const h = home(dir, 'killed');
    assert.equal(install(A.package, h, ['passive']).status, 0);
    assert.ok(await started(h));
    const big = release(path.join(dir, 'big'), key, '1.3.0', { filler: 48 << 20 });

    fs.rmSync(h.record, { force: true });
    const child = spawn('sh', [big.package, 'passive'], { env: h.env, detached: true, stdio: 'ignore' });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    // tar runs in the installer's own session: stop the whole session while it does.
    let caught = false;
    for (const end = Date.now() + 30000; !caught && Date.now() < end;) {
      caught = unpackingIn(child.pid);
      if (caught) process.kill(-child.pid, 'SIGKILL');
      else await new Promise((r) => setTimeout(r, 2));
    }
    assert.ok(caught, 'the install was seen unpacking');
    assert.equal(await exited, 'SIGKILL');

    assert.equal(h.current(), 'versions/1.2.0');
    assert.ok(h.versions().some((v) => v.startsWith('.staging.')), 'the cut-short unpacking is left behind');
    assert.equal(await started(h, 500), null, 'nothing was started');
    run(h.launcher, ['--after-kill'], { env: h.env });
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: ['--after-kill'] });

    assert.equal(install(B.package, h, ['passive']).status, 0);
    assert.equal((await started(h)).version, '1.3.0');
    assert.deepEqual(h.versions(), ['1.2.0', '1.3.0']);
  });

  it('changes nothing for a damaged package or while another install runs', async () => {
    const h = home(dir, 'damaged');
    assert.equal(install(A.package, h, ['passive']).status, 0);
    assert.ok(await started(h));
    const bytes = fs.readFileSync(B.package);
    const flipped = Buffer.from(bytes);
    flipped[flipped.length - 200] ^= 0x40;
    const cases = [
      ['truncated', bytes.subarray(0, bytes.length - 100), 1, /damaged/],
      ['one byte changed', flipped, 1, /damaged/],
    ];
    for (const [name, content, status, message] of cases) {
      const file = path.join(dir, `${name.replaceAll(' ', '-')}.exe`);
      fs.writeFileSync(file, content);
      const r = install(file, h, ['passive']);
      assert.equal(r.status, status, name);
      assert.match(r.stderr, message, name);
      assert.equal(h.current(), 'versions/1.2.0', name);
      assert.deepEqual(h.versions(), ['1.2.0'], name);
      assert.equal(await started(h, 300), null, name);
    }

    const holder = spawn('flock', [path.join(h.installRoot, '.lock'), 'sleep', '60'], { stdio: 'ignore' });
    try {
      const lockFile = path.join(h.installRoot, '.lock');
      while (run('flock', ['-n', lockFile, 'true']).status === 0) await new Promise((r) => setTimeout(r, 10));
      const r = install(B.package, h, ['passive']);
      assert.equal(r.status, 3);
      assert.match(r.stderr, /another install is running/);
      assert.equal(h.current(), 'versions/1.2.0');
    } finally {
      holder.kill();
    }
  });

  it('run by hand, says what it installs where and installs only on a yes at a terminal', async () => {
    const h = home(dir, 'by-hand');
    let r = install(A.installer, h, []);
    assert.equal(r.status, 2);
    assert.ok(r.stdout.includes(path.join(h.installRoot, 'versions/1.2.0')), r.stdout);
    assert.ok(r.stdout.includes(h.launcher), r.stdout);
    assert.match(r.stdout, /Nothing was installed/);
    assert.deepEqual(fs.readdirSync(h.root), []);

    assert.equal(install(A.installer, h, ['--help']).status, 0);
    assert.equal(install(A.installer, h, ['--passive']).status, 2);

    const atTerminal = (answer) => run('script', ['-q', '-e', '-c', 'sh "$PACKAGE"', '/dev/null'],
      { env: { ...h.env, PACKAGE: A.installer }, input: answer });
    r = atTerminal('n\n');
    assert.equal(r.status, 2, r.stdout);
    assert.deepEqual(fs.readdirSync(h.root), []);
    r = atTerminal('y\n');
    assert.equal(r.status, 0, r.stdout);
    assert.equal(h.current(), 'versions/1.2.0');
    assert.equal(await started(h, 500), null, 'an install by hand starts nothing');
  });

  it('writes mimeapps.list itself when xdg-mime fails, keeping every other line', () => {
    const failing = path.join(dir, 'failing-bin');
    fs.mkdirSync(failing, { recursive: true });
    fs.writeFileSync(path.join(failing, 'xdg-mime'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const ours = 'x-scheme-handler/torvane=org.torvane.fenwold.desktop';
    const cases = [
      ['no file', null, `[Default Applications]\n${ours}\n`],
      ['other sections only', '[Added Associations]\ntext/plain=a.desktop\n',
        `[Added Associations]\ntext/plain=a.desktop\n[Default Applications]\n${ours}\n`],
      ['an older handler', '[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/torvane = old.desktop\n\n'
        + '[Added Associations]\nx-scheme-handler/torvane=old.desktop;\n',
        `[Default Applications]\n${ours}\ntext/html=b.desktop\n\n`
        + '[Added Associations]\nx-scheme-handler/torvane=old.desktop;\n'],
    ];
    for (const [name, given, expected] of cases) {
      const h = home(dir, `mime-${name.replaceAll(' ', '-')}`);
      if (given !== null) {
        fs.mkdirSync(path.dirname(h.mimeapps), { recursive: true });
        fs.writeFileSync(h.mimeapps, given);
      }
      const r = install(A.package, h, ['passive'], { env: { ...h.env, PATH: `${failing}:${h.env.PATH}` } });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.readFileSync(h.mimeapps, 'utf8'), expected, name);
      const handler = run('xdg-mime', ['query', 'default', 'x-scheme-handler/torvane'], { env: h.env });
      assert.equal(handler.stdout.trim(), 'org.torvane.fenwold.desktop', name);
    }
  });

  it('handles links in a home whose path holds blanks, quotes, dollars and backslashes', async () => {
    const h = home(dir, 'a "b" $HOME `c` \\d \'e\'');
    assert.equal(install(A.package, h, ['passive']).status, 0);
    assert.ok(await started(h));
    openLink(h);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: [link] });
  });
});

// Whether a tar process runs in the session that `sid` leads.
function unpackingIn(sid) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { continue; }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const fields = stat.slice(close + 2).split(' ');
    if (comm === 'tar' && Number(fields[3]) === sid) return true;
  }
  return false;
}
