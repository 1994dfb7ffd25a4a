import { Menu, Moon, Sun, X } from 'lucide-preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { mode } from '../page-mode';
import { DRAG_ATTRIBUTE } from '../shell';
import { pluginOnPage, visiblePages } from '../plugins/store';
import { usePluginStore } from '../plugins/store-sync';
import { fileUrl, useSpaceApi } from '../space/api';
import { inertControls } from '../space/bidi';
import { PathText } from '../space/ServerText';
import { usePairing } from '../space/pairing';
import { usePolling } from '../space/polling';
import { useDeepLinks } from '../invite/deep-links';
import { InviteShareDialog } from '../invite/InviteShareDialog';
import { readAppearance, writeAppearance } from './appearance';
import { Brand } from './Brand';
import { Dialog } from '../frame/Dialog';
import { focusTitleIfLost } from '../frame/focus';
import { LoginScreen } from './LoginScreen';
import { PageRouter } from './PageRouter';
import { QuickGoPalette } from './QuickGoPalette';
import { PluginView } from '../plugins/PluginView';
import { SettingsPage } from './SettingsPage';
import { DRAWER_LAYOUT, Sidebar } from './Sidebar';
import { HOME, RECORDS, SETTINGS, landing, pageTitle } from '../frame/pages';
import { SessionContext, initialSession, sessionReducer, type SessionValue } from './session';
import type { DragValue } from './WindowChrome';

const storage = () => window.localStorage;
const MEDIA = /\.(mp4|webm|mp3)$/i;

export function AppRoot({ drag }: { drag: DragValue }) {
  const [session, dispatch] = useReducer(sessionReducer, mode, initialSession);
  const { store, storeLoaded, loggedIn, message, boardMessage, deviceState, connection } = session;
  const [page, setPage] = useState(HOME);
  const [preview, setPreview] = useState('');
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [appearance, setAppearance] = useState(() => readAppearance(storage));
  const [shareOpen, setShareOpen] = useState(false);
  // Counts the navigations, so going to the page already shown counts too.
  const [arrivals, setArrivals] = useState(0);
  const [incoming, clearIncoming] = useDeepLinks(mode.hosted, () => go(HOME));

  const pages = useMemo(() => visiblePages(store, mode.local), [store]);
  const visible = useCallback((id: string) => pages.some((p) => p.id === id), [pages]);
  const dragProps = { [DRAG_ATTRIBUTE]: drag };

  const leave = (id: string) => {
    setPage(id);
    setArrivals((n) => n + 1);
    setPaletteOpen(false);
    setDrawerOpen(false);
    setPreview('');
    dispatch({ type: 'message', text: '' });
    window.scrollTo(0, 0);
  };
  const go = (id: string) => leave(landing(id, pages));

  const api = useSpaceApi({
    logoutReset: () => {
      dispatch({ type: 'logout' });
      // The Home page is core and visible in every mode.
      leave(HOME);
    },
    dispatch,
    go,
    visible,
  });

  // An open drawer makes the content behind it inert; a window widened to
  // the rail layout has no drawer, and no shade to close it with.
  useEffect(() => {
    const narrow = window.matchMedia(DRAWER_LAYOUT);
    const onChange = () => {
      if (!narrow.matches) setDrawerOpen(false);
    };
    narrow.addEventListener('change', onChange);
    return () => narrow.removeEventListener('change', onChange);
  }, []);

  // Applied during the commit, before the browser paints: a passive effect
  // would show one frame of the system's colours at load and of the old
  // theme after a choice.
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', appearance);
    writeAppearance(storage, appearance);
  }, [appearance]);

  const save = usePluginStore(mode.local, dispatch);
  usePolling({ api, dispatch, enabled: !mode.local && storeLoaded, loggedIn, boardVisible: visible(RECORDS) });
  usePairing({ api, remote: !mode.local, loggedIn, dispatch });

  const onMainFrame = storeLoaded && loggedIn === true;

  // Signing in replaces the Login screen's form with the main frame.
  const seen = useRef({ arrivals, loggedIn });
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { arrivals, loggedIn };
    if (arrivals !== before.arrivals || (before.loggedIn === false && loggedIn === true)) focusTitleIfLost();
  }, [arrivals, loggedIn]);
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

  const value: SessionValue = {
    ...session,
    mode,
    pages,
    visible,
    incoming,
    dispatch,
    go,
    preview: setPreview,
    space: api.actions,
    save,
    clear: clearIncoming,
  };

  return <SessionContext.Provider value={value}>{screen()}</SessionContext.Provider>;

  function screen() {
    if (!storeLoaded || loggedIn === null) {
      return (
        <div class="login" role="main" {...dragProps}>
          <Brand />
        </div>
      );
    }
    if (loggedIn === false) return <LoginScreen drag={drag} message={message} login={api.actions.login} />;

    const plugin = pluginOnPage(store, page, mode.local);
    const notice = message || boardMessage;

    return (
      <main>
        {drawerOpen && <button class="shade" aria-label="收起导航" onClick={() => setDrawerOpen(false)} />}
        <Sidebar
          pages={pages}
          page={page}
          open={drawerOpen}
          go={go}
          find={() => {
            setDrawerOpen(false);
            setPaletteOpen(true);
          }}
        />
        {/* The drawer is modal: what lies behind its shade is out of reach. */}
        <section inert={drawerOpen}>
          <header class="bar" {...dragProps}>
            <button class="menu" aria-label="打开导航" onClick={() => setDrawerOpen(true)}>
              <Menu />
            </button>
            <h1 tabIndex={-1}>{pageTitle(page, mode.local, plugin?.current.manifest.name)}</h1>
            <span class={deviceState ? 'online' : undefined}>
              <i />
              {mode.local ? '本地模式' : `下载设备 ${connection}`}
            </span>
            <button aria-label="切换外观" onClick={() => go(SETTINGS)}>
              {appearance === 'dark' ? <Moon /> : <Sun />}
            </button>
          </header>
          <div class="content">
            {/* There before any message, so a screen reader announces each one; a
                live region without the status role, which the blocks' own status
                lines keep. */}
            <div aria-live="polite">
              {notice && (
                <button class="notice" onClick={() => dispatch({ type: 'dismiss' })}>
                  <bdi>{notice}</bdi>
                  <X />
                </button>
              )}
            </div>
            {plugin ? (
              <PluginView
                key={plugin.current.manifest.id}
                plugin={plugin}
                store={store}
                save={value.save}
                records={visible(RECORDS) ? session.rows.length : undefined}
                tasks={deviceState ? deviceState.tasks.length : undefined}
              />
            ) : page === SETTINGS ? (
              <SettingsPage
                appearance={appearance}
                setAppearance={setAppearance}
                share={!mode.local && window.location.protocol === 'https:' ? () => setShareOpen(true) : undefined}
              />
            ) : (
              <PageRouter page={page} />
            )}
          </div>
        </section>
        {paletteOpen && (
          <Dialog label="快速前往" close={() => setPaletteOpen(false)}>
            <QuickGoPalette key={pages.length} pages={pages} go={go} />
          </Dialog>
        )}
        {preview && (
          <Dialog label={`预览 ${preview}`} close={() => setPreview('')}>
            <h2>
              <PathText path={preview.slice(preview.lastIndexOf('/') + 1)} />
            </h2>
            {MEDIA.test(preview) ? (
              <video src={fileUrl(preview)} controls autoPlay playsInline />
            ) : (
              <img src={fileUrl(preview)} alt={inertControls(preview)} />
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
}
