import { ArrowRight, Pencil, Share2, Trash2 } from 'lucide-preact';
import type { Space, SpaceList } from './list';

export interface SpaceRowsProps {
  list: SpaceList;
  busy: boolean;
  share(space: Space): void;
  edit(space: Space): void;
  remove(space: Space): void;
  open(space: Space): void;
}

/** The saved spaces, each named in its buttons' labels so they tell apart. */
export function SpaceRows({ list, busy, share, edit, remove, open }: SpaceRowsProps) {
  return (
    <>
      {list.spaces.map((space) => (
        <div class="space-row" key={space.origin} data-origin={space.origin}>
          <div>
            <strong>
              <bdi>{space.name}</bdi>
            </strong>
            <small>{space.origin}</small>
            {space.origin === list.last && <small>{space.pair ? '上次使用 · 自动配对' : '上次使用'}</small>}
          </div>
          <div class="space-actions">
            <button title="分享" aria-label={`分享 ${space.name}`} onClick={() => share(space)}>
              <Share2 />
            </button>
            <button title="编辑" aria-label={`编辑 ${space.name}`} onClick={() => edit(space)}>
              <Pencil />
            </button>
            <button title="移除" aria-label={`移除 ${space.name}`} onClick={() => remove(space)}>
              <Trash2 />
            </button>
            {/* Busy, it keeps the focus of the user who pressed it; presses do nothing then. */}
            <button
              class="primary"
              aria-label={`打开 ${space.name}`}
              aria-disabled={busy}
              onClick={() => {
                if (!busy) open(space);
              }}
            >
              打开
              <ArrowRight />
            </button>
          </div>
        </div>
      ))}
    </>
  );
}
