// Reading a QR code from an image file the user chose.
import { decodeQrFrame } from './qr';

export const IMAGE_FILE_LIMIT = 10 * 1024 * 1024;
/**
 * Decoded images above this many pixels are refused before they are drawn:
 * a small file can describe a bitmap of gigabytes. 50 million pixels
 * (200 MB as RGBA) still takes the largest phone photos.
 */
export const IMAGE_PIXEL_LIMIT = 50_000_000;
export const IMAGE_REFUSED = '请选择 10 MB 以内的有效图片';

/** The code's text, or null when the image holds none; throws IMAGE_REFUSED. */
export async function readImageFile(file: Blob): Promise<string | null> {
  if (file.size > IMAGE_FILE_LIMIT) throw new Error(IMAGE_REFUSED);
  const url = URL.createObjectURL(file);
  const image = new Image();
  try {
    // The size is known once the header is read; the pixels are decoded only
    // after the size has passed.
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error(IMAGE_REFUSED));
      image.src = url;
    });
    const { naturalWidth: width, naturalHeight: height } = image;
    if (!width || !height || width * height > IMAGE_PIXEL_LIMIT) throw new Error(IMAGE_REFUSED);
    await image.decode();
    return await decodeQrFrame(image, width, height);
  } catch {
    throw new Error(IMAGE_REFUSED);
  } finally {
    image.onload = null;
    image.onerror = null;
    image.removeAttribute('src');
    URL.revokeObjectURL(url);
  }
}
