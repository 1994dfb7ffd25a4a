// The import dialog's camera: one stream, one pending decode at a time, and
// a stop mark that silences everything still in flight.
import { decodeQrFrame } from './qr';

export const ATTEMPT_PAUSE_MS = 280;

export interface CameraEvents {
  /** A code was read; the camera is already off. */
  found(text: string): void;
  /** The camera could not be had or read; the camera is already off. */
  failed(reason: 'unavailable' | 'unreadable'): void;
}

export class CameraScan {
  private stopped = false;
  private stream: MediaStream | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly events: CameraEvents,
  ) {}

  async start(): Promise<void> {
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        video: { facingMode: { ideal: 'environment' } },
        audio: false,
      });
    } catch {
      this.fail('unavailable');
      return;
    }
    if (this.stopped) {
      stopTracks(stream);
      return;
    }
    this.stream = stream;
    this.video.srcObject = stream;
    try {
      await this.video.play();
    } catch {
      this.fail('unavailable');
      return;
    }
    this.attempt();
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.stream) stopTracks(this.stream);
    this.stream = null;
    this.video.srcObject = null;
  }

  private fail(reason: 'unavailable' | 'unreadable'): void {
    if (this.stopped) return;
    this.stop();
    this.events.failed(reason);
  }

  private async attempt(): Promise<void> {
    if (this.stopped) return;
    const { videoWidth: width, videoHeight: height } = this.video;
    if (width) {
      let text: string | null;
      try {
        text = await decodeQrFrame(this.video, width, height);
      } catch {
        this.fail('unreadable');
        return;
      }
      if (this.stopped) return;
      if (text !== null) {
        this.stop();
        this.events.found(text);
        return;
      }
    }
    this.timer = setTimeout(() => this.attempt(), ATTEMPT_PAUSE_MS);
  }
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}
