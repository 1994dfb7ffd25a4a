// A press that turns its control busy must not lose the keyboard user's
// place. The control stays focusable while busy (marked aria-disabled, its
// presses ignored); when it cannot act after the outcome (gone, or disabled
// for another reason), the status line that tells the outcome takes the focus.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export function usePress<T extends HTMLElement = HTMLElement>() {
  const status = useRef<T>(null);
  const pressedWithFocus = useRef(false);
  const [settled, setSettled] = useState(0);

  useLayoutEffect(() => {
    if (!pressedWithFocus.current) return;
    pressedWithFocus.current = false;
    const at = document.activeElement;
    if (!at || at === document.body || (at as HTMLButtonElement).disabled) status.current?.focus();
  }, [settled]);

  /** A click handler that runs `action` unless `busy`. */
  const press = (busy: boolean, action: () => Promise<unknown>) => async (e: Event) => {
    if (busy) return;
    const hadFocus = document.activeElement === e.currentTarget;
    try {
      await action();
    } finally {
      pressedWithFocus.current = hadFocus;
      setSettled((n) => n + 1);
    }
  };

  return { status, press };
}
