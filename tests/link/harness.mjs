// Shared by the link tests: start the real agent against the fake space
// server, read its log lines, make folders for rclone's local remote.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const agentPath = process.env.TORVANE_AGENT;
if (!agentPath) throw new Error('TORVANE_AGENT must name the agent program');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const sha256hex = (s) => crypto.createHash('sha256').update(s).digest('hex');
export const newKey = () => crypto.randomBytes(32).toString('hex');

// A folder per test: the cloud drive behind "pikpak:", the download folder
// and rclone's (empty) configuration.
export function makeFolders(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'link-test-'));
  const dirs = {
    base,
    cloud: path.join(base, 'cloud'),
    downloads: path.join(base, 'downloads'),
    rcloneConfig: path.join(base, 'rclone.conf'),
  };
  fs.mkdirSync(dirs.cloud);
  fs.writeFileSync(dirs.rcloneConfig, '');
  t?.after(() => fs.rmSync(base, { recursive: true, force: true }));
  return dirs;
}

export function baseEnv(dirs, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.base,
    RCLONE_CONFIG: dirs.rcloneConfig,
    RCLONE_CONFIG_PIKPAK_TYPE: 'alias',
    RCLONE_CONFIG_PIKPAK_REMOTE: dirs.cloud,
    DOWNLOAD_DIR: dirs.downloads,
    ...extra,
  };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

// The agent as a child process. With `keyLine` it runs in sidecar mode and
// gets the key on standard input, which stays open until `stop`.
export function startAgent(t, env, { keyLine } = {}) {
  const child = spawn(agentPath, [], {
    env: keyLine === undefined ? env : { ...env, TORVANE_SIDECAR: '1' },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  if (keyLine !== undefined) child.stdin.write(`${keyLine}\n`);
  child.stdin.on('error', () => {});
  const agent = {
    child,
    lines: [],
    waiters: new Set(),
    // 'close' rather than 'exit': by then every log line has been read.
    exited: new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal }))),
    // The message of each log line (without the date and time) and when it came.
    messages() {
      return this.lines.map((l) => l.message);
    },
    waitForLine(pred, { count = 1, timeoutMs = 15000 } = {}) {
      const test = typeof pred === 'string' ? (m) => m === pred : pred;
      return new Promise((resolve, reject) => {
        const check = () => {
          const hits = this.lines.filter((l) => test(l.message));
          if (hits.length >= count) {
            this.waiters.delete(check);
            clearTimeout(timer);
            resolve(hits[count - 1]);
          }
        };
        const timer = setTimeout(() => {
          this.waiters.delete(check);
          reject(new Error(`no ${count}× log line ${pred} in ${timeoutMs} ms; got ${JSON.stringify(this.messages())}`));
        }, timeoutMs);
        this.waiters.add(check);
        check();
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await this.exited;
    },
  };
  let partial = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    partial += text;
    let nl;
    while ((nl = partial.indexOf('\n')) >= 0) {
      const raw = partial.slice(0, nl);
      partial = partial.slice(nl + 1);
      const m = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} (.*)$/.exec(raw);
      agent.lines.push({ t: performance.timeOrigin + performance.now(), raw, message: m ? m[1] : raw });
      for (const w of [...agent.waiters]) w();
    }
  });
  t?.after(() => agent.stop());
  return agent;
}

export const retryLine = (delay) => `设备连接中断，${delay} 后重试`;
export const isRetryLine = (m) => m.startsWith('设备连接中断，');

// Processes whose command line names `marker` (rclone commands started for a
// test's folders).
export function processesMentioning(marker) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const envText = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (cmd.includes('rclone') && envText.includes(marker)) found.push(Number(pid));
    } catch {
      /* gone or not ours */
    }
  }
  return found;
}

export { eventually } from '../support/eventually.mjs';
