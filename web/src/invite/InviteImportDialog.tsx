import { Camera, Image as ImageIcon, QrCode } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import type { Space } from '../spaces/list';
import { messageOf } from '../frame/message';
import { CameraScan } from './camera';
import { readImageFile } from './image-file';
import { parseInviteLink } from './link';

const CAMERA_FAILURES = {
  unavailable: '摄像头不可用，请选择二维码图片或粘贴邀请链接',
  unreadable: '无法读取相机画面',
};

export function InviteImportDialog({ accept, close }: { accept: (space: Space) => void; close: () => void }) {
  const [cameraOn, setCameraOn] = useState(false);
  const [pasted, setPasted] = useState('');
  const [alert, setAlert] = useState('');
  const video = useRef<HTMLVideoElement>(null);
  const scan = useRef<CameraScan | null>(null);

  const cameraOff = () => {
    scan.current?.stop();
    scan.current = null;
    setCameraOn(false);
  };

  const result = (text: string | null) => {
    cameraOff();
    try {
      if (!text) throw new Error('未识别到二维码');
      accept(parseInviteLink(text.trim()));
    } catch (failure) {
      setAlert(messageOf(failure));
    }
  };

  // The video element exists from the render that switched the camera on.
  useEffect(() => {
    if (!cameraOn || !video.current) return undefined;
    const session = new CameraScan(video.current, {
      found: result,
      failed: (reason) => {
        scan.current = null;
        setCameraOn(false);
        setAlert(CAMERA_FAILURES[reason]);
      },
    });
    scan.current = session;
    session.start();
    return () => session.stop();
  }, [cameraOn]);

  const chooseFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Cleared so that choosing the same file again is a change too.
    input.value = '';
    if (!file) return;
    cameraOff();
    setAlert('');
    let text: string | null;
    try {
      text = await readImageFile(file);
    } catch (failure) {
      setAlert(messageOf(failure));
      return;
    }
    result(text);
  };

  return (
    <Dialog
      label="导入空间"
      close={() => {
        cameraOff();
        close();
      }}
    >
      <div class="invite">
        <h2>
          <QrCode />
          导入空间
        </h2>
        {cameraOn && <video ref={video} muted playsInline />}
        <div class="space-actions">
          <button
            onClick={() => {
              setAlert('');
              if (cameraOn) cameraOff();
              else setCameraOn(true);
            }}
          >
            <Camera />
            {cameraOn ? '关闭相机' : '打开相机'}
          </button>
          <label class="import-package">
            <ImageIcon />
            选择图片
            <input
              type="file"
              accept="image/png,image/jpeg,image/webp"
              aria-label="二维码图片"
              onChange={(e) => chooseFile(e.currentTarget)}
            />
          </label>
        </div>
        <label>
          <input
            aria-label="粘贴邀请链接"
            placeholder="torvane://join…"
            value={pasted}
            onInput={(e) => setPasted(e.currentTarget.value)}
          />
        </label>
        <button class="primary" disabled={!pasted.trim()} onClick={() => result(pasted)}>
          核对邀请
        </button>
        {alert && <p role="alert">{alert}</p>}
      </div>
    </Dialog>
  );
}
