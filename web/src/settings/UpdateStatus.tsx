// The Settings block of the program's updates: the version, what the update
// service is doing, the check button, and the proxy and update-source
// blocks above it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { bridgePresent, call, type Profile, type Progress, type Proxy } from '../shell';
import { answeredText, isProfile, isProgress, isProxy, isVersion, read } from '../shell/answers';
import { BUILT_IN_INSTALLER } from './build-installer';
import { ProxySettings } from './ProxySettings';
import { PROGRESS_BUSY_MS, PROGRESS_IDLE_MS, SLOW_CHECK_MS } from './timing';
import { UpdateSourceSettings } from './UpdateSourceSettings';
import { usePress } from '../frame/press';
import {
  checkButtonLabel,
  downloadSizes,
  installerAddress,
  isBusyStage,
  pollsFast,
  updateStatusParts,
} from './updates';

export function UpdateStatus() {
  const [version, setVersion] = useState('');
  const [profile, setProfile] = useState<Profile | null>(null);
  const [proxy, setProxy] = useState<Proxy | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState('');
  const [slow, setSlow] = useState(false);
  const [restarts, setRestarts] = useState(0);
  const proxyKnown = useRef(false);
  const slowTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pressed = usePress<HTMLParagraphElement>();

  useEffect(() => {
    if (!bridgePresent()) return;
    let alive = true;
    const ignore = () => {};
    read('plugin:app|version', isVersion).then((v) => alive && setVersion(v), ignore);
    read('read_update_source', isProfile).then((p) => alive && setProfile(p), ignore);
    read('read_proxy', isProxy).then((p) => {
      if (!alive) return;
      proxyKnown.current = true;
      setProxy(p);
    }, ignore);
    return () => {
      alive = false;
      clearTimeout(slowTimer.current);
    };
  }, []);

  // One read at a time; a restart or the block going away drops the answer
  // still on its way.
  useEffect(() => {
    if (!proxy) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const next = await read('update_progress', isProgress);
        if (stopped) return;
        setProgress(next);
        timer = setTimeout(poll, pollsFast(next.stage) ? PROGRESS_BUSY_MS : PROGRESS_IDLE_MS);
      } catch {
        if (stopped) return;
        setProgress(null);
        setMessage('暂时无法读取更新进度，请重试');
      }
    };
    poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [proxy !== null, restarts]);

  if (!version) return null;

  const stage = progress?.stage ?? '';
  const disabled = stage === 'disabled' || profile?.settings.mode === 'disabled';
  const installer = installerAddress(profile, BUILT_IN_INSTALLER);
  const busy = checking || isBusyStage(stage);
  const status = slow
    ? ['仍在等待客户端，可能正在下载安装包或等待确认。']
    : message
      ? [message]
      : progress
        ? updateStatusParts(progress)
        : [];
  const sizes = progress && downloadSizes(progress);

  const check = async () => {
    setChecking(true);
    setMessage('');
    setSlow(false);
    slowTimer.current = setTimeout(() => setSlow(true), SLOW_CHECK_MS);
    try {
      const text = await answeredText(call('check_updates'));
      // With the poll running, the new stage shows through it at once.
      if (proxyKnown.current) setRestarts((n) => n + 1);
      else setMessage(text);
    } catch (failure) {
      setMessage(typeof failure === 'string' ? failure : '检查或下载失败，请重试');
    } finally {
      clearTimeout(slowTimer.current);
      setChecking(false);
      setSlow(false);
    }
  };

  return (
    <>
      {proxy && <ProxySettings initial={proxy} />}
      {profile && <UpdateSourceSettings profile={profile} />}
      <div class="info app-updates">
        <div class="update-state">
          <b>Torvane {version}</b>
          <p role="status" tabIndex={-1} ref={pressed.status}>
            {status.map((piece, i) => (i % 2 ? <span class="whole">{piece}</span> : piece))}
          </p>
          {stage === 'download' && sizes && (
            // Keyed: an element that once had a value cannot lose it again.
            <progress
              key={sizes.total === null ? 'unknown' : 'known'}
              aria-label="下载进度"
              max={sizes.total ?? 1}
              value={sizes.total === null ? undefined : sizes.received}
            />
          )}
          {installer && !disabled && (slow || stage === 'failed') && (
            <a href={installer} download>
              手动下载安装包
            </a>
          )}
        </div>
        {!disabled && stage !== 'unconfigured' && (
          <button aria-disabled={busy} onClick={pressed.press(busy, check)}>
            {checkButtonLabel(stage, checking)}
          </button>
        )}
      </div>
    </>
  );
}
