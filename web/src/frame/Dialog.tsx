import { X } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusable, returnFocus } from './focus';

export interface DialogProps {
  children: ComponentChildren;
  close: () => void;
  /** The dialog's accessible name: its title or what it shows. */
  label: string;
}

export function Dialog({ children, close, label }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  // In the commit, not after paint: the opener is still the focused element
  // when the dialog opens, and the focus is handed back as it goes.
  useLayoutEffect(() => {
    const dialog = ref.current!;
    const opener = document.activeElement;
    dialog.showModal();
    dialog.querySelector('input')?.focus();
    return () => {
      dialog.close();
      // Once the commit that removes the dialog is complete: it may take the
      // opener with it (a removed row), or have put the focus where the
      // outcome shows (a new row), which stands.
      queueMicrotask(() => {
        if (!focusable(document.activeElement)) returnFocus(opener);
      });
    };
  }, []);
  return (
    <dialog
      ref={ref}
      aria-label={label}
      onCancel={(e) => {
        // The page decides when the dialog goes away: it is removed, not hidden.
        e.preventDefault();
        close();
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="dialog">
        <button class="close" aria-label="关闭" onClick={close}>
          <X />
        </button>
        {children}
      </div>
    </dialog>
  );
}
