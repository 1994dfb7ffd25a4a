// A list that draws only the rows on screen and a margin around them; the
// rest is empty space of the same height, so the page scrolls as if every
// row were there. A drive of many thousand files stays as quick as a small
// one. Screen readers get each row's place and the list's size; the keyboard
// reaches every row: the rows next to the drawn ones are drawn before focus
// can move there, a focused row stays while it is scrolled away, and the
// arrow keys, Home and End move between rows.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

/** How far beyond the window rows are drawn, in pixels. */
const MARGIN = 600;
/** The height taken for a row before one has been measured. */
const FIRST_GUESS = 72;
const CONTROLS = 'button, a[href], input, [tabindex]';

export interface RowWindowProps<T> {
  items: T[];
  rowKey: (item: T) => string;
  row: (item: T) => ComponentChildren;
  label: string;
}

interface Range {
  start: number;
  end: number;
}

/** The first index whose row ends below `y`. */
function indexAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function RowWindow<T>({ items, rowKey, row, label }: RowWindowProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  // Heights that differ from the usual one, by key; most rows share one height.
  const sizes = useRef({ usual: 0, odd: new Map<string, number>(), width: 0 });
  const [measured, setMeasured] = useState(0);
  const [range, setRange] = useState<Range>(() => ({
    start: 0,
    end: Math.ceil((window.innerHeight + MARGIN) / FIRST_GUESS),
  }));
  // The row that holds the focus, and one that the keyboard is moving to.
  const [held, setHeld] = useState<string | null>(null);
  const moveTo = useRef<{ key: string; column: number } | null>(null);

  const offsets = useMemo(() => {
    const { usual, odd } = sizes.current;
    const height = usual || FIRST_GUESS;
    const out = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) {
      out[i + 1] = out[i] + (odd.size ? (odd.get(rowKey(items[i])) ?? height) : height);
    }
    return out;
  }, [items, measured]);

  const heldIndex = useMemo(() => {
    if (held === null) return -1;
    return items.findIndex((item) => rowKey(item) === held);
  }, [items, held]);

  // The window in the list's own coordinates; set only when the drawn rows change.
  const place = () => {
    const el = list.current;
    if (!el || items.length === 0) return;
    const top = -el.getBoundingClientRect().top;
    const start = indexAt(offsets, Math.max(0, top - MARGIN));
    const end = Math.min(items.length, indexAt(offsets, top + window.innerHeight + MARGIN) + 1);
    setRange((r) => (r.start === start && r.end === end ? r : { start, end }));
  };
  const placeRef = useRef(place);
  placeRef.current = place;

  useLayoutEffect(() => {
    const onMove = () => placeRef.current();
    // Any scrolling box around the list can move it; capture sees them all.
    window.addEventListener('scroll', onMove, { capture: true, passive: true });
    window.addEventListener('resize', onMove);
    const el = list.current!;
    // A new width rewraps long paths: what was measured no longer holds.
    const watch = new ResizeObserver(() => {
      const width = el.clientWidth;
      if (width === sizes.current.width) return;
      sizes.current = { usual: 0, odd: new Map(), width };
      setMeasured((n) => n + 1);
    });
    watch.observe(el);
    return () => {
      window.removeEventListener('scroll', onMove, { capture: true });
      window.removeEventListener('resize', onMove);
      watch.disconnect();
    };
  }, []);

  // After each drawing: measure the drawn rows, then fit the window to them.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const s = sizes.current;
    let changed = false;
    for (const child of el.children) {
      const key = (child as HTMLElement).dataset.key;
      if (key === undefined) continue;
      const height = (child as HTMLElement).offsetHeight;
      if (!s.usual) {
        s.usual = height;
        changed = true;
      }
      const known = s.odd.get(key) ?? s.usual;
      if (height === known) continue;
      if (height === s.usual) s.odd.delete(key);
      else s.odd.set(key, height);
      changed = true;
    }
    if (changed) setMeasured((n) => n + 1);
    else place();

    const target = moveTo.current;
    if (target) {
      const rowEl = [...el.children].find((c) => (c as HTMLElement).dataset.key === target.key);
      if (rowEl) {
        moveTo.current = null;
        const controls = rowEl.querySelectorAll<HTMLElement>(CONTROLS);
        const control = controls[Math.min(target.column, controls.length - 1)];
        (control ?? (rowEl as HTMLElement)).focus();
      }
    }
  });

  const rowOf = (node: EventTarget | null) =>
    node instanceof Element ? (node.closest('[data-key]') as HTMLElement | null) : null;

  const onFocusIn = (e: FocusEvent) => {
    const rowEl = rowOf(e.target);
    if (rowEl) setHeld(rowEl.dataset.key!);
  };
  const onFocusOut = (e: FocusEvent) => {
    if (!list.current?.contains(e.relatedTarget as Node | null)) setHeld(null);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const rowEl = rowOf(e.target);
    if (!rowEl || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const from = Number(rowEl.dataset.index);
    const to =
      e.key === 'ArrowDown'
        ? from + 1
        : e.key === 'ArrowUp'
          ? from - 1
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? items.length - 1
              : null;
    if (to === null) return;
    e.preventDefault();
    if (to < 0 || to >= items.length || to === from) return;
    const controls = [...rowEl.querySelectorAll(CONTROLS)];
    moveTo.current = { key: rowKey(items[to]), column: Math.max(0, controls.indexOf(e.target as Element)) };
    // The target row is drawn at its place; focusing it scrolls it into view.
    setHeld(rowKey(items[to]));
  };

  // The drawn rows: the window, and a held row outside it.
  const start = Math.min(range.start, items.length);
  const end = Math.min(range.end, items.length);
  const drawn: number[] = [];
  if (heldIndex >= 0 && heldIndex < start) drawn.push(heldIndex);
  for (let i = start; i < end; i++) drawn.push(i);
  if (heldIndex >= end) drawn.push(heldIndex);

  const children: ComponentChildren[] = [];
  let at = 0;
  const gap = (from: number, to: number) => {
    const height = offsets[to] - offsets[from];
    if (height > 0) children.push(<div key={`gap${from}`} aria-hidden="true" style={{ height: `${height}px` }} />);
  };
  for (const i of drawn) {
    gap(at, i);
    const item = items[i];
    const key = rowKey(item);
    children.push(
      <div
        class="row"
        role="listitem"
        key={key}
        data-key={key}
        data-index={i}
        aria-setsize={items.length}
        aria-posinset={i + 1}
      >
        {row(item)}
      </div>,
    );
    at = i + 1;
  }
  gap(at, items.length);

  return (
    <div ref={list} role="list" aria-label={label} onFocusIn={onFocusIn} onFocusOut={onFocusOut} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
