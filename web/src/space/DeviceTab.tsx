// One device page: its file list once the device's state is known.
import type { FunctionComponent } from 'preact';
import { CLOUD, LOCAL_FILES, TASKS } from '../frame/pages';
import { CONNECTING } from './actions';
import type { SpaceActions } from './api';
import { FileList } from './FileList';
import type { DeviceState } from './model';

export interface DeviceTabProps {
  state: DeviceState | null;
  connection: string;
  preview: (path: string) => void;
  space: SpaceActions;
}

function deviceTab(tab: string): FunctionComponent<DeviceTabProps> {
  // Each page is a component of its own, so its search starts empty whenever
  // another device page is opened.
  const DeviceTab = ({ state, connection, preview, space }: DeviceTabProps) =>
    state ? (
      <FileList state={state} tab={tab} preview={preview} space={space} />
    ) : (
      <article>
        {connection === CONNECTING ? '正在读取设备状态…' : '下载设备未连接，请在本地空间的「我的设备」中启动 Agent。'}
      </article>
    );
  return DeviceTab;
}

/** The device pages by page id. */
export const DEVICE_TABS: Record<string, FunctionComponent<DeviceTabProps>> = {
  [CLOUD]: deviceTab(CLOUD),
  [LOCAL_FILES]: deviceTab(LOCAL_FILES),
  [TASKS]: deviceTab(TASKS),
};
