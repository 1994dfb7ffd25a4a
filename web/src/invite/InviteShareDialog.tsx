import { Copy, QrCode } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import type { Space } from '../spaces/list';
import { messageOf } from '../frame/message';
import { makeInviteLink } from './link';
import { makeQrImage } from './qr';

export function InviteShareDialog({ space, close }: { space: Space; close: () => void }) {
  // A space reached under an address that cannot be shared (the Settings
  // page on "localhost", say) gets the reason instead of a link.
  let link = '';
  let refusal = '';
  try {
    link = makeInviteLink(space);
  } catch (failure) {
    refusal = messageOf(failure);
  }
  const [image, setImage] = useState<{ link: string; url: string } | null>(null);
  const [status, setStatus] = useState('');

  useEffect(() => {
    if (!link) return undefined;
    let current = true;
    makeQrImage(link).then(
      (url) => current && setImage({ link, url }),
      () => current && setStatus('二维码生成失败，可复制邀请链接'),
    );
    return () => {
      current = false;
    };
  }, [link]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link);
      setStatus('已复制');
    } catch {
      setStatus('请选择上方链接手动复制');
    }
  };

  return (
    <Dialog label="分享空间" close={close}>
      <div class="invite">
        <h2>
          <QrCode />
          分享空间
        </h2>
        {image?.link === link && <img src={image.url} width={232} alt="空间邀请二维码" />}
        <div>
          <strong>
            <bdi>{space.name}</bdi>
          </strong>
          <small>{space.origin}</small>
        </div>
        {link ? (
          <>
            <p>仅分享名称和地址，加入后仍需登录。</p>
            <label>
              <span>邀请链接</span>
              <input readOnly value={link} onFocus={(e) => e.currentTarget.select()} />
            </label>
            <button class="primary" onClick={copy}>
              <Copy />
              复制邀请链接
            </button>
          </>
        ) : (
          <p role="alert">{refusal}</p>
        )}
        <p role="status">{status}</p>
      </div>
    </Dialog>
  );
}
