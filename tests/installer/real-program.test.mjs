// The package of this build's own programs (what the release target puts
// in it), installed passively: the real program starts from its installed
// folder with its arguments and shows its window. Runs on a display of its
// own (tests/support/with-display).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { home, install, makeKey, makeRelease, address, run, scratch } from './support.mjs';

const build = process.env.TORVANE_BUILD_DIR;

it('installs the programs of this build, and the installed program starts with its arguments', async (t) => {
  const dir = scratch('real');
  let pid = null;
  // The program goes first: its web processes keep writing under the
  // scratch home until they notice it is gone, so the removal retries.
  t.after(() => {
    if (pid) process.kill(pid, 'SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });
  const stage = path.join(dir, 'stage');
  const staged = run('cmake', ['--install', build, '--component', 'program', '--prefix', stage, '--strip']);
  assert.equal(staged.status, 0, staged.stderr);
  const out = path.join(dir, 'out');
  const made = run(makeRelease, ['--version', '1.2.0', '--key', makeKey(dir).secret, '--address', address, '--out', out, stage]);
  assert.equal(made.status, 0, made.stderr);

  const h = home(dir);
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...h.env, DISPLAY: process.env.DISPLAY, XDG_RUNTIME_DIR: runtime };
  const r = install(path.join(out, 'Torvane-setup.exe'), h, ['passive', '--from-test', 'torvane://join?server=x'], { env });
  assert.equal(r.status, 0, r.stderr);

  const installed = path.join(h.installRoot, 'versions/1.2.0');
  assert.deepEqual(fs.readdirSync(installed).sort(), ['TorvaneFenwold', 'org.torvane.fenwold.svg', 'torvane-agent']);
  for (const end = Date.now() + 30000; !pid && Date.now() < end;) {
    pid = runningFrom(path.join(installed, 'TorvaneFenwold'));
    if (!pid) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(pid, 'the installed program runs');
  const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
  assert.deepEqual(argv, ['--from-test', 'torvane://join?server=x']);

  let window = '';
  for (const end = Date.now() + 60000; !window && Date.now() < end;) {
    window = run('xdotool', ['search', '--name', '^Torvane Fenwold$']).stdout.trim();
    if (!window) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(window, 'the installed program shows its window');
});

// The process that runs `exe`, if any.
function runningFrom(exe) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === exe) return Number(pid);
    } catch { /* gone, or not ours to read */ }
  }
  return null;
}
