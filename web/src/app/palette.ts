import type { PageEntry } from '../frame/pages';

/** Pages whose name contains the query, letter case aside, in their order. */
export function matchPages(pages: readonly PageEntry[], query: string): PageEntry[] {
  const q = query.toLowerCase();
  return pages.filter((p) => p.name.toLowerCase().includes(q));
}

/** Moves the highlight by `delta`, wrapping around at both ends. */
export function stepIndex(index: number, delta: number, count: number): number {
  return (((index + delta) % count) + count) % count;
}
