import type { PageEntry } from '../frame/pages';
import { HOME } from '../frame/pages';
import { mode } from '../page-mode';
import { PRESET_ORIGIN } from './build-preset';
import { SpacesManager, type Invitations } from './SpacesManager';

export interface LocalHomeProps {
  pages: PageEntry[];
  go: (id: string) => void;
  incoming: string;
  clear: () => void;
  invitations: Invitations;
}

/** The Home page of local mode: the spaces, then the local tools. */
export function LocalHome({ pages, go, incoming, clear, invitations }: LocalHomeProps) {
  return (
    <div class="market">
      <SpacesManager
        hosted={mode.hosted}
        preset={PRESET_ORIGIN}
        incoming={incoming}
        clear={clear}
        invitations={invitations}
      />
      <h2>本地工具</h2>
      <div class="catalog">
        {pages
          .filter((p) => p.id !== HOME)
          .map((p) => (
            <button key={p.id} onClick={() => go(p.id)}>
              <p.icon />
              {p.name}
            </button>
          ))}
      </div>
    </div>
  );
}
