import { Menu, Moon, Search, Sun, X } from 'lucide-preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { mode } from '../page-mode';
import { DRAG_ATTRIBUTE } from '../shell';
import { EMPTY_STORE, loadPluginStore, savePluginStore, storeKey, visiblePages, type PluginStore } from '../plugins/store';
import { fileUrl, useSpaceApi } from '../space/api';
import type { DeviceState, RecordRow } from '../space/model';
import { usePairing } from '../space/pairing';
import { usePolling } from '../space/polling';
import { watchDeepLinks } from '../invite/deep-links';
import { InviteShareDialog } from '../invite/InviteShareDialog';
import { readAppearance, writeAppearance } from './appearance';
import { Brand } from './Brand';
import { Dialog } from './Dialog';
import { LoginScreen } from './LoginScreen';
import { PageRouter } from './PageRouter';
import { QuickGoPalette } from './QuickGoPalette';
import { SettingsPage } from './SettingsPage';
import { DEVICE, HOME, RECORDS, SETTINGS, landing, pageTitle, type PageEntry } from './pages';
import type { DragValue } from './WindowChrome';

const storage = () => window.localStorage;
const MEDIA = /\.(mp4|webm|mp3)$/i;

export function AppRoot({ drag }: { drag: DragValue }) {
  const [store, setStore] = useState<PluginStore>(EMPTY_STORE);
  const [storeLoaded, setStoreLoaded] = useState(false);
  const [loggedIn, setLoggedIn] = useState<boolean | null>(mode.local ? true : null);
  const [message, setMessage] = useState('');
  const [page, setPage] = useState(HOME);
  const [preview, setPreview] = useState('');
  const [deviceState, setDeviceState] = useState<DeviceState | null>(null);
  const [rows, setRows] = useState<RecordRow[]>([]);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [appearance, setAppearance] = useState(() => readAppearance(storage));
  const [connection, setConnection] = useState('连接中');
  const [boardMessage, setBoardMessage] = useState('');
  const [shareOpen, setShareOpen] = useState(false);
  const [incoming, clearIncoming] = watchDeepLinks(mode.hosted, () => go(HOME));

  const pages = useMemo(() => visiblePages(store, mode.local), [store]);
  const visible = useCallback((id: string) => pages.some((p) => p.id === id), [pages]);
  const dragProps = { [DRAG_ATTRIBUTE]: drag };

  const leave = (id: string) => {
    setPage(id);
    setPaletteOpen(false);
    setDrawerOpen(false);
    setPreview('');
    setMessage('');
    window.scrollTo(0, 0);
  };
  const go = (id: string) => leave(landing(id, pages));

  const api = useSpaceApi({
    logoutReset: () => {
      setLoggedIn(false);
      setDeviceState(null);
      setRows([]);
      setConnection('连接中');
      // The Home page is core and visible in every mode.
      leave(HOME);
    },
    setMessage,
    setLoggedIn,
    setDeviceState,
    go,
    visible,
  });

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', appearance);
    writeAppearance(storage, appearance);
  }, [appearance]);

  useEffect(() => {
    const timer = setTimeout(async () => {
      try {
        let text: string | null;
        try {
          text = storage().getItem(storeKey(mode.local));
        } catch {
          throw new Error('storage unavailable');
        }
        setStore(await loadPluginStore(text));
      } catch {
        setMessage('无法读取插件配置，请检查存储和插件签名');
      }
      setStoreLoaded(true);
    });
    return () => clearTimeout(timer);
  }, []);

  usePolling({
    api,
    enabled: !mode.local && storeLoaded,
    loggedIn,
    boardVisible: visible(RECORDS),
    setLoggedIn,
    setDeviceState,
    setConnection,
    setRows,
    setMessage,
    setBoardMessage,
  });
  usePairing({ api, remote: !mode.local, loggedIn, setMessage });

  const onMainFrame = storeLoaded && loggedIn === true;
  // Attached during the commit, so a key pressed right after a preview
  // closes already meets the new listener.
  useLayoutEffect(() => {
    if (!onMainFrame) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setDrawerOpen(false);
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k' && !preview) {
        e.preventDefault();
        setPaletteOpen((open) => !open);
        setDrawerOpen(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onMainFrame, preview]);

  if (!storeLoaded || loggedIn === null) {
    return (
      <div class="login" {...dragProps}>
        <Brand />
      </div>
    );
  }
  if (loggedIn === false) return <LoginScreen drag={drag} message={message} action={api.runAction} />;

  const plugin = page.startsWith('plugin:')
    ? store.plugins.find((p) => p.enabled && `plugin:${p.current.manifest.id}` === page)
    : undefined;
  const navPages = pages.filter((p) => p.id !== SETTINGS);
  const settings = pages.find((p) => p.id === SETTINGS);
  const notice = message || boardMessage;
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
    <main>
      {drawerOpen && <button class="shade" aria-label="收起导航" onClick={() => setDrawerOpen(false)} />}
      <aside class={drawerOpen ? 'open' : undefined}>
        <Brand />
        <button
          class="find"
          title="快速前往 (Ctrl / ⌘ + K)"
          aria-label="快速前往"
          onClick={() => {
            setDrawerOpen(false);
            setPaletteOpen(true);
          }}
        >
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
      <section>
        <header class="bar" {...dragProps}>
          <button class="menu" aria-label="打开导航" onClick={() => setDrawerOpen(true)}>
            <Menu />
          </button>
          <h1>{pageTitle(page, mode.local, plugin?.current.manifest.name)}</h1>
          <span class={deviceState ? 'online' : undefined}>
            <i />
            {mode.local ? '本地模式' : `下载设备 ${connection}`}
          </span>
          <button aria-label="切换外观" onClick={() => go(SETTINGS)}>
            {appearance === 'dark' ? <Moon /> : <Sun />}
          </button>
        </header>
        <div class="content">
          {notice && (
            <button
              class="notice"
              onClick={() => {
                setMessage('');
                setBoardMessage('');
              }}
            >
              {notice}
              <X />
            </button>
          )}
          {plugin ? null : page === SETTINGS ? (
            <SettingsPage
              appearance={appearance}
              setAppearance={setAppearance}
              local={mode.local}
              hosted={mode.hosted}
              go={go}
              action={api.runAction}
              share={!mode.local && window.location.protocol === 'https:' ? () => setShareOpen(true) : undefined}
            />
          ) : (
            <PageRouter
              page={page}
              incoming={incoming}
              clear={clearIncoming}
              state={deviceState}
              rows={rows}
              store={store}
              pages={pages}
              save={(next) => {
                if (!savePluginStore(next, mode.local)) {
                  setMessage('本机存储空间不足，未保存更改');
                  return false;
                }
                setStore(next);
                return true;
              }}
              visible={visible}
              go={go}
              preview={setPreview}
              action={api.runAction}
              connection={connection}
            />
          )}
        </div>
      </section>
      {paletteOpen && (
        <Dialog close={() => setPaletteOpen(false)}>
          <QuickGoPalette key={pages.length} pages={pages} go={go} />
        </Dialog>
      )}
      {preview && (
        <Dialog close={() => setPreview('')}>
          <h2>{preview.slice(preview.lastIndexOf('/') + 1)}</h2>
          {MEDIA.test(preview) ? (
            <video src={fileUrl(preview)} controls autoPlay playsInline />
          ) : (
            <img src={fileUrl(preview)} alt={preview} />
          )}
        </Dialog>
      )}
      {shareOpen && (
        <InviteShareDialog
          space={{ origin: window.location.origin, name: window.location.host.slice(0, 48), pair: false }}
          close={() => setShareOpen(false)}
        />
      )}
    </main>
  );
}
