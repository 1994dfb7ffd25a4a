// Shared pieces of the installer tests: a signing key made for the run,
// releases made by installer/make-release from a small stand-in of the
// program files, and scratch homes to install them into.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NotInTime, eventually } from '../support/eventually.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const source = path.resolve(here, '../..');
export const makeRelease = path.join(source, 'installer/make-release');

export function scratch(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `torvane-${name}-`));
}

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

// As run, but the cases beside it go on meanwhile: on a busy machine a case
// spends most of its time waiting for the processes it starts.
export function runAsync(command, args, { input = '', timeout = 0, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: 'pipe' });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      stdout += text;
    });
    child.stderr.setEncoding('utf8').on('data', (text) => {
      stderr += text;
    });
    // A child that ends without reading its input is no error of the test.
    child.stdin.on('error', () => {});
    child.stdin.end(input);
    const timer = timeout ? setTimeout(() => child.kill('SIGTERM'), timeout) : null;
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

// A minisign key pair without a password, made for this run.
export function makeKey(dir) {
  const key = { secret: path.join(dir, 'release.key'), public: path.join(dir, 'release.pub') };
  const made = run('minisign', ['-G', '-W', '-p', key.public, '-s', key.secret]);
  if (made.status !== 0) throw new Error(`minisign -G: ${made.stderr}`);
  return key;
}

// The program files of a version. The program stands in for TorvaneFenwold:
// it writes its version, the path it runs from (links resolved) and its
// arguments into $TORVANE_TEST_RECORD.
export function programFiles(dir, version, { filler = 0 } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'TorvaneFenwold'),
    `#!/bin/sh
out=$TORVANE_TEST_RECORD
{ printf '%s\\n' ${version} "$(readlink -f "$0")"; [ $# -eq 0 ] || printf '%s\\0' "$@"; } >"$out.tmp" && mv "$out.tmp" "$out"
`,
    { mode: 0o755 },
  );
  fs.writeFileSync(path.join(dir, 'torvane-agent'), '#!/bin/sh\n', { mode: 0o755 });
  fs.copyFileSync(path.join(source, 'web/src/frame/torvane.svg'), path.join(dir, 'org.torvane.fenwold.svg'));
  // Incompressible bytes make the unpacking take long enough to cut short.
  if (filler) fs.writeFileSync(path.join(dir, 'filler'), randomBytes(filler));
  return dir;
}

export const address = 'https://releases.test.example:8443/updates/windows/fenwold/';

export function release(dir, key, version, options = {}) {
  const files = programFiles(path.join(dir, 'files'), version, options);
  const out = path.join(dir, 'out');
  const made = run(makeRelease, ['--version', version, '--key', key.secret, '--address', address, '--out', out, files]);
  if (made.status !== 0) throw new Error(`make-release: ${made.stderr}`);
  return {
    out,
    package: path.join(out, `Torvane_${version}_x64-setup.exe`),
    installer: path.join(out, 'Torvane-setup.exe'),
  };
}

// A home of its own, with nothing of the test runner's XDG folders.
export function home(dir, name = 'home') {
  const root = path.join(dir, name);
  fs.mkdirSync(root, { recursive: true });
  const record = path.join(dir, `${name}.record`);
  const env = { PATH: process.env.PATH, HOME: root, LANG: 'C.UTF-8', TORVANE_TEST_RECORD: record };
  const data = path.join(root, '.local/share');
  return {
    root,
    env,
    record,
    installRoot: path.join(data, 'torvane-fenwold'),
    launcher: path.join(root, '.local/bin/torvane-fenwold'),
    entry: path.join(data, 'applications/org.torvane.fenwold.desktop'),
    mimeapps: path.join(root, '.config/mimeapps.list'),
    current() {
      try {
        return fs.readlinkSync(path.join(this.installRoot, 'current'));
      } catch {
        return null;
      }
    },
    versions() {
      try {
        return fs.readdirSync(path.join(this.installRoot, 'versions')).sort();
      } catch {
        return [];
      }
    },
  };
}

export function install(pkg, h, args = [], options = {}) {
  fs.rmSync(h.record, { force: true });
  return runAsync('sh', [pkg, ...args], { env: h.env, ...options });
}

// What the stand-in program wrote when it ran: {version, path, args}; null
// when it did not run within `timeout`. The bound is generous: a starved
// machine can take seconds to start a script.
export async function started(h, timeout = 60000) {
  try {
    await eventually(() => fs.existsSync(h.record), { timeoutMs: timeout, what: 'the stand-in program' });
  } catch (e) {
    if (e instanceof NotInTime) return null;
    throw e;
  }
  const text = fs.readFileSync(h.record, 'latin1');
  const [version, file] = text.split('\n', 2);
  const rest = text.slice(version.length + file.length + 2);
  const args = rest === '' ? [] : rest.slice(0, -1).split('\0');
  return { version, path: file, args: args.map((a) => Buffer.from(a, 'latin1').toString('utf8')) };
}

export { spawn };
