// Making and reading QR codes; the heavy halves load only when first needed.

/** Camera frames and images are read at most this large on their longer side. */
export const FRAME_LIMIT = 1280;

/** The canvas size a frame is read at: scaled down to the limit, never up. */
export function frameSize(width: number, height: number): [number, number] {
  const scale = Math.min(1, FRAME_LIMIT / Math.max(width, height));
  // Halves round upwards.
  return [Math.floor(width * scale + 0.5), Math.floor(height * scale + 0.5)];
}

export async function makeQrImage(text: string): Promise<string> {
  const { renderQrCode } = await import('./qr-image');
  return renderQrCode(text);
}

/** The text of the QR code found in the frame, or null. */
export async function decodeQrFrame(source: CanvasImageSource, width: number, height: number): Promise<string | null> {
  const [w, h] = frameSize(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('canvas unavailable');
  context.drawImage(source, 0, 0, w, h);
  const { data } = context.getImageData(0, 0, w, h);
  const { readQrCode } = await import('./qr-read');
  return readQrCode(data, w, h);
}
