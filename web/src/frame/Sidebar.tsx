import { Search } from 'lucide-preact';
import { Brand } from './Brand';
import { DEVICE, SETTINGS, type PageEntry } from './pages';

export interface SidebarProps {
  pages: PageEntry[];
  page: string;
  open: boolean;
  go(id: string): void;
  find(): void;
}

/** The navigation: a rail on wide windows, a drawer on narrow ones. */
export function Sidebar({ pages, page, open, go, find }: SidebarProps) {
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
    <aside class={open ? 'open' : undefined}>
      <Brand />
      <button class="find" title="快速前往 (Ctrl / ⌘ + K)" aria-label="快速前往" onClick={find}>
        <Search />
        <span>快速前往</span>
        <kbd>⌘ K</kbd>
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
