// One device page: its file list once the device's state is known.
import type { FunctionComponent } from 'preact';
import { FileList, CLOUD_PAGE, LOCAL_PAGE, TASKS_PAGE } from './FileList';
import type { DeviceState } from './model';

export interface DeviceTabProps {
  state: DeviceState | null;
  connection: string;
  preview: (path: string) => void;
  action: (route: string, body?: string) => Promise<void>;
}

function deviceTab(tab: string): FunctionComponent<DeviceTabProps> {
  // Each page is a component of its own, so its search starts empty whenever
  // another device page is opened.
  const DeviceTab = ({ state, connection, preview, action }: DeviceTabProps) =>
    state ? (
      <FileList state={state} tab={tab} preview={preview} action={action} />
    ) : (
      <article>
        {connection === '连接中'
          ? '正在读取设备状态…'
          : '下载设备未连接，请在本地空间的「我的设备」中启动 Agent。'}
      </article>
    );
  return DeviceTab;
}

/** The device pages by page id. */
export const DEVICE_TABS: Record<string, FunctionComponent<DeviceTabProps>> = {
  [CLOUD_PAGE]: deviceTab(CLOUD_PAGE),
  [LOCAL_PAGE]: deviceTab(LOCAL_PAGE),
  [TASKS_PAGE]: deviceTab(TASKS_PAGE),
};
