import { Search } from 'lucide-preact';
import { useId, useLayoutEffect, useState } from 'preact/hooks';
import { matchPages, stepIndex } from './palette';
import type { PageEntry } from '../frame/pages';

// The field keeps the focus while the arrows move the highlight, so a
// screen reader learns the highlighted entry as the field's active option,
// and a long list is scrolled to keep it in sight.
export function QuickGoPalette({ pages, go }: { pages: PageEntry[]; go: (id: string) => void }) {
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  const matches = matchPages(pages, query);
  const list = useId();
  const option = (i: number) => `${list}-${i}`;

  useLayoutEffect(() => {
    document.getElementById(option(index))?.scrollIntoView({ block: 'nearest' });
  }, [index, query]);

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
          role="combobox"
          aria-label="搜索页面"
          aria-expanded={matches.length > 0}
          aria-controls={matches.length > 0 ? list : undefined}
          aria-autocomplete="list"
          aria-activedescendant={matches.length > 0 ? option(index) : undefined}
          value={query}
          placeholder="搜索页面"
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setIndex(0);
          }}
          onKeyDown={onKeyDown}
        />
      </label>
      {/* The entries stay out of the Tab order: the arrows reach them from the field. */}
      {matches.length > 0 && (
        <div id={list} role="listbox" aria-label="页面">
          {matches.map((page, i) => (
            <button
              key={page.id}
              id={option(i)}
              role="option"
              aria-selected={i === index}
              tabIndex={-1}
              class={i === index ? 'active' : undefined}
              onClick={() => go(page.id)}
            >
              <page.icon />
              {page.name}
            </button>
          ))}
        </div>
      )}
      {matches.length === 0 && <p>没有匹配的页面</p>}
    </div>
  );
}
