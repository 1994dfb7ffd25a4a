// The QR-code reader, loaded on first use as a chunk of its own.
import jsQR from 'jsqr';

export function readQrCode(pixels: Uint8ClampedArray, width: number, height: number): string | null {
  return jsQR(pixels, width, height)?.data ?? null;
}
