// The saved spaces and their one place in local storage.
import { validateOrigin, validateSpaceName } from './rules';

export interface Space {
  origin: string;
  name: string;
  /** Pair this computer with the space automatically after login. */
  pair: boolean;
}

export interface SpaceList {
  /** Most recently saved or connected first. */
  spaces: Space[];
  /** Origin of the last space connected to, or empty. */
  last: string;
  /** Open the last space again when the desktop program starts. */
  resume: boolean;
}

export const SPACES_KEY = 'torvane.spaces.v1';
/** Where an older page kept its one server address as plain text. */
export const LEGACY_KEY = 'workspace.url';
export const SPACE_LIMIT = 32;
export const SPACE_LIMIT_REACHED = '最多保存 32 个空间';

export function emptySpaceList(): SpaceList {
  return { spaces: [], last: '', resume: true };
}

/** The given space on top, replacing a saved one of the same origin. */
export function upsertSpace(list: SpaceList, space: Space): SpaceList {
  const spaces = [space, ...list.spaces.filter((s) => s.origin !== space.origin)];
  if (spaces.length > SPACE_LIMIT) throw new Error(SPACE_LIMIT_REACHED);
  return { spaces, last: list.last, resume: list.resume };
}

function fromLegacy(legacy: string): SpaceList {
  try {
    const origin = validateOrigin(legacy);
    return { spaces: [{ origin, name: validateSpaceName('', origin), pair: false }], last: '', resume: true };
  } catch {
    return emptySpaceList();
  }
}

/**
 * Reads what storage holds, entry by entry: whatever does not pass the
 * checks is left out, never an error.
 */
export function parseSpaceList(stored: string | null, legacy: string | null): SpaceList {
  if (!stored && legacy) return fromLegacy(legacy);
  let value: unknown;
  try {
    value = stored ? JSON.parse(stored) : {};
  } catch {
    return emptySpaceList();
  }
  const record = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  if (!Array.isArray(record.spaces)) return emptySpaceList();

  const spaces: Space[] = [];
  // Entries past the limit are never looked at, even when some before them
  // are dropped.
  for (const entry of record.spaces.slice(0, SPACE_LIMIT) as unknown[]) {
    if (entry === null || typeof entry !== 'object') continue;
    const { origin: rawOrigin, name: rawName, pair } = entry as Record<string, unknown>;
    if (typeof rawOrigin !== 'string' || typeof rawName !== 'string') continue;
    let origin: string;
    let name: string;
    try {
      origin = validateOrigin(rawOrigin);
      if (spaces.some((s) => s.origin === origin)) continue;
      name = validateSpaceName(rawName, origin);
    } catch {
      continue;
    }
    spaces.push({ origin, name, pair: pair === true });
  }
  const last = typeof record.last === 'string' && spaces.some((s) => s.origin === record.last) ? record.last : '';
  return { spaces, last, resume: record.resume !== false };
}

/** The stored form: compact, keys in a fixed order. */
export function serializeSpaceList(list: SpaceList): string {
  return JSON.stringify({
    spaces: list.spaces.map((s) => ({ origin: s.origin, name: s.name, pair: s.pair })),
    last: list.last,
    resume: list.resume,
  });
}

// Storage is reached through a getter: merely touching `localStorage`
// throws where the browser denies it.
export type StorageGetter = () => Storage;
const pageStorage: StorageGetter = () => window.localStorage;

export function loadSpaceList(storage: StorageGetter = pageStorage): SpaceList {
  let stored: string | null;
  let legacy: string | null;
  try {
    const s = storage();
    stored = s.getItem(SPACES_KEY);
    legacy = s.getItem(LEGACY_KEY);
  } catch {
    return emptySpaceList();
  }
  return parseSpaceList(stored, legacy);
}

/** What a save says when the storage did not keep the list. */
export const STORAGE_FULL = '本机存储空间不足，未保存更改';

/**
 * Writes the whole list; a failure to write reaches the caller. A web view
 * may drop a write it cannot make without a word, so the list is read back.
 */
export function saveSpaceList(list: SpaceList, storage: StorageGetter = pageStorage): void {
  const s = storage();
  const text = serializeSpaceList(list);
  s.setItem(SPACES_KEY, text);
  if (s.getItem(SPACES_KEY) !== text) throw new Error(STORAGE_FULL);
  s.removeItem(LEGACY_KEY);
}

/** The server the local device control starts with. */
export function defaultDeviceServer(preset: string, storage: StorageGetter = pageStorage): string {
  try {
    const list = loadSpaceList(storage);
    return list.last || list.spaces[0]?.origin || preset;
  } catch {
    return preset;
  }
}

/** The last space's origin, from the current key only. */
export function lastSpaceOrigin(storage: StorageGetter = pageStorage): string {
  try {
    return parseSpaceList(storage().getItem(SPACES_KEY), null).last;
  } catch {
    return '';
  }
}
