// A package's texts come from its publisher: where they stand beside our own
// words they are isolated (bdi), so a right-to-left name cannot reorder them.
import { Blocks, Key, PackageOpen, Search, ShieldCheck } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import { focusable } from '../frame/focus';
import { BUILTIN_PAGES, KEY_REMAP, type Icon } from '../frame/pages';
import { mode } from '../page-mode';
import { call } from '../shell';
import { isShortcuts, read } from '../shell/answers';
import { usePress } from '../frame/press';
import { desktopFlags } from '../frame/flags';
import { messageOf } from '../frame/message';
import { builtinMarket } from './catalogue';
import { installInto, rollbackPlugin, type InstalledPlugin } from './installed';
import { verifyPackage, type VerifiedPackage } from './package';
import { fetchRegistry } from './registry';
import { pageAllowed, type PluginStore } from './store';
import { PERMISSION_TEXTS, VIEWS, viewAllowed } from './views';

const FILE_LIMIT = 100_000;
const TOO_LARGE = '插件包过大';
const REMOTE_ONLY = '请在远程空间安装此插件';

interface Open {
  item: VerifiedPackage;
  remove: boolean;
}

export interface PluginCenterProps {
  local: boolean;
  store: PluginStore;
  save: (store: PluginStore) => boolean;
}

interface ModuleRow {
  id: string;
  icon: Icon;
  about: string;
}

function moduleRows(local: boolean): ModuleRow[] {
  const rows = BUILTIN_PAGES.filter((p) => !p.core && pageAllowed(p.id, local)).map((p) => ({
    id: p.id,
    icon: p.icon,
    about: p.about ?? '',
  }));
  // The remapper runs only in the desktop program on the platform it is built for.
  if (desktopFlags(mode.hosted, navigator.userAgent).pairing) {
    rows.push({ id: KEY_REMAP, icon: Key, about: '停用时也会关闭已启用的本机映射' });
  }
  return rows;
}

