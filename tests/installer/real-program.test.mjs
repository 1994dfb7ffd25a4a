// The package of this build's own programs (what the release target puts
// in it), installed passively: the real program starts from its installed
// folder with its arguments and shows its window. Runs on a display of its
// own (tests/support/with-display).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { NotInTime, eventually } from '../support/eventually.mjs';
import { home, install, makeKey, makeRelease, address, run, scratch } from './support.mjs';

const build = process.env.TORVANE_BUILD_DIR;

it('installs the programs of this build, and the installed program starts with its arguments', async (t) => {
  const dir = scratch('real');
  let pid = null;
  // The program and its web view's processes go first: they write under
  // the scratch home until they have ended, which on a busy machine can be
  // long after the program.
  t.after(async () => {
    if (pid) await endWithItsChildren(pid);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const stage = path.join(dir, 'stage');
  const staged = run('cmake', ['--install', build, '--component', 'program', '--prefix', stage, '--strip']);
  assert.equal(staged.status, 0, staged.stderr);
  const out = path.join(dir, 'out');
  const made = run(makeRelease, [
    '--version',
    '1.2.0',
    '--key',
    makeKey(dir).secret,
    '--address',
    address,
    '--out',
    out,
    stage,
  ]);
  assert.equal(made.status, 0, made.stderr);

  const h = home(dir);
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...h.env, DISPLAY: process.env.DISPLAY, XDG_RUNTIME_DIR: runtime };
  const r = await install(
    path.join(out, 'Torvane-setup.exe'),
    h,
    ['passive', '--from-test', 'torvane://join?server=x'],
    { env },
  );
  assert.equal(r.status, 0, r.stderr);

  const installed = path.join(h.installRoot, 'versions/1.2.0');
  assert.deepEqual(fs.readdirSync(installed).sort(), ['TorvaneFenwold', 'org.torvane.fenwold.svg', 'torvane-agent']);
  pid = await eventually(() => runningFrom(path.join(installed, 'TorvaneFenwold')), {
    timeoutMs: 30000,
    what: 'the installed program',
  });
  assert.ok(pid, 'the installed program runs');
  const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
  assert.deepEqual(argv, ['--from-test', 'torvane://join?server=x']);

  const window = await eventually(() => run('xdotool', ['search', '--name', '^Torvane Fenwold$']).stdout.trim(), {
    timeoutMs: 60000,
    what: "the installed program's window",
  });
  assert.ok(window, 'the installed program shows its window');
});

// Kills the process and every process it started, and waits until none of
// them runs any more (a zombie holds no files).
async function endWithItsChildren(root) {
  // Stopped, it starts nothing between the look at its children and the kill.
  try {
    process.kill(root, 'SIGSTOP');
  } catch {
    /* already gone; its children may not be */
  }
  const tree = [root, ...descendants(root)];
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  // Clean-up gives up quietly: the test already has its answer.
  try {
    await eventually(() => !tree.some(running), { timeoutMs: 60000, what: 'the end of the program and its children' });
  } catch (e) {
    if (!(e instanceof NotInTime)) throw e;
  }
}

function descendants(root) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const parent = statFields(pid)?.[1];
    if (parent === undefined) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(pid));
  }
  const found = [];
  for (let next = [root]; next.length > 0;) {
    next = next.flatMap((pid) => children.get(pid) ?? []);
    found.push(...next);
  }
  return found;
}

function running(pid) {
  const state = statFields(pid)?.[0];
  return state !== undefined && state !== 'Z';
}

// The state and the parent's pid from /proc/<pid>/stat (after the name,
// which may itself hold spaces and parentheses).
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return [state, Number(parent)];
  } catch {
    return undefined;
  }
}

// The process that runs `exe`, if any.
function runningFrom(exe) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === exe) return Number(pid);
    } catch {
      /* gone, or not ours to read */
    }
  }
  return null;
}
