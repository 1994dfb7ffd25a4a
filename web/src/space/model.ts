// The data the space server hands the page: the paired device's state and
// the recent records. Bodies are checked before they reach the views, so a
// server that answers with something else shows as a failed read instead of
// breaking the page.

import { arrivedOf, byteCount } from '../frame/bytes';

export interface FileEntry {
  Path: string;
  /** Bytes; negative when the listing had no size. */
  Size: number;
}

export interface Task extends FileEntry {
  Status: string;
  Done: number;
}

export interface DeviceState {
  auto: string;
  cloud: FileEntry[];
  local: FileEntry[];
  tasks: Task[];
  warning: string;
}

export interface RecordRow {
  id: unknown;
  dataset: unknown;
  created: unknown;
  data: unknown;
}

export const TASK_WAITING = '等待中';
export const TASK_RUNNING = '下载中';
export const TASK_DONE = '完成';
export const TASK_FAILED = '失败';

export function isActive(task: Task | undefined): boolean {
  return task?.Status === TASK_WAITING || task?.Status === TASK_RUNNING;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function fileEntry(v: unknown): FileEntry | null {
  if (!isObject(v) || typeof v.Path !== 'string' || typeof v.Size !== 'number') return null;
  return { Path: v.Path, Size: v.Size };
}

function taskEntry(v: unknown): Task | null {
  const file = fileEntry(v);
  if (!file || !isObject(v) || typeof v.Status !== 'string' || typeof v.Done !== 'number') return null;
  return { ...file, Status: v.Status, Done: v.Done };
}

// Object members keep the order in which the platform lists them, which is
// the order the views show.
function entries<T>(v: unknown, read: (e: unknown) => T | null, list: boolean): T[] | null {
  if (list ? !Array.isArray(v) : !isObject(v)) return null;
  const out: T[] = [];
  for (const e of Object.values(v as object)) {
    const entry = read(e);
    if (!entry) return null;
    out.push(entry);
  }
  return out;
}

/** The state body in the form the views use, or null when it has another shape. */
export function readDeviceState(body: unknown): DeviceState | null {
  if (!isObject(body) || typeof body.auto !== 'string' || typeof body.warning !== 'string') return null;
  const cloud = entries(body.cloud, fileEntry, false);
  const local = entries(body.local, fileEntry, true);
  const tasks = entries(body.tasks, taskEntry, false);
  if (!cloud || !local || !tasks) return null;
  return { auto: body.auto, cloud, local, tasks, warning: body.warning };
}

const sameEntry = (a: FileEntry, b: FileEntry) =>
  a.Path === b.Path &&
  a.Size === b.Size &&
  (a as Partial<Task>).Status === (b as Partial<Task>).Status &&
  (a as Partial<Task>).Done === (b as Partial<Task>).Done;

function sameList<T extends FileEntry>(before: T[], after: T[]): T[] {
  if (before.length !== after.length) return after;
  for (let i = 0; i < after.length; i++) if (!sameEntry(before[i], after[i])) return after;
  return before;
}

/**
 * `next` with every list that did not change replaced by the one of `before`,
 * or `before` itself when nothing changed. A poll that brings the same drive
 * then leaves the views' derived lists (search, lookups) as they are.
 */
export function keepUnchanged(before: DeviceState | null, next: DeviceState | null): DeviceState | null {
  if (!before || !next) return next;
  const cloud = sameList(before.cloud, next.cloud);
  const local = sameList(before.local, next.local);
  const tasks = sameList(before.tasks, next.tasks);
  if (
    cloud === before.cloud &&
    local === before.local &&
    tasks === before.tasks &&
    next.auto === before.auto &&
    next.warning === before.warning
  )
    return before;
  return { ...next, cloud, local, tasks };
}

/**
 * The positions in `paths` (lower-cased) that contain `needle` (lower-cased).
 * `narrower` holds the positions for a text that `needle` contains, when
 * known: typing on only narrows what the last key found.
 */
export function matchingPaths(paths: string[], needle: string, narrower?: number[]): number[] {
  const out: number[] = [];
  if (narrower) {
    for (const i of narrower) if (paths[i].includes(needle)) out.push(i);
  } else {
    for (let i = 0; i < paths.length; i++) if (paths[i].includes(needle)) out.push(i);
  }
  return out;
}

/** The records body, or null when it is not a list of objects. */
export function readRecords(body: unknown): RecordRow[] | null {
  if (!Array.isArray(body) || !body.every(isObject)) return null;
  return body.map((r) => ({ id: r.id, dataset: r.dataset, created: r.created, data: r.data }));
}

/** A server value as plain text: objects, lists and null as compact JSON. */
export function valueText(value: unknown): string {
  if (value === null || typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** The members of a record's `data`, in order; none when it is no object. */
export function dataMembers(data: unknown): [string, unknown][] {
  return isObject(data) ? Object.entries(data) : [];
}

/**
 * A record's `created` written with the given formatter, or the value as text
 * when the date parser does not take it.
 */
export function createdText(created: unknown, format: (date: Date) => string): string {
  if (typeof created === 'string' || typeof created === 'number') {
    const date = new Date(created);
    if (!Number.isNaN(date.getTime())) return format(date);
  }
  return valueText(created);
}

/** A size with one decimal; counts that cannot be true (see byteCount) are unknown. */
export function formatSize(bytes: number | null): string {
  const n = byteCount(bytes);
  if (n === null) return '未知大小';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * A task's size and fetched count as far as they can be true; the fetched
 * count stops at the size, as the update download's does.
 */
export function taskSizes(size: number, task: Task): { size: number | null; done: number | null } {
  const total = byteCount(size);
  const done = byteCount(task.Done);
  return { size: total, done: done === null ? null : arrivedOf(done, total) };
}

export function fileUrl(path: string): string {
  return `/api/file?path=${encodeURIComponent(path)}`;
}

/** What the pairing post sends: the SHA-256 hex of the window's device key. */
export function isPairValue(value: unknown): value is string {
  return typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
}
