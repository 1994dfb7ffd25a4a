// Byte counts that come from outside the page (a space's listing, the
// program's update service) are numbers of any size and sign. Only those
// that can be true are printed; the rest show as unknown.

/** The largest count a number still holds exactly. */
export const MAX_BYTES = Number.MAX_SAFE_INTEGER;

/** A count of bytes as far as it can be true: whole, not negative, exact; else null. */
export function byteCount(n: number | null | undefined): number | null {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return null;
  const whole = Math.floor(n);
  return whole <= MAX_BYTES ? whole : null;
}

/** What arrived of a transfer, never more than its total when that is known. */
export function arrivedOf(received: number, total: number | null): number {
  return total === null ? received : Math.min(received, total);
}
