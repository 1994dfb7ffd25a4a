// Test images made in Node: grayscale PNGs with or without a QR code, a PNG
// padded to an exact file size, and a Y4M clip for Chromium's fake camera.
import zlib from 'node:zlib';
import QRCode from 'qrcode';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** A grayscale PNG; `raw` holds the rows, each led by its filter byte. */
function png(width, height, bitDepth, raw) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bitDepth;
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** 8-bit grayscale pixels (0 black, 255 white) in a PNG. */
export function grayPng(width, height, pixels) {
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (width + 1) + 1, y * width, (y + 1) * width);
  return png(width, height, 8, raw);
}

/** White pixels with the text's QR code drawn at `scale` pixels a module, centred. */
export function qrPixels(text, width, height, scale) {
  const pixels = Buffer.alloc(width * height, 255);
  if (text === null) return pixels;
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const n = modules.size;
  const left = Math.floor((width - n * scale) / 2);
  const top = Math.floor((height - n * scale) / 2);
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (!modules.get(r, c)) continue;
      for (let y = 0; y < scale; y++)
        pixels.fill(
          0,
          (top + r * scale + y) * width + left + c * scale,
          (top + r * scale + y) * width + left + (c + 1) * scale,
        );
    }
  }
  return pixels;
}

export function qrPng(text, { width = 400, height = 400, scale = 6 } = {}) {
  return grayPng(width, height, qrPixels(text, width, height, scale));
}

/** The PNG grown to exactly `size` bytes by an ancillary private chunk that decoders skip. */
export function padPng(buffer, size) {
  const iend = buffer.length - 12;
  const filler = size - buffer.length - 12;
  if (filler < 0) throw new Error('image already too large');
  return Buffer.concat([buffer.subarray(0, iend), chunk('paDd', Buffer.alloc(filler)), buffer.subarray(iend)]);
}

/** A small file that decodes to a huge all-black 1-bit bitmap. */
export function hugePng(side) {
  return png(side, side, 1, Buffer.alloc((Math.ceil(side / 8) + 1) * side));
}

/** A one-frame Y4M clip (4:2:0) that Chromium's fake camera plays in a loop. */
export function y4m(width, height, pixels) {
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  return Buffer.concat([Buffer.from(`YUV4MPEG2 W${width} H${height} F10:1 Ip A1:1 C420jpeg\nFRAME\n`), pixels, chroma]);
}

/** Reads a QR code from PNG bytes with the reference reader, independent of the page. */
export function readPngQr(buffer) {
  const image = PNG.sync.read(buffer);
  return {
    width: image.width,
    height: image.height,
    text: jsQR(new Uint8ClampedArray(image.data), image.width, image.height)?.data ?? null,
  };
}
