// The package run in scratch homes: passive installs, the switch between
// versions, installs that fail or are cut short, the link handler on every
// desktop, and removal.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { eventually } from '../support/eventually.mjs';
import { home, install, makeKey, release, run, runAsync, scratch, spawn, started } from './support.mjs';

const link = 'torvane://join?server=https%3A%2F%2Fspace.example&name=%E7%A9%BA%E9%97%B4';

// Opens a link the way a desktop built on GLib does: through the default
// handler of its scheme.
async function openLink(h) {
  fs.rmSync(h.record, { force: true });
  const opened = await runAsync('gio', ['open', link], { env: h.env });
  assert.equal(opened.status, 0, opened.stderr);
}

function programPath(h, folder) {
  return path.join(h.installRoot, 'versions', folder, 'TorvaneFenwold');
}

// The cases run side by side, each in homes of its own: one after the
// other they spend minutes waiting for a busy machine to start processes.
describe('installer', { concurrency: true }, () => {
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
    let r = await install(A.package, h, ['passive', ...argsA]);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: argsA });
    assert.equal(h.current(), 'versions/1.2.0');
    assert.equal(fs.realpathSync(h.launcher), programPath(h, '1.2.0'));

    const entry = fs.readFileSync(h.entry, 'utf8');
    assert.match(entry, new RegExp(`^Exec=${h.launcher} %u$`, 'm'));
    assert.match(entry, /^MimeType=x-scheme-handler\/torvane;$/m);
    assert.match(entry, /^StartupWMClass=torvane-fenwold$/m);
    const handler = await runAsync('xdg-mime', ['query', 'default', 'x-scheme-handler/torvane'], { env: h.env });
    assert.equal(handler.stdout.trim(), 'org.torvane.fenwold.desktop');
    await openLink(h);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: [link] });

    r = await install(B.installer, h, ['passive', '--again']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.3.0', path: programPath(h, '1.3.0'), args: ['--again'] });
    assert.equal(h.current(), 'versions/1.3.0');
    assert.deepEqual(h.versions(), ['1.2.0', '1.3.0'], 'the replaced version stays');
    await openLink(h);
    assert.equal((await started(h)).version, '1.3.0');

    // The version in use is not touched by its own reinstall; the one
    // before it goes.
    r = await install(B.package, h, ['passive']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(await started(h), { version: '1.3.0', path: programPath(h, '1.3.0-2'), args: [] });
    assert.deepEqual(h.versions(), ['1.3.0', '1.3.0-2']);
  });

  it('leaves A starting when an install is killed while it unpacks, and the next install cleans up', async () => {
    const h = home(dir, 'killed');
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
    assert.ok(await started(h));
    const big = release(path.join(dir, 'big'), key, '1.3.0', { filler: 48 << 20 });

    fs.rmSync(h.record, { force: true });
    // tar stops part-way through the files and says so; then the whole
    // installer session ends at once, as at a power cut.
    const pausing = path.join(dir, 'pausing-bin');
    fs.mkdirSync(pausing, { recursive: true });
    fs.writeFileSync(
      path.join(pausing, 'tar'),
      `#!/bin/sh
exec /bin/tar --checkpoint=50 --checkpoint-action='exec=touch "$UNPACKING"; sleep 600' "$@"
`,
      { mode: 0o755 },
    );
    const unpacking = path.join(dir, 'killed-unpacking');
    const env = { ...h.env, PATH: `${pausing}:${h.env.PATH}`, UNPACKING: unpacking };
    const child = spawn('sh', [big.package, 'passive'], { env, detached: true, stdio: 'ignore' });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    const caught = await eventually(() => fs.existsSync(unpacking) && unpackingIn(child.pid), {
      timeoutMs: 120000,
      what: 'the install unpacking',
    });
    process.kill(-child.pid, 'SIGKILL');
    assert.ok(caught, 'the install was seen unpacking');
    assert.equal(await exited, 'SIGKILL');

    assert.equal(h.current(), 'versions/1.2.0');
    assert.ok(
      h.versions().some((v) => v.startsWith('.staging.')),
      'the cut-short unpacking is left behind',
    );
    assert.equal(await started(h, 500), null, 'nothing was started');
    await runAsync(h.launcher, ['--after-kill'], { env: h.env });
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: ['--after-kill'] });

    assert.equal((await install(B.package, h, ['passive'])).status, 0);
    assert.equal((await started(h)).version, '1.3.0');
    assert.deepEqual(h.versions(), ['1.2.0', '1.3.0']);
  });

  it('changes nothing for a damaged package or while another install runs', async () => {
    const h = home(dir, 'damaged');
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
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
      const r = await install(file, h, ['passive']);
      assert.equal(r.status, status, name);
      assert.match(r.stderr, message, name);
      assert.equal(h.current(), 'versions/1.2.0', name);
      assert.deepEqual(h.versions(), ['1.2.0'], name);
      assert.equal(await started(h, 300), null, name);
    }

    const letGo = await holdLock(path.join(h.installRoot, '.lock'));
    try {
      const r = await install(B.package, h, ['passive']);
      assert.equal(r.status, 3);
      assert.match(r.stderr, /another install is running/);
      assert.equal(h.current(), 'versions/1.2.0');
    } finally {
      await letGo();
    }
  });

  it('run by hand, says what it installs where and installs only on a yes at a terminal', async () => {
    const h = home(dir, 'by-hand');
    let r = await install(A.installer, h, []);
    assert.equal(r.status, 2);
    assert.ok(r.stdout.includes(path.join(h.installRoot, 'versions/1.2.0')), r.stdout);
    assert.ok(r.stdout.includes(h.launcher), r.stdout);
    assert.match(r.stdout, /Nothing was installed/);
    assert.deepEqual(fs.readdirSync(h.root), []);

    assert.equal((await install(A.installer, h, ['--help'])).status, 0);
    assert.equal((await install(A.installer, h, ['--passive'])).status, 2);

    const atTerminal = (answer) =>
      runAsync('script', ['-q', '-e', '-c', 'sh "$PACKAGE"', '/dev/null'], {
        env: { ...h.env, PACKAGE: A.installer },
        input: answer,
      });
    r = await atTerminal('n\n');
    assert.equal(r.status, 2, r.stdout);
    assert.deepEqual(fs.readdirSync(h.root), []);
    r = await atTerminal('y\n');
    assert.equal(r.status, 0, r.stdout);
    assert.equal(h.current(), 'versions/1.2.0');
    assert.equal(await started(h, 500), null, 'an install by hand starts nothing');
  });

  it('writes mimeapps.list itself when xdg-mime fails, keeping every other line', async () => {
    const failing = path.join(dir, 'failing-bin');
    fs.mkdirSync(failing, { recursive: true });
    fs.writeFileSync(path.join(failing, 'xdg-mime'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const ours = 'x-scheme-handler/torvane=org.torvane.fenwold.desktop';
    const cases = [
      ['no file', null, `[Default Applications]\n${ours}\n`],
      [
        'other sections only',
        '[Added Associations]\ntext/plain=a.desktop\n',
        `[Added Associations]\ntext/plain=a.desktop\n[Default Applications]\n${ours}\n`,
      ],
      [
        'an older handler',
        '[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/torvane = old.desktop\n\n' +
          '[Added Associations]\nx-scheme-handler/torvane=old.desktop;\n',
        `[Default Applications]\n${ours}\ntext/html=b.desktop\n\n` +
          '[Added Associations]\nx-scheme-handler/torvane=old.desktop;\n',
      ],
    ];
    for (const [name, given, expected] of cases) {
      const h = home(dir, `mime-${name.replaceAll(' ', '-')}`);
      if (given !== null) {
        fs.mkdirSync(path.dirname(h.mimeapps), { recursive: true });
        fs.writeFileSync(h.mimeapps, given);
      }
      const r = await install(A.package, h, ['passive'], { env: { ...h.env, PATH: `${failing}:${h.env.PATH}` } });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.readFileSync(h.mimeapps, 'utf8'), expected, name);
      const handler = await runAsync('xdg-mime', ['query', 'default', 'x-scheme-handler/torvane'], { env: h.env });
      assert.equal(handler.stdout.trim(), 'org.torvane.fenwold.desktop', name);
    }
  });

  it('opens links through xdg-open on every desktop setting and through gio', async (t) => {
    const h = home(dir, 'desktops');
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
    assert.ok(await started(h));
    const kde = run('sh', ['-c', 'command -v kde-open5']).status === 0;
    const roads = [
      ['xdg-open, no desktop named', ['xdg-open', link], {}],
      ['xdg-open, LXDE', ['xdg-open', link], { XDG_CURRENT_DESKTOP: 'LXDE' }],
      ['xdg-open, LXQt', ['xdg-open', link], { XDG_CURRENT_DESKTOP: 'LXQt' }],
      ['xdg-open, GNOME', ['xdg-open', link], { XDG_CURRENT_DESKTOP: 'GNOME' }],
      ['xdg-open, KDE', ['xdg-open', link], { XDG_CURRENT_DESKTOP: 'KDE', KDE_SESSION_VERSION: '5' }],
      ['gio open', ['gio', 'open', link], {}],
    ];
    for (const [name, [command, ...args], env] of roads) {
      if (name.endsWith('KDE') && !kde) {
        t.diagnostic(`${name}: left out, this machine has no kde-open5`);
        continue;
      }
      fs.rmSync(h.record, { force: true });
      // xdg-open looks for a scheme's handler only in a session with a
      // display; the stand-in program needs none to be there.
      const display = { DISPLAY: process.env.DISPLAY || ':torvane-none' };
      const opened = await runAsync(command, args, { env: { ...h.env, ...display, ...env } });
      assert.equal(opened.status, 0, `${name}: ${opened.stderr}`);
      assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: [link] }, name);
    }
  });

  it('cut short by TERM at any step of the switch, leaves a version that starts', async () => {
    // mv stands in for itself, and at the chosen move TERM reaches the
    // installer while the move runs, as at a log-out.
    const cutting = path.join(dir, 'cutting-bin');
    fs.mkdirSync(cutting, { recursive: true });
    fs.writeFileSync(
      path.join(cutting, 'mv'),
      `#!/bin/sh
case "$*" in *"$CUT_AT"*) kill -TERM "$PPID" ;; esac
exec /bin/mv "$@"
`,
      { mode: 0o755 },
    );
    const moments = [
      ['the launcher', '.local/bin/torvane-fenwold.new', 'versions/1.2.0'],
      ['the folder of the new version', '.staging.', 'versions/1.2.0'],
      ['the link to the version in use', 'torvane-fenwold/current.new', 'versions/1.3.0'],
    ];
    for (const [name, at, current] of moments) {
      const h = home(dir, `cut-${name.replaceAll(' ', '-')}`);
      assert.equal((await install(A.package, h, ['passive'])).status, 0);
      assert.ok(await started(h));
      const r = await install(B.package, h, ['passive'], {
        env: { ...h.env, PATH: `${cutting}:${h.env.PATH}`, CUT_AT: at },
      });
      assert.equal(r.status, 1, `${name}: ${r.stderr}`);
      assert.equal(h.current(), current, name);
      fs.rmSync(h.record, { force: true });
      await runAsync(h.launcher, ['--after-term'], { env: h.env });
      const version = current.slice('versions/'.length);
      assert.deepEqual(await started(h), { version, path: programPath(h, version), args: ['--after-term'] }, name);
      assert.equal((await install(B.package, h, ['passive'])).status, 0, name);
      assert.equal((await started(h)).version, '1.3.0', name);
    }
  });

  it('after a passive install failed once begun, starts the version in use with the same arguments, told so', async () => {
    const h = home(dir, 'failed');
    const args = ['--flag', link, 'two words'];
    assert.equal((await install(A.package, h, ['passive', ...args])).status, 0);
    assert.ok(await started(h));
    // A file where the launcher's folder belongs: the install fails after
    // the program files are unpacked.
    const bin = path.dirname(h.launcher);
    fs.rmSync(bin, { recursive: true });
    fs.writeFileSync(bin, '');
    const r = await install(B.package, h, ['passive', ...args]);
    assert.equal(r.status, 1, r.stderr);
    assert.equal(r.stdout, 'installing 1.3.0\n');
    assert.equal(h.current(), 'versions/1.2.0');
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args });
    const note = path.join(h.root, '.local/share/org.torvane.fenwold/install-failed');
    assert.equal(fs.readFileSync(note, 'utf8'), '1.3.0\n');

    // The next install that gets through takes the note away.
    fs.rmSync(bin);
    assert.equal((await install(B.package, h, ['passive'])).status, 0);
    assert.equal((await started(h)).version, '1.3.0');
    assert.equal(fs.existsSync(note), false);
  });

  it('writes the note of a failed install through nothing that stands at its name', async () => {
    const outside = path.join(dir, 'outside-note');
    const plants = [
      ['a link beside the note to a file outside', (note) => fs.symlinkSync(outside, `${note}.new`)],
      ['a link at the note to a file outside', (note) => fs.symlinkSync(outside, note)],
      [
        'a folder at the note',
        (note) => {
          fs.mkdirSync(note);
          fs.writeFileSync(path.join(note, 'inside'), '');
        },
      ],
      ['a pipe beside the note', (note) => assert.equal(run('mkfifo', [`${note}.new`]).status, 0)],
    ];
    for (const [name, plant] of plants) {
      const h = home(dir, `note-${plants.findIndex(([n]) => n === name)}`);
      fs.writeFileSync(outside, 'kept\n');
      assert.equal((await install(A.package, h, ['passive'])).status, 0, name);
      assert.ok(await started(h), name);
      const note = path.join(h.root, '.local/share/org.torvane.fenwold/install-failed');
      fs.mkdirSync(path.dirname(note), { recursive: true });
      plant(note);
      const bin = path.dirname(h.launcher);
      fs.rmSync(bin, { recursive: true });
      fs.writeFileSync(bin, '');
      // Bounded: a writer that opens a planted pipe waits for a reader.
      const r = await install(B.package, h, ['passive'], { timeout: 60000 });
      assert.equal(r.status, 1, `${name}: ${r.stderr}`);
      assert.equal((await started(h)).version, '1.2.0', name);
      assert.ok(fs.lstatSync(note).isFile(), name);
      assert.equal(fs.readFileSync(note, 'utf8'), '1.3.0\n', name);
      assert.equal(fs.readFileSync(outside, 'utf8'), 'kept\n', name);
    }
  });

  it('keeps the install root to the user alone, so that no other user can hold its locks', async (t) => {
    const h = home(dir, 'private');
    const mode = (file) => fs.statSync(file).mode & 0o777;
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
    assert.equal(mode(h.installRoot), 0o700);
    // As an older package left it: open to everyone who can enter the home.
    fs.chmodSync(h.installRoot, 0o755);
    fs.chmodSync(path.join(h.installRoot, '.lock'), 0o644);
    assert.equal((await install(B.package, h, ['passive'])).status, 0);
    assert.equal(mode(h.installRoot), 0o700);

    const nobody = (args) => run('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', ...args]);
    if (process.getuid() !== 0 || run('sh', ['-c', 'command -v setpriv']).status !== 0) {
      t.diagnostic('the test cannot act as another user here: only the modes were checked');
      return;
    }
    // The home can be entered by others, as useradd makes it.
    fs.chmodSync(dir, 0o711);
    fs.chmodSync(h.root, 0o755);
    assert.equal(nobody(['test', '-x', path.dirname(h.installRoot)]).status, 0, 'the data folder above is open');
    for (const held of ['.lock', 'versions/1.3.0']) {
      const r = nobody(['flock', '-n', path.join(h.installRoot, held), 'true']);
      assert.notEqual(r.status, 0, held);
      assert.match(r.stderr, /Permission denied/, held);
    }
  });

  it('keeps every version folder that a running program holds', async () => {
    const h = home(dir, 'in-use');
    const C = release(path.join(dir, 'c'), key, '1.4.0');
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
    assert.ok(await started(h));
    // What the running 1.2.0 holds: a shared lock on its folder.
    const held = path.join(h.installRoot, 'versions/1.2.0');
    const letGo = await holdLock(held, '-s');
    try {
      for (const pkg of [B.package, C.package]) {
        assert.equal((await install(pkg, h, ['passive'])).status, 0);
        assert.ok(await started(h));
      }
      assert.deepEqual(h.versions(), ['1.2.0', '1.3.0', '1.4.0']);
      assert.ok(fs.statSync(path.join(held, 'torvane-agent')).isFile());
      // Installing the running version again does not touch its folder.
      assert.equal((await install(A.package, h, ['passive'])).status, 0);
      assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0-2'), args: [] });
      assert.deepEqual(h.versions(), ['1.2.0', '1.2.0-2', '1.4.0']);
    } finally {
      await letGo();
    }
    assert.equal((await install(C.package, h, ['passive'])).status, 0);
    assert.deepEqual(h.versions(), ['1.2.0-2', '1.4.0']);
  });

  it('uninstalls what it installed, asking first, and keeps the data folder unless told', async () => {
    const setUp = async (name) => {
      const h = home(dir, `remove-${name}`);
      fs.mkdirSync(path.dirname(h.mimeapps), { recursive: true });
      fs.writeFileSync(h.mimeapps, '[Default Applications]\ntext/html=b.desktop\n');
      assert.equal((await install(A.package, h, ['passive'])).status, 0);
      assert.ok(await started(h));
      const data = path.join(h.root, '.local/share/org.torvane.fenwold');
      fs.mkdirSync(path.join(data, 'downloads'), { recursive: true });
      fs.writeFileSync(path.join(data, 'proxy.json'), '{}');
      return { h, data };
    };
    const packageFiles = (h) => [
      h.installRoot,
      h.launcher,
      h.entry,
      path.join(h.root, '.local/share/icons/hicolor/scalable/apps/org.torvane.fenwold.svg'),
    ];
    const handler = async (h) =>
      (await runAsync('xdg-mime', ['query', 'default', 'x-scheme-handler/torvane'], { env: h.env })).stdout.trim();
    const atTerminal = (h, args, answer) =>
      runAsync('script', ['-q', '-e', '-c', `sh "$PACKAGE" ${args}`, '/dev/null'], {
        env: { ...h.env, PACKAGE: B.installer },
        input: answer,
      });

    const cases = [
      ['no terminal', (h) => install(B.installer, h, ['uninstall']), 2, false, true],
      ['declined', (h) => atTerminal(h, 'uninstall', 'n\n'), 2, false, true],
      ['a yes at the terminal', (h) => atTerminal(h, 'uninstall', 'y\n'), 0, true, true],
      ['passive', (h) => install(B.installer, h, ['uninstall', 'passive']), 0, true, true],
      [
        'passive, with the data',
        (h) => install(B.installer, h, ['uninstall', 'passive', '--remove-data']),
        0,
        true,
        false,
      ],
    ];
    for (const [name, uninstall, status, removed, dataKept] of cases) {
      const { h, data } = await setUp(name.replace(/[^a-z]+/g, '-'));
      const r = await uninstall(h);
      assert.equal(r.status, status, `${name}: ${r.stdout} ${r.stderr}`);
      for (const file of packageFiles(h)) assert.equal(fs.existsSync(file), !removed, `${name}: ${file}`);
      assert.equal(await handler(h), removed ? '' : 'org.torvane.fenwold.desktop', name);
      assert.match(fs.readFileSync(h.mimeapps, 'utf8'), /^text\/html=b\.desktop$/m, name);
      assert.equal(fs.existsSync(path.join(data, 'proxy.json')), dataKept, name);
    }

    // Not while the program runs.
    const { h } = await setUp('running');
    const held = path.join(h.installRoot, 'versions/1.2.0');
    const letGo = await holdLock(held, '-s');
    try {
      const r = await install(B.installer, h, ['uninstall', 'passive']);
      assert.equal(r.status, 3, r.stderr);
      assert.match(r.stderr, /running/);
      for (const file of packageFiles(h)) assert.ok(fs.existsSync(file), file);
    } finally {
      await letGo();
    }
  });

  it('handles links in a home whose path holds blanks, quotes, dollars and backslashes', async () => {
    const h = home(dir, 'a "b" $HOME `c` \\d \'e\'');
    assert.equal((await install(A.package, h, ['passive'])).status, 0);
    assert.ok(await started(h));
    await openLink(h);
    assert.deepEqual(await started(h), { version: '1.2.0', path: programPath(h, '1.2.0'), args: [link] });
  });
});

// Holds a lock on `file` the way another install (on .lock) or a running
// program (shared, on its version's folder) does, until the returned
// function lets go. A holder that let go after a fixed time could do so in
// the middle of a case on a slow machine.
async function holdLock(file, ...how) {
  const holder = spawn('flock', [...how, '-o', file, 'cat'], { stdio: ['pipe', 'ignore', 'ignore'] });
  const ended = new Promise((resolve) => holder.on('exit', resolve));
  await eventually(() => run('flock', ['-n', '-x', file, 'true']).status !== 0, {
    timeoutMs: 60000,
    what: `the lock on ${file} taken`,
  });
  return async () => {
    holder.stdin.end();
    await ended;
  };
}

// Whether a tar process runs in the session that `sid` leads.
function unpackingIn(sid) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const fields = stat.slice(close + 2).split(' ');
    if (comm === 'tar' && Number(fields[3]) === sid) return true;
  }
  return false;
}
