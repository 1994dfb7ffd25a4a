// The "我的设备" page in local mode: the built-in download device of this
// computer, started and stopped by hand.
import { Monitor } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { mode } from '../page-mode';
import { call } from '../shell';
import { messageOf } from '../frame/message';
import { defaultDeviceServer } from '../spaces';
import { desktopFlags } from '../frame/flags';
import { answeredText, isRunning, read } from '../shell/answers';
import { usePress } from '../frame/press';
import { DEVICE_POLL_MS } from './timing';

/** The program refuses shorter keys; the button waits for this many characters. */
const KEY_MIN = 32;

export function LocalDeviceControl() {
  // The device runs only where the program itself runs: the same test that
  // offers automatic pairing.
  if (!desktopFlags(mode.hosted, navigator.userAgent).pairing) {
    return (
      <article>
        <h2>
          <Monitor />
          下载设备
        </h2>
        <p>Windows 客户端可在本地空间启动内置下载设备。其他系统可运行独立 Agent。</p>
      </article>
    );
  }
  return <DeviceControl />;
}

function DeviceControl() {
  const [status, setStatus] = useState('');
  const [running, setRunning] = useState(false);
  const [server, setServer] = useState(defaultDeviceServer);
  const [key, setKey] = useState('');
  const [auto, setAuto] = useState('');
  const [busy, setBusy] = useState(false);
  const pressed = usePress<HTMLParagraphElement>();
  // Counts the user's starts and stops, at their beginning and at their end:
  // a poll answer counts only when nothing changed since it was asked, as
  // one asked before a change could say what held before it.
  const changes = useRef(0);

  useEffect(() => {
    let alive = true;
    // Not waiting for the previous answer: a slow one must not hold the poll up.
    const poll = () => {
      const asked = changes.current;
      read('device_running', isRunning).then(
        (answer) => alive && asked === changes.current && setRunning(answer),
        () => alive && setStatus('无法读取设备状态'),
      );
    };
    poll();
    const timer = setInterval(poll, DEVICE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  const toggle = async () => {
    const start = !running;
    setBusy(true);
    changes.current += 1;
    try {
      const text = await answeredText(call('manage_device', { server, key, auto, start }));
      setStatus(text);
      setRunning(start);
      setKey('');
    } catch (failure) {
      setStatus(messageOf(failure));
    } finally {
      changes.current += 1;
      setBusy(false);
    }
  };

  return (
    <article class="market">
      <h2>
        <Monitor />
        本机下载设备
      </h2>
      <p>
        可在首页编辑空间，开启登录后自动配对。也可以在这里手动启动。使用本机 rclone 的 pikpak:
        远端。仅向指定服务器共享应用数据目录下的 downloads 文件夹。关闭应用后设备停止。
      </p>
      <label>
        <span>服务地址</span>
        <input value={server} disabled={running} onInput={(e) => setServer(e.currentTarget.value)} />
      </label>
      {!running && (
        <>
          <label>
            <span>设备密钥</span>
            <input type="password" autocomplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
          </label>
          <label>
            <span>自动下载目录</span>
            <input placeholder="留空仅手动下载" value={auto} onInput={(e) => setAuto(e.currentTarget.value)} />
          </label>
        </>
      )}
      <button
        class="primary"
        disabled={!busy && !running && key.length < KEY_MIN}
        aria-disabled={busy}
        onClick={pressed.press(busy, toggle)}
      >
        {running ? '停止设备' : '启动设备'}
      </button>
      <p role="status" tabIndex={-1} ref={pressed.status}>
        {status}
      </p>
    </article>
  );
}
