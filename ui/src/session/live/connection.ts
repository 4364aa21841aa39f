// The session channel's socket. One WebSocket at a time; after an unexpected close it is
// opened again after 1, 2, 4, 8 and 16 s, then the channel gives up until `reconnect()`.
// The address carries the bearer token, so neither it nor a text derived from it is logged.

export type WsStatus = 'connected' | 'reconnecting' | 'disconnected';

type MessageHandler = (message: unknown) => void;
type BinaryHandler = (bytes: Uint8Array) => void;
type StatusHandler = (status: WsStatus, previous: WsStatus) => void;

export const MAX_RECONNECT_ATTEMPTS = 5;
const LONGEST_DELAY_MS = 30_000;
const OPEN = 1; // WebSocket.OPEN
/** The server closes with this code when the user was removed from the project; it refuses a reconnect. */
const REMOVED_FROM_PROJECT = 4403;

/** The wait before reconnect attempt `attempts + 1`. */
export const reconnectDelayMs = (attempts: number): number => Math.min(1000 * 2 ** attempts, LONGEST_DELAY_MS);

export class SessionConnection {
  private socket: WebSocket | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private attempts = 0;
  private closedByUs = false;
  private status: WsStatus = 'disconnected';
  private readonly messageHandlers = new Set<MessageHandler>();
  private readonly binaryHandlers = new Set<BinaryHandler>();
  private readonly statusHandlers = new Set<StatusHandler>();

  /** `address` answers the socket's address at each attempt, or null when nobody is signed in. */
  constructor(private readonly address: () => string | null) {}

  connect(): void {
    this.closedByUs = false;
    this.cancelRetry();
    this.open();
  }

  /** Closes for good: no reconnect, and every handler is dropped. */
  close(): void {
    this.closedByUs = true;
    this.cancelRetry();
    const socket = this.socket;
    this.socket = null;
    socket?.close(1000);
    this.setStatus('disconnected');
    this.messageHandlers.clear();
    this.binaryHandlers.clear();
    this.statusHandlers.clear();
  }

  /** Starts over after the channel gave up; does nothing while it is open or still trying. */
  reconnect(): void {
    if (this.closedByUs || this.socket !== null || this.retry !== null) return;
    this.attempts = 0;
    this.setStatus('reconnecting');
    this.open();
  }

  /** Sends `message` as JSON text; false when the socket is not open or the send failed. */
  send(message: unknown): boolean {
    const socket = this.socket;
    if (socket === null || socket.readyState !== OPEN) {
      console.warn('[ws] send skipped — not connected');
      return false;
    }
    try {
      socket.send(JSON.stringify(message));
      return true;
    } catch (err) {
      console.error('[ws] send failed', err);
      return false;
    }
  }

  /** Sends one binary message; false when the socket is not open or the send failed. */
  sendBinary(bytes: Uint8Array): boolean {
    const socket = this.socket;
    if (socket === null || socket.readyState !== OPEN) return false;
    try {
      socket.send(bytes);
      return true;
    } catch (err) {
      console.error('[ws] sendBinary failed', err);
      return false;
    }
  }

  onMessage(handler: MessageHandler): void {
    this.messageHandlers.add(handler);
  }

  onBinaryMessage(handler: BinaryHandler): void {
    this.binaryHandlers.add(handler);
  }

  offBinaryMessage(handler: BinaryHandler): void {
    this.binaryHandlers.delete(handler);
  }

  onStatusChange(handler: StatusHandler): void {
    this.statusHandlers.add(handler);
  }

  private open(): void {
    const url = this.address();
    if (url === null) {
      console.warn('[ws] not signed in; the session channel stays closed');
      this.setStatus('disconnected');
      return;
    }
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch {
      // The error's text would quote the address.
      console.error('[ws] the session channel could not be opened');
      this.lost();
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempts = 0;
      this.setStatus('connected');
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.socket === socket) this.deliver(event.data);
    };
    socket.onerror = () => {
      if (this.socket === socket) socket.close();
    };
    socket.onclose = (event: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (event.code === REMOVED_FROM_PROJECT) {
        console.warn('[ws] removed from the project; not reconnecting');
        this.setStatus('disconnected');
        return;
      }
      this.lost();
    };
  }

  private deliver(data: unknown): void {
    if (typeof data === 'string') {
      let message: unknown;
      try {
        message = JSON.parse(data);
      } catch (err) {
        console.error('Failed to parse WS message:', err);
        return;
      }
      for (const handler of [...this.messageHandlers]) handler(message);
    } else if (data instanceof ArrayBuffer) {
      const bytes = new Uint8Array(data);
      for (const handler of [...this.binaryHandlers]) handler(bytes);
    }
  }

  private lost(): void {
    if (this.attempts >= MAX_RECONNECT_ATTEMPTS) {
      console.warn(`[ws] gave up reconnecting after ${MAX_RECONNECT_ATTEMPTS} attempts`);
      this.setStatus('disconnected');
      return;
    }
    this.setStatus('reconnecting');
    const delay = reconnectDelayMs(this.attempts);
    this.attempts += 1;
    this.retry = setTimeout(() => {
      this.retry = null;
      this.open();
    }, delay);
  }

  private cancelRetry(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }

  private setStatus(status: WsStatus): void {
    const previous = this.status;
    if (status === previous) return;
    this.status = status;
    for (const handler of [...this.statusHandlers]) handler(status, previous);
  }
}
