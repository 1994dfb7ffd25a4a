import type { ComponentChildren } from 'preact';
import { mode } from '../page-mode';
import type { PluginStore } from '../plugins/store';
import { DeviceInfo, SyncGuide } from '../space/DeviceInfo';
import { DEVICE_TABS } from '../space/DeviceTab';
import type { DeviceState, RecordRow } from '../space/model';
import { RecordsGrid } from '../space/RecordsGrid';
import { SpaceOverview } from '../space/SpaceOverview';
import { LocalHome } from '../spaces/LocalHome';
import { EmptyState } from './EmptyState';
import { RECORDS, type PageEntry } from './pages';

export interface RouterProps {
  page: string;
  incoming: string;
  clear: () => void;
  state: DeviceState | null;
  rows: RecordRow[];
  store: PluginStore;
  pages: PageEntry[];
  save: (store: PluginStore) => boolean;
  visible: (id: string) => boolean;
  go: (id: string) => void;
  preview: (path: string) => void;
  action: (route: string, body?: string) => Promise<void>;
  connection: string;
}

// Pages whose bodies are not built yet show nothing under their title.
const nothing = () => null;

const routes: Record<string, (p: RouterProps) => ComponentChildren> = {
  首页: (p) =>
    mode.local ? (
      <LocalHome incoming={p.incoming} clear={p.clear} pages={p.pages} go={p.go} />
    ) : (
      <SpaceOverview visible={p.visible} state={p.state} rows={p.rows} go={p.go} />
    ),
  [RECORDS]: (p) => (
    <>
      <p>AI 导入 · 最近 100 条记录</p>
      {p.rows.length === 0 ? <EmptyState text="还没有导入数据" /> : <RecordsGrid rows={p.rows} />}
    </>
  ),
  ...Object.fromEntries(
    Object.entries(DEVICE_TABS).map(([id, Tab]) => [
      id,
      (p: RouterProps) => <Tab state={p.state} connection={p.connection} preview={p.preview} action={p.action} />,
    ]),
  ),
  文件同步: () => <SyncGuide />,
  我的设备: (p) => (mode.local ? null : <DeviceInfo sync={false} state={p.state} />),
  插件中心: nothing,
};

export function PageRouter(props: RouterProps) {
  const route = routes[props.page];
  if (!props.visible(props.page) || !route) return <EmptyState text="模块未启用" />;
  return <>{route(props)}</>;
}
