import { Search } from 'lucide-preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Brand } from './Brand';
import { returnFocus } from '../frame/focus';
import { DEVICE, SETTINGS, type PageEntry } from '../frame/pages';

export interface SidebarProps {
  pages: PageEntry[];
  page: string;
  open: boolean;
  go(id: string): void;
  find(): void;
}

/**
 * While the drawer is open, Tab goes round its buttons and nothing else;
 * closing it hands the focus back to the menu button.
 */
function useDrawerFocus(open: boolean) {
  const ref = useRef<HTMLElement>(null);
  const wasOpen = useRef(false);
  useLayoutEffect(() => {
    const aside = ref.current!;
    if (open) {
      aside.querySelector('button')?.focus();
    } else if (wasOpen.current) {
      // Unless the focus has already moved on (into the palette, say), or
      // stays on an entry that the wide layout still shows.
      const at = document.activeElement;
      if (!at || at === document.body || (aside.contains(at) && at.getClientRects().length === 0)) returnFocus(null);
    }
    wasOpen.current = open;
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open || e.key !== 'Tab') return;
    const buttons = [...ref.current!.querySelectorAll('button')];
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  };
  return { ref, onKeyDown };
}

/** Where the sidebar is a drawer; the stylesheet's breakpoint. */
export const DRAWER_LAYOUT = '(max-width: 850px)';

/** The navigation: a rail on wide windows, a drawer on narrow ones. */
export function Sidebar({ pages, page, open, go, find }: SidebarProps) {
  const drawer = useDrawerFocus(open);
  const navPages = pages.filter((p) => p.id !== SETTINGS);
  const settings = pages.find((p) => p.id === SETTINGS);
  const navButton = (p: PageEntry) => (
    <button
      key={p.id}
      title={p.name}
      aria-label={p.name}
      aria-current={p.id === page ? 'page' : undefined}
      class={p.id === page ? 'active' : undefined}
      onClick={() => go(p.id)}
    >
      <p.icon />
      <span>{p.name}</span>
    </button>
  );

  return (
    <aside ref={drawer.ref} class={open ? 'open' : undefined} onKeyDown={drawer.onKeyDown}>
      <Brand />
      {/* The key hint is no part of the label: the stylesheet draws it from data-keys, so the button's
          text is its name alone, and assistive technology learns the keys from aria-keyshortcuts. */}
      <button
        class="find"
        title="快速前往 (Ctrl / ⌘ + K)"
        aria-label="快速前往"
        aria-keyshortcuts="Control+K Meta+K"
        onClick={find}
      >
        <Search />
        <span>快速前往</span>
        <kbd aria-hidden="true" data-keys="⌘ K" />
      </button>
      <nav>
        <div class="nav-pages">
          {navPages.map((p, i) => [
            i === 0 && <small key="workspace">工作区</small>,
            p.id === DEVICE && <small key="manage">管理</small>,
            navButton(p),
          ])}
        </div>
        {settings && navButton(settings)}
      </nav>
    </aside>
  );
}
