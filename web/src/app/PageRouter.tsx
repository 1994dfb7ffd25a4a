import type { ComponentChildren } from 'preact';
import { PENDING } from '../invite/deep-links';
import { InviteImportDialog } from '../invite/InviteImportDialog';
import { InviteShareDialog } from '../invite/InviteShareDialog';
import { parseInviteLink } from '../invite/link';
import { LocalDeviceControl } from '../settings/LocalDeviceControl';
import { PluginCenter } from '../plugins/PluginCenter';
import { DeviceInfo, SyncGuide } from '../space/DeviceInfo';
import { DEVICE_TABS } from '../space/DeviceTab';
import { RecordsGrid } from '../space/RecordsGrid';
import { SpaceOverview } from '../space/SpaceOverview';
import { LocalHome } from '../spaces/LocalHome';
import type { Invitations } from '../spaces/SpacesManager';
import { EmptyState } from '../frame/EmptyState';
import { DEVICE, HOME, PLUGINS, RECORDS, SYNC } from '../frame/pages';
import { useSession, type SessionValue } from './session';

const INVITATIONS: Invitations = {
  pending: PENDING,
  parse: parseInviteLink,
  Share: InviteShareDialog,
  Import: InviteImportDialog,
};

const routes: Record<string, (s: SessionValue) => ComponentChildren> = {
  [HOME]: (s) =>
    s.mode.local ? (
      <LocalHome incoming={s.incoming} clear={s.clear} invitations={INVITATIONS} pages={s.pages} go={s.go} />
    ) : (
      <SpaceOverview visible={s.visible} state={s.deviceState} rows={s.rows} go={s.go} />
    ),
  [RECORDS]: (s) => (
    <>
      <p>AI 导入 · 最近 100 条记录</p>
      {s.rows.length === 0 ? <EmptyState text="还没有导入数据" /> : <RecordsGrid rows={s.rows} />}
    </>
  ),
  ...Object.fromEntries(
    Object.entries(DEVICE_TABS).map(([id, Tab]) => [
      id,
      (s: SessionValue) => <Tab state={s.deviceState} connection={s.connection} preview={s.preview} space={s.space} />,
    ]),
  ),
  [SYNC]: () => <SyncGuide />,
  [DEVICE]: (s) => (s.mode.local ? <LocalDeviceControl /> : <DeviceInfo sync={false} state={s.deviceState} />),
  [PLUGINS]: (s) => <PluginCenter local={s.mode.local} store={s.store} save={s.save} />,
};

/** The body of a built-in page; the rest comes from the session. */
export function PageRouter({ page }: { page: string }) {
  const session = useSession();
  const route = routes[page];
  if (!session.visible(page) || !route) return <EmptyState text="模块未启用" />;
  return <>{route(session)}</>;
}
