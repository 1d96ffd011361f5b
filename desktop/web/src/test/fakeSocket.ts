import type { SocketLike } from "../bridge/bridge";

// A WebSocket stand-in: records what the page sends and lets a test play
// the native side.
export class FakeSocket implements SocketLike {
  static made: FakeSocket[] = [];
  binaryType = "blob";
  readyState = 0;
  sent: string[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("not open");
    this.sent.push(data);
  }
  close(): void {
    this.readyState = 3;
  }

  acceptConnection(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  receive(frame: unknown): void {
    this.onmessage?.({ data: JSON.stringify(frame) });
  }
  receiveBinary(kind: number, id: number, bytes: number[]): void {
    const buffer = new ArrayBuffer(5 + bytes.length);
    const view = new DataView(buffer);
    view.setUint8(0, kind);
    view.setUint32(1, id, false);
    new Uint8Array(buffer, 5).set(bytes);
    this.onmessage?.({ data: buffer });
  }
  calls(): { id: number; cmd: string; args: Record<string, unknown> }[] {
    return this.sent.map((text) => JSON.parse(text));
  }
  // The call sent as number `n` (from 0); a test that expects one fails here
  // when it was never sent.
  call(n = 0): { id: number; cmd: string; args: Record<string, unknown> } {
    const found = this.calls()[n];
    if (!found) throw new Error(`call number ${n} was never sent`);
    return found;
  }
}
