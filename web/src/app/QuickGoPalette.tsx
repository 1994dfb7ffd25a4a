import { Search } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { matchPages, stepIndex } from './palette';
import type { PageEntry } from '../frame/pages';

export function QuickGoPalette({ pages, go }: { pages: PageEntry[]; go: (id: string) => void }) {
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  const matches = matchPages(pages, query);

  function onKeyDown(e: KeyboardEvent) {
    if (e.isComposing || matches.length === 0) return;
    if (e.key === 'Enter') {
      // Closing hands the focus back before the key's own action, which
      // would then press whatever button received it.
      e.preventDefault();
      go(matches[index].id);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setIndex(stepIndex(index, e.key === 'ArrowDown' ? 1 : -1, matches.length));
    }
  }

  return (
    <div class="palette">
      <label>
        <Search />
        <input
          autoFocus
          value={query}
          placeholder="搜索页面"
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setIndex(0);
          }}
          onKeyDown={onKeyDown}
        />
      </label>
      {matches.map((page, i) => (
        <button key={page.id} class={i === index ? 'active' : undefined} onClick={() => go(page.id)}>
          <page.icon />
          {page.name}
        </button>
      ))}
      {matches.length === 0 && <p>没有匹配的页面</p>}
    </div>
  );
}
