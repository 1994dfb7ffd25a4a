// The My device page of a space, and the Sync guide page of both modes.
import { Monitor, RefreshCw } from 'lucide-preact';
import type { DeviceState } from './model';
import { Isolated, PathText } from './ServerText';

export interface DeviceInfoProps {
  sync: boolean;
  state: DeviceState | null;
}

export function DeviceInfo({ sync, state }: DeviceInfoProps) {
  if (sync) {
    return (
      <article>
        <h2>
          <RefreshCw />
          Syncthing
        </h2>
        <p>目录同步由各端独立运行的 Syncthing 管理。请在对应设备打开本机管理页查看实时进度与冲突。</p>
        <div class="info">
          <b>单向下发</b>
          <p>VPS 设为「仅发送」，Mac 或 Windows 设为「仅接收」。</p>
        </div>
        <div class="info">
          <b>双向同步</b>
          <p>两端设为「发送与接收」，使用相同的文件夹 ID。首次同步前请备份重要文件。</p>
        </div>
        <small>默认本机管理地址　127.0.0.1:8384</small>
      </article>
    );
  }
  return (
    <article>
      <h2>
        <Monitor />
        Windows 下载设备
      </h2>
      <p>{state ? '已连接到设备代理' : '无法连接。请检查 Windows 后台代理、服务地址与设备密钥。'}</p>
      {state && (
        <>
          <div class="info">自动下载目录　{state.auto ? <PathText path={`/${state.auto}`} /> : '未启用'}</div>
          <div class="info">PikPak　{state.warning ? <Isolated text={state.warning} /> : '已读取文件列表'}</div>
          <small>设备每 5 分钟扫描一次网盘，也可在 PikPak 页面手动刷新。</small>
        </>
      )}
    </article>
  );
}

export function SyncGuide() {
  return <DeviceInfo sync state={null} />;
}
