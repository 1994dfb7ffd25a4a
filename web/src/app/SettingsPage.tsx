import { LogOut, Share2 } from 'lucide-preact';
import { KeyRemapEditor } from '../settings/KeyRemapEditor';
import { UpdateStatus } from '../settings/UpdateStatus';
import { THEMES } from './appearance';
import { HOME, KEY_REMAP } from '../frame/pages';
import { useSession } from './session';

export interface SettingsProps {
  appearance: string;
  setAppearance: (id: string) => void;
  /** Opens the invitation to this space; only a remote page on https offers it. */
  share?: () => void;
}

export function SettingsPage(p: SettingsProps) {
  const { mode, go, space, store } = useSession();
  return (
    <article class="appearance">
      <h2>外观</h2>
      <p>仅应用于当前浏览器</p>
      <div class="choices">
        {THEMES.map((theme) => {
          const active = p.appearance === theme.id;
          return (
            <button
              key={theme.id}
              aria-pressed={active}
              class={active ? 'active' : undefined}
              onClick={() => p.setAppearance(theme.id)}
            >
              <span class={`sample ${theme.id}`}>
                <theme.icon />
              </span>
              {theme.label}
            </button>
          );
        })}
      </div>
      <p class="info">
        快捷导航　<kbd>Ctrl / ⌘ + K</kbd>
      </p>
      {!store.off.includes(KEY_REMAP) && <KeyRemapEditor />}
      <UpdateStatus />
      {p.share && (
        <div class="info">
          <button onClick={p.share}>
            <Share2 />
            分享空间邀请
          </button>
        </div>
      )}
      <div class="info">
        {mode.local ? (
          <button onClick={() => (mode.hosted ? go(HOME) : window.location.assign('/'))}>连接服务</button>
        ) : (
          <button class="logout" onClick={() => space.logout()}>
            <LogOut />
            退出登录
          </button>
        )}
      </div>
    </article>
  );
}
