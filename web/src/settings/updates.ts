// What the update block reads from the program and how it speaks of it.
import { arrivedOf, byteCount, MAX_BYTES } from '../frame/bytes';
import type { Profile, Progress, SourceMode, Stage } from '../shell';

export const SOURCE_MODES: readonly [SourceMode, string][] = [
  ['official', '官方更新'],
  ['custom', '自托管'],
  ['disabled', '禁用更新'],
];

const BUSY_STAGES: readonly Stage[] = ['checking', 'download', 'verifying'];
export const isBusyStage = (stage: Stage) => BUSY_STAGES.includes(stage);
/** The progress poll asks again soon while these stand. */
export const pollsFast = (stage: Stage) => stage === 'download' || stage === 'checking';

const MB = 1_048_576;

export function formatUpdateSize(bytes: number): string {
  return bytes < MB ? `${Math.round(bytes / 1024)} KB` : `${(bytes / MB).toFixed(2)} MB`;
}

/**
 * The download's sizes as far as they can be true: a total is known only
 * when it is a positive count that prints exactly; the received count is
 * never negative, never past the total, and 0 when it is no number at all.
 */
export function downloadSizes(p: Progress): { received: number; total: number | null } {
  const total = byteCount(p.total) || null;
  const received = Number.isFinite(p.received) && p.received > 0 ? Math.min(Math.floor(p.received), MAX_BYTES) : 0;
  return { received: arrivedOf(received, total), total };
}

/** The status line in pieces; every second one (a size or the share) is not to be broken across lines. */
export function updateStatusParts(p: Progress): string[] {
  if (p.stage === 'checking') return ['正在查询最新版本…'];
  if (p.stage === 'download') {
    const { received, total } = downloadSizes(p);
    const head = `正在下载 ${p.version} · `;
    if (total === null) return [head, formatUpdateSize(received)];
    const share = `${Math.floor((received / total) * 100)}%`;
    return [head, formatUpdateSize(received), ' / ', formatUpdateSize(total), ' · ', share];
  }
  return [p.message];
}

export const updateStatusText = (p: Progress) => updateStatusParts(p).join('');

/**
 * Where the user may fetch the installer by hand: the program's answer
 * decides when there is one (only the official source has a public
 * installer), else the build's own address.
 */
export function installerAddress(profile: Profile | null, builtIn: string): string | null {
  if (!profile) return builtIn;
  return profile.settings.mode === 'official' ? profile.installer : null;
}

export function checkButtonLabel(stage: Stage, checking: boolean): string {
  if (stage === 'download') return '下载中…';
  if (stage === 'verifying') return '验签中…';
  if (stage === 'checking' || checking) return '检查中…';
  if (stage === 'failed') return '重试';
  return '检查更新';
}