export function PluginCenter({ local, store, save }: PluginCenterProps) {
  const [market, setMarket] = useState<VerifiedPackage[]>([]);
  const [registry, setRegistry] = useState('');
  const [search, setSearch] = useState('');
  // Each message is a new alert element, so a screen reader announces it
  // again when one import fails the same way as the one before.
  const [alert, setAlertState] = useState({ text: '', n: 0 });
  const setAlert = (text: string) => setAlertState((a) => ({ text, n: a.n + 1 }));
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<Open | null>(null);
  const pressed = usePress<HTMLParagraphElement>();
  const root = useRef<HTMLDivElement>(null);
  // The plugin an install, upgrade or rollback just changed: when the
  // control that did it is gone or disabled now ("回滚至", an install
  // button that reads "已安装"), the keyboard user goes on from its row.
  const changed = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = changed.current;
    changed.current = null;
    if (id === null || focusable(document.activeElement)) return;
    root.current?.querySelector<HTMLElement>(`[data-plugin="${CSS.escape(id)}"] .plugin-actions button`)?.focus();
  });

  useEffect(() => {
    let shown = true;
    builtinMarket().then(
      (list) => shown && setMarket(list),
      (e) => shown && setAlert(messageOf(e)),
    );
    return () => {
      shown = false;
    };
  }, []);

  const loadMarket = async (read: () => Promise<VerifiedPackage[]>) => {
    setBusy(true);
    setAlert('');
    try {
      setMarket(await read());
    } catch (e) {
      setAlert(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const query = search.trim().toLowerCase();
  const matches = (text: string) => text.toLowerCase().includes(query);
  const installedWith = (id: string) => store.plugins.find((p) => p.current.manifest.id === id);

  const replacePlugin = (plugin: InstalledPlugin, replacement: InstalledPlugin | null) => {
    const plugins = replacement
      ? store.plugins.map((p) => (p === plugin ? replacement : p))
      : store.plugins.filter((p) => p !== plugin);
    if (save({ ...store, plugins })) setOpen(null);
  };

  const confirmPackage = ({ item, remove }: Open) => {
    try {
      if (remove) {
        const installed = installedWith(item.manifest.id);
        // Gone already (another tab of this page removed it): nothing to do.
        if (installed) replacePlugin(installed, null);
        else setOpen(null);
        return;
      }
      changed.current = item.manifest.id;
      if (save({ ...store, plugins: installInto(store.plugins, item) })) setOpen(null);
    } catch (e) {
      setOpen(null);
      setAlert(messageOf(e));
    }
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      if (file.size > FILE_LIMIT) throw new Error(TOO_LARGE);
      const item = await verifyPackage(JSON.parse(await file.text()));
      if (!viewAllowed(item.manifest, local)) throw new Error(REMOTE_ONLY);
      setAlert('');
      setOpen({ item, remove: false });
    } catch (e) {
      setAlert(messageOf(e));
    }
  };

  const toggleModule = async (id: string) => {
    const wasOff = store.off.includes(id);
    if (id === KEY_REMAP && !wasOff) {
      // The desktop program asks the user before the rules change; only then
      // is the module switched off.
      try {
        const { rules } = await read('read_shortcuts', isShortcuts);
        if (rules.some((r) => r.enabled)) {
          await call('save_shortcuts', { rules: rules.map((r) => ({ ...r, enabled: false })) });
        }
      } catch (e) {
        setAlert(messageOf(e));
        return;
      }
    }
    save({ ...store, off: wasOff ? store.off.filter((x) => x !== id) : [...store.off, id] });
  };

  const installed = store.plugins.filter((p) => matches(p.current.manifest.name));
  const cards = market.filter((p) => matches(`${p.manifest.name} ${p.manifest.id}`) && viewAllowed(p.manifest, local));
  const rows = moduleRows(local).filter((row) => matches(row.id));

  return (
    <div class="market" ref={root}>
      <header>
        <label>
          <Search />
          <input
            aria-label="搜索插件"
            placeholder="搜索插件"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </label>
        <label class="import-package">
          <PackageOpen />
          导入插件
          <input type="file" accept=".json" aria-label="导入插件" onChange={(e) => importFile(e.currentTarget)} />
        </label>
      </header>
      {alert.text && (
        <p role="alert" key={alert.n} tabIndex={-1} ref={pressed.status}>
          {alert.text}
        </p>
      )}

      {store.plugins.length > 0 && <h2>已安装</h2>}
      {installed.map((plugin) => (
        <InstalledRow
          key={plugin.current.manifest.id}
          plugin={plugin}
          save={(next) => replacePlugin(plugin, next)}
          rollback={() => {
            try {
              changed.current = plugin.current.manifest.id;
              replacePlugin(plugin, rollbackPlugin(plugin));
            } catch (e) {
              setAlert(messageOf(e));
            }
          }}
          uninstall={() => setOpen({ item: plugin.current, remove: true })}
        />
      ))}

      <h2>插件市场</h2>
      <div class="catalog">
        {cards.map((item, i) => {
          const m = item.manifest;
          const View = VIEWS[m.view];
          const same = installedWith(m.id);
          const label = same ? (same.current.manifest.version === m.version ? '已安装' : '升级') : '安装';
          return (
            <article key={`${m.id}@${m.version}#${i}`}>
              <h2>
                <View.icon />
                {m.name}
              </h2>
              <small>v{m.version}</small>
              <p>{m.description}</p>
              <button
                disabled={same?.current.manifest.version === m.version}
                onClick={() => {
                  setAlert('');
                  setOpen({ item, remove: false });
                }}
              >
                <Named words={label} name={m.name} />
              </button>
            </article>
          );
        })}
      </div>
      {cards.length === 0 && <p>没有匹配的插件</p>}

      <details>
        <summary>切换注册表</summary>
        <label>
          <input
            aria-label="注册表地址"
            placeholder="https://plugins.example.com/registry.json"
            value={registry}
            onInput={(e) => setRegistry(e.currentTarget.value)}
          />
        </label>
        <div class="plugin-actions">
          {/* Busy, both keep the focus (presses ignored) rather than drop it to the page. */}
          <button
            disabled={!busy && registry === ''}
            aria-disabled={busy}
            onClick={pressed.press(busy, () => loadMarket(() => fetchRegistry(registry)))}
          >
            读取市场
          </button>
          <button aria-disabled={busy} onClick={pressed.press(busy, () => loadMarket(builtinMarket))}>
            恢复内置市场
          </button>
        </div>
      </details>

      <h2>内置模块</h2>
      <p>仅影响当前空间的界面，后台同步和下载服务独立运行。</p>
      {rows.map((row) => {
        const off = store.off.includes(row.id);
        return (
          <div class="module-row" key={row.id}>
            <span>
              <row.icon />
              {row.id}
              <small>{row.about}</small>
            </span>
            <button onClick={() => toggleModule(row.id)}>
              {off ? '启用' : '停用'} · {row.id}
            </button>
          </div>
        );
      })}

      {open && <PackageDialog open={open} close={() => setOpen(null)} confirm={() => confirmPackage(open)} />}
    </div>
  );
}

/** Our words, " · " and a plugin's name, as one piece of text. */
function Named({ words, name }: { words: string; name: string }) {
  return (
    <span>
      {words} · <bdi>{name}</bdi>
    </span>
  );
}

function InstalledRow({
  plugin,
  save,
  rollback,
  uninstall,
}: {
  plugin: InstalledPlugin;
  save: (next: InstalledPlugin) => void;
  rollback: () => void;
  uninstall: () => void;
}) {
  const m = plugin.current.manifest;
  const View = VIEWS[m.view];
  return (
    <article data-plugin={m.id}>
      <header>
        <span>
          <View.icon />
          {m.name}
        </span>
        <small>
          v{m.version} · {plugin.enabled ? '已启用' : '已停用'}
        </small>
      </header>
      <details>
        <summary>{m.id}</summary>
        <p>SHA-256　{plugin.current.fingerprint}</p>
        {m.permissions.map((p) => (
          <p key={p}>
            {PERMISSION_TEXTS[p]} · {plugin.grants.includes(p) ? '已授权' : '未授权'}
          </p>
        ))}
      </details>
      <div class="plugin-actions">
        <button onClick={() => save({ ...plugin, enabled: !plugin.enabled })}>
          <Named words={plugin.enabled ? '停用' : '启用'} name={m.name} />
        </button>
        {m.permissions.length > 0 && (
          <button onClick={() => save({ ...plugin, grants: plugin.grants.length === 0 ? [...m.permissions] : [] })}>
            <Named words={plugin.grants.length === 0 ? '授权' : '撤销'} name={m.name} />
          </button>
        )}
        {plugin.previous && <button onClick={rollback}>回滚至 {plugin.previous.manifest.version}</button>}
        <button onClick={uninstall}>
          <Named words="卸载" name={m.name} />
        </button>
      </div>
    </article>
  );
}

function PackageDialog({ open, close, confirm }: { open: Open; close: () => void; confirm: () => void }) {
  const m = open.item.manifest;
  const title = `${open.remove ? '卸载' : '安装或升级'} · ${m.name}`;
  return (
    <Dialog label={title} close={close}>
      <h2>
        {open.remove ? <Blocks /> : <ShieldCheck />}
        <Named words={open.remove ? '卸载' : '安装或升级'} name={m.name} />
      </h2>
      <p>
        {m.id} · v{m.version}
      </p>
      {open.remove ? (
        <p>卸载后将清除此插件在本空间保存的数据和旧版本。</p>
      ) : (
        <>
          <p>签名有效。请与发布者核对 SHA-256 指纹，签名本身不能证明作者身份。</p>
          <p>{open.item.fingerprint}</p>
          <p>{m.permissions.length > 0 ? m.permissions.map((p) => PERMISSION_TEXTS[p]).join('、') : '无需数据权限'}</p>
        </>
      )}
      <button class="primary" onClick={confirm}>
        {open.remove ? '确认卸载' : '确认安装'}
      </button>
    </Dialog>
  );
}
