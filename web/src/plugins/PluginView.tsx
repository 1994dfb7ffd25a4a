import type { InstalledPlugin } from './installed';
import { hasGrant } from './installed';
import type { PluginStore } from './store';
import { VIEWS } from './views';
import { WasmCalculator } from './WasmCalculator';

export const DATA_LIMIT = 16384;
export const REVOKED = '权限已撤销，请在插件中心重新授权。';

export interface PluginViewProps {
  plugin: InstalledPlugin;
  store: PluginStore;
  save: (store: PluginStore) => boolean;
  /** Records on the Records board; absent while that page is not visible. */
  records?: number;
  /** Entries in the device state's tasks; absent while there is no device state. */
  tasks?: number;
}

/** The counter's value: data that does not read as a finite number counts as 0. */
export function counterValue(data: string): number {
  const n = Number(data);
  return data.trim() !== '' && Number.isFinite(n) ? n : 0;
}

export function PluginView({ plugin, store, save, records, tasks }: PluginViewProps) {
  const manifest = plugin.current.manifest;
  if (!plugin.enabled) return null;
  if (manifest.permissions.some((p) => !hasGrant(plugin, p))) return <p>{REVOKED}</p>;

  // A write without the storage grant, or past the limit, is dropped without a word.
  const saveData = (data: string) => {
    if (!hasGrant(plugin, 'storage') || data.length > DATA_LIMIT) return;
    save({ ...store, plugins: store.plugins.map((p) => (p === plugin ? { ...p, data } : p)) });
  };
  const view = VIEWS[manifest.view];
  const count = counterValue(plugin.data);
  let body;
  switch (manifest.view) {
    case 'note':
      body = (
        <textarea
          aria-label="笔记内容"
          placeholder="在这里写点什么…"
          maxLength={DATA_LIMIT}
          value={plugin.data}
          onInput={(e) => saveData(e.currentTarget.value)}
        />
      );
      break;
    case 'counter':
      body = (
        <div class="plugin-actions">
          <button onClick={() => saveData(String(count - 1))}>减一</button>
          <output>{count}</output>
          <button onClick={() => saveData(String(count + 1))}>加一</button>
        </div>
      );
      break;
    case 'records':
      body = <output>{records === undefined ? '数据看板已停用' : `${records} 条记录`}</output>;
      break;
    case 'device':
      body = <output>{tasks === undefined ? '设备未连接' : `设备在线 · ${tasks} 个任务`}</output>;
      break;
    case 'calculator':
      body = <WasmCalculator source={manifest.wasm} />;
      break;
  }
  return (
    <article class="extension">
      <h2>
        <view.icon />
        {manifest.name}
      </h2>
      <p>{manifest.description}</p>
      {body}
    </article>
  );
}
