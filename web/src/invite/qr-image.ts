// The QR-code generator, loaded on first use as a chunk of its own.
import { create } from 'qrcode';

export const QR_WIDTH = 340;
const QUIET_MODULES = 3;

/**
 * A PNG data URL of the text as a QR code (level M). Modules are whole
 * pixels, so every reader sees square modules at any version; the quiet zone
 * grows from three modules to fill the width.
 */
export function renderQrCode(text: string): string {
  const { modules } = create(text, { errorCorrectionLevel: 'M' });
  const count = modules.size;
  const scale = Math.max(1, Math.floor(QR_WIDTH / (count + 2 * QUIET_MODULES)));
  const width = Math.max(QR_WIDTH, (count + 2 * QUIET_MODULES) * scale);
  const offset = Math.floor((width - count * scale) / 2);

  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = width;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('canvas unavailable');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, width);
  context.fillStyle = '#000000';
  for (let row = 0; row < count; row++) {
    for (let column = 0; column < count; column++) {
      if (modules.get(row, column)) context.fillRect(offset + column * scale, offset + row * scale, scale, scale);
    }
  }
  return canvas.toDataURL('image/png');
}
